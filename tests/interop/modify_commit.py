"""Read-modify-commit of the peers' files: open a file that sox or ffmpeg
wrote for writing, replace an info item, append audio at the end, commit;
every peer then reads the old audio followed by the new one, and the new
item."""

import struct

import peers
import riff
from library_written import tone
from wavelib import Format, Wave, WAVE_OPEN_READWRITE

NEW_TITLE = b"Replaced title\0"


class ModifyCommit(peers.TempDirTest):
    def append(self, path, audio, duration_ms=0, title=NEW_TITLE):
        """Replaces INAM and appends audio; returns (format, old audio)."""
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            fmt, old = w.format(), w.read_all()
            w.set_item("INAM", title)
            w.set_position(0xFFFFFFFF)
            w.write(audio, duration_ms)
            w.flush()
        return fmt, old

    def test_ffmpeg_pcm_with_items(self):
        # ffmpeg puts its LIST in front of the data: the commit moves the
        # audio down to offset 44 and writes the items behind it.
        peers.need("ffmpeg", "sox", "sndfile")
        path = self.path("ffmpeg.wav")
        peers.ffmpeg_generate(path, 16000, 2, 0.05, "-c:a", "pcm_s16le",
                              "-metadata", "title=Old title", "-metadata", "comment=Kept comment")
        before = riff.read(path)
        self.assertEqual([c for c, _ in riff.layout(before)], [b"fmt ", b"LIST", b"data"])
        software = dict(riff.info_items(before))[b"ISFT"]
        more = tone(Format.pcm(2, 8000, 16), 320)
        fmt, old = self.append(path, more)
        after = riff.read(path)
        self.assertEqual([c for c, _ in riff.layout(after)], [b"fmt ", b"data", b"LIST"])
        self.assertEqual(after[44:44 + len(old) + len(more)], old + more)
        peers.assert_peers_read(self, path, fmt, old + more, (len(old) + len(more)) // 4,
                                {"INAM": "Replaced title", "ICMT": "Kept comment",
                                 "ISFT": software.rstrip(b"\0").decode()})

    def test_odd_audio_with_items_behind_it(self):
        # 401 bytes of 8-bit audio, its pad byte, then libsndfile's LIST: the
        # appended bytes overwrite the pad byte and the old LIST, and the
        # commit writes the items again behind the new end.
        peers.need("sox", "ffmpeg", "sndfile")
        path = self.path("odd.wav")
        peers.sox_generate(path, 8000, 1, 0.0501, "-b", "8")
        peers.run(["sndfile-metadata-set", "--str-title", "Old", "--str-comment", "Kept", path])
        self.assertEqual(riff.layout(riff.read(path))[1:], [(b"data", 401), (b"LIST", 30)])
        more = bytes([0x80, 0x90])
        fmt, old = self.append(path, more)
        after = riff.read(path)
        self.assertEqual([c for c, _ in riff.layout(after)], [b"fmt ", b"data", b"LIST"])
        self.assertEqual(riff.info_items(after), [(b"ICMT", b"Kept\0\0"), (b"INAM", NEW_TITLE)])
        peers.assert_peers_read(self, path, fmt, old + more, 403, {"INAM": "Replaced title", "ICMT": "Kept"})

    def test_piped_files_become_clean(self):
        # Placeholder sizes are read as "up to the end of the file"; the
        # commit writes the real sizes, and the peers that warned about the
        # piped file read the committed one without a word.
        peers.need("ffmpeg", "sox", "sndfile")
        cases = [("ffmpeg", ["-c:a", "pcm_s16le"]), ("sox", ["-b", "16"])]
        for writer, opts in cases:
            with self.subTest(writer=writer):
                path = self.path(f"{writer}-pipe.wav")
                if writer == "ffmpeg":
                    peers.ffmpeg_generate(path, 8000, 1, 0.05, *opts, "-fflags", "+bitexact", to_pipe=True)
                else:
                    out, _ = peers.run(["sox", "-D", "-n", "-r", "8000", *opts, "-t", "wav", "-",
                                        "synth", "0.05", "sine", "440"])
                    with open(path, "wb") as f:
                        f.write(out)
                self.assertNotEqual(peers.sndfile_info(path)["warnings"], [])
                more = tone(Format.pcm(1, 4000, 16), 100)
                fmt, old = self.append(path, more)
                self.assertEqual(len(old), 800)
                peers.assert_peers_read(self, path, fmt, old + more, 500, {"INAM": "Replaced title"})

    def test_sox_ima_adpcm_append_blocks(self):
        # 8 IMA blocks of 505 samples (505 ms at 8000 Hz) appended to 8 more:
        # the fact count grows by the playing time given, and the peers decode
        # the same audio as from a file built by hand with all 16 blocks.
        peers.need("sox", "ffmpeg", "sndfile")
        path, extra = self.path("sox-ima.wav"), self.path("extra.wav")
        peers.sox_generate(path, 8000, 1, 0.505, "-e", "ima-adpcm")
        peers.run(["sox", "-D", "-n", "-r", "8000", "-e", "ima-adpcm", extra, "synth", "0.505", "square", "220"])
        with Wave(extra) as w:
            new_blocks = w.read_all()
        fmt, old = self.append(path, new_blocks, 505)
        with open(path, "rb") as f:
            chunks = riff.top_chunks(f.read())
        self.assertEqual([c.ckid for c in chunks], [b"fmt ", b"fact", b"data", b"LIST"])
        self.assertEqual(struct.unpack("<I", chunks[1].body)[0], 8080)
        reference = self.path("reference.wav")
        with open(reference, "wb") as f:
            f.write(riff.chunk(b"RIFF", b"WAVE" + riff.chunk(b"fmt ", fmt.to_bytes()) +
                               riff.chunk(b"fact", struct.pack("<I", 8080)) + riff.chunk(b"data", old + new_blocks)))
        peers.assert_peers_read(self, path, fmt, old + new_blocks, 8080, {"INAM": "Replaced title"},
                                reference=reference)

    def extensible_check(self, path, fmt, audio, title):
        frames = len(audio) // fmt.block_align
        probe = peers.ffprobe(path)
        self.assertEqual(probe["streams"][0]["duration_ts"], frames)
        self.assertEqual(probe["format"]["tags"]["title"], title)
        self.assertEqual(peers.ffmpeg_packets(path)[0], audio)
        sf = peers.sndfile_read(path)
        self.assertEqual((sf["frames"], sf["raw"], sf["title"]), (frames, audio, title))
        self.assertEqual(peers.sox_raw(path), (audio, ""))
        return probe

    def test_ima_samples_per_block_behind_cbsize_zero(self):
        # Many writers store IMA ADPCM's samples per block in bytes 18-19 of
        # a 20-byte fmt chunk but leave cbSize at 0. The library positions
        # by that field, so a commit must keep it: before and after a commit
        # that changes nothing but an item, the file seeks, and ffmpeg
        # decodes the same audio as from sox's own file.
        peers.need("sox", "ffmpeg")
        source, path = self.path("sox-ima.wav"), self.path("cbsize0.wav")
        peers.sox_generate(source, 8000, 1, 0.505, "-e", "ima-adpcm")
        data = bytearray(riff.read(source))
        fmt_chunk = riff.find(riff.top_chunks(bytes(data)), b"fmt ")
        self.assertEqual((fmt_chunk.size, struct.unpack_from("<H", fmt_chunk.body, 16)[0]), (20, 2))
        struct.pack_into("<H", data, fmt_chunk.data_offset + 16, 0)
        with open(path, "wb") as f:
            f.write(data)
        reference = peers.ffmpeg_decode(source)[0]
        for edit in (None, b"Tagged\0"):
            with Wave(path, WAVE_OPEN_READWRITE) as w:
                self.assertTrue(w.can_set_position())
                self.assertEqual(w.set_position(505), 505)
                if edit:
                    w.set_item("INAM", edit)
                w.flush()
            after = riff.find(riff.top_chunks(riff.read(path)), b"fmt ")
            self.assertEqual(after.body, fmt_chunk.body[:16] + b"\0\0" + fmt_chunk.body[18:], "the fmt chunk changed")
            with Wave(path) as w:
                self.assertTrue(w.can_set_position())
                self.assertEqual(w.set_position(1010), 1010)
            self.assertEqual(peers.ffmpeg_decode(path)[0], reference)

    def test_sox_extensible_append(self):
        # Tag 0xFFFE is not positionable: appending goes through
        # WaveSetPosition(0xFFFFFFFF), the one "end" the library accepts. sox
        # wrote a fact count that matches its frames; the playing time of the
        # appended frames keeps it so.
        peers.need("sox", "ffmpeg", "sndfile")
        path = self.path("sox-24.wav")
        peers.sox_generate(path, 32000, 2, 0.05, "-b", "24")
        more = tone(Format.pcm(2, 16000, 24), 320)  # 10 ms at 32000 Hz
        fmt, old = self.append(path, more, 10)
        with Wave(path) as w:
            self.assertEqual(w.sample_count(), 1600 + 320)
        probe = self.extensible_check(path, fmt, old + more, "Replaced title")
        self.assertEqual(peers.ffmpeg_warnings(probe["stderr"]), [])
        self.assertEqual(peers.sndfile_info(path)["warnings"], [])

    def test_ffmpeg_extensible_without_fact(self):
        # ffmpeg writes no fact chunk for extensible PCM, so the library's
        # sample count starts at 0 and grows only by the playing time of what
        # is appended: the commit writes fact = 80 for a file of 880 frames.
        # That is the library's documented rule for a tag whose block
        # structure it does not know; the peers count the frames from the
        # data instead, and ffprobe says it ignores the count.
        peers.need("sox", "ffmpeg", "sndfile")
        path = self.path("ffmpeg-24.wav")
        peers.ffmpeg_generate(path, 8000, 1, 0.1, "-c:a", "pcm_s24le")
        more = tone(Format.pcm(1, 8000, 24), 80)
        fmt, old = self.append(path, more, 10)
        with open(path, "rb") as f:
            chunks = riff.top_chunks(f.read())
        self.assertEqual(struct.unpack("<I", riff.find(chunks, b"fact").body)[0], 80)
        probe = self.extensible_check(path, fmt, old + more, "Replaced title")
        self.assertIn("ignoring wrong sample_count 80", probe["stderr"])


if __name__ == "__main__":
    peers.main()
