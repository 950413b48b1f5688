"""LIST/INFO items written by ffmpeg and libsndfile, read by the library as
info items; the peers read the same texts.

Each writer terminates its texts differently (ffmpeg: one zero byte;
libsndfile: zeros up to an even size), and the library hands items back byte
for byte, so the comparisons strip trailing zeros."""

import peers
import riff
from wavelib import Wave

TITLE = "Hallo Welt"  # 10 bytes + zero: an odd-sized item, padded in the LIST
COMMENT = "Grüße aus dem Test"  # UTF-8, as ffmpeg stores it


def text(item: bytes | None) -> str | None:
    return None if item is None else item.rstrip(b"\0").decode()


class PeerMetadata(peers.TempDirTest):
    def test_ffmpeg_info_items(self):
        peers.need("ffmpeg", "sndfile")
        path = self.path("ffmpeg-meta.wav")
        peers.ffmpeg_generate(path, 16000, 2, 0.05, "-c:a", "pcm_s16le",
                              "-metadata", f"title={TITLE}", "-metadata", f"comment={COMMENT}")
        with open(path, "rb") as f:
            file_items = riff.info_items(f.read())
        with Wave(path) as w:
            items = {ckid: w.item(ckid) for ckid in ("INAM", "ICMT", "ISFT")}
            # Only what the file has: no item appears out of nowhere.
            self.assertIsNone(w.item("IART"))
        self.assertEqual(sorted(items.items()), sorted((k.decode(), v) for k, v in file_items))

        tags = peers.ffprobe(path)["format"]["tags"]
        self.assertEqual((text(items["INAM"]), text(items["ICMT"]), text(items["ISFT"])),
                         (tags["title"], tags["comment"], tags["encoder"]))
        self.assertEqual(text(items["INAM"]), TITLE)
        sf = peers.sndfile_read(path)
        self.assertEqual((sf["title"], sf["comment"], sf["software"]),
                         (TITLE, COMMENT, text(items["ISFT"])))

    def test_libsndfile_info_items_after_the_audio(self):
        peers.need("sox", "sndfile", "ffmpeg")
        # 16-bit, and 8-bit with 401 bytes of audio: there the LIST follows
        # the data chunk's pad byte.
        for bits, seconds in ((16, 0.05), (8, 0.0501)):
            with self.subTest(bits=bits):
                path = self.path(f"sndfile-meta-{bits}.wav")
                peers.sox_generate(path, 8000, 1, seconds, "-b", str(bits))
                peers.run(["sndfile-metadata-set", "--str-title", TITLE, "--str-comment", "odd",
                           "--str-artist", "Me", path])
                data = riff.read(path)
                # libsndfile appends its LIST after the data chunk.
                self.assertEqual([c for c, _ in riff.layout(data)], [b"fmt ", b"data", b"LIST"])
                data_size = riff.layout(data)[1][1]
                with Wave(path) as w:
                    self.assertEqual((text(w.item("INAM")), text(w.item("ICMT")), text(w.item("IART"))),
                                     (TITLE, "odd", "Me"))
                    self.assertEqual(w.item("INAM"), dict(riff.info_items(data))[b"INAM"])
                    self.assertEqual(w.data_length(), data_size)
                    self.assertEqual(len(w.read_all()), data_size)
                self.assertEqual(data_size % 2, bits == 8)
                meta = peers.sndfile_metadata(path)
                self.assertEqual((meta["title"], meta["comment"]), (TITLE, "odd"))
                tags = peers.ffprobe(path)["format"]["tags"]
                self.assertEqual((tags["title"], tags["comment"], tags["artist"]), (TITLE, "odd", "Me"))

    def test_sox_comment_does_not_reach_a_wav_file(self):
        # sox 14.4.2 keeps --comment only for formats that carry comments;
        # its WAV writer writes no LIST/INFO. The library, ffprobe and
        # libsndfile all agree that the file has no comment.
        peers.need("sox", "ffmpeg", "sndfile")
        path = self.path("sox-comment.wav")
        peers.run(["sox", "-n", "--comment", "A comment", "-r", "8000", "-b", "16", path, "synth", "0.05", "sine", "440"])
        with open(path, "rb") as f:
            self.assertIsNone(riff.find(riff.top_chunks(f.read()), b"LIST"))
        with Wave(path) as w:
            self.assertIsNone(w.item("ICMT"))
        self.assertNotIn("comment", peers.ffprobe(path)["format"].get("tags", {}))
        self.assertIsNone(peers.sndfile_read(path)["comment"])

    def test_peer_file_with_zero_sized_item(self):
        # A hand-made twist on an ffmpeg file: an empty INFO item next to real
        # ones. The library keeps it as an item of size 0 (size query 0, copy
        # gives 0 bytes); the peers still read the other items.
        peers.need("ffmpeg", "sndfile")
        source = self.path("ffmpeg.wav")
        peers.ffmpeg_generate(source, 8000, 1, 0.05, "-c:a", "pcm_s16le", "-fflags", "+bitexact")
        data = riff.read(source)
        self.assertEqual(riff.layout(data)[-1][0], b"data")  # bitexact: no ISFT, no LIST
        body = data[12:] + riff.info_list([(b"IKEY", b""), (b"INAM", TITLE.encode() + b"\0")])
        path = self.path("empty-item.wav")
        with open(path, "wb") as f:
            f.write(riff.chunk(b"RIFF", b"WAVE" + body))
        with Wave(path) as w:
            self.assertIsNone(w.item("IKEY"))
            self.assertEqual(text(w.item("INAM")), TITLE)
        self.assertEqual(peers.ffprobe(path)["format"]["tags"]["title"], TITLE)
        self.assertEqual(peers.sndfile_read(path)["title"], TITLE)


if __name__ == "__main__":
    peers.main()
