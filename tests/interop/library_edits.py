"""Files the library edited after recording, read by the peers: audio
overwritten and extended then committed, files emptied by WaveReset, and
copies made by WaveSetFilename."""

import struct

import peers
import riff
from library_written import tone
from wavelib import Format, Wave, WAVE_OPEN_READWRITE, record


class LibraryEdits(peers.TempDirTest):
    def test_overwrite_and_extend_pcm(self):
        peers.need("sox", "ffmpeg", "sndfile")
        fmt = Format.pcm(2, 22050, 16)
        first, second, third = tone(fmt, 1000), tone(Format.pcm(2, 11025, 16), 400), tone(fmt, 50)[::-1]
        path = self.path("edited.wav")
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.set_format(fmt)
            w.write(first)
            w.set_item("INAM", b"take 1\0")
            w.flush()
            # Past the commit, the position is the first audio byte again.
            self.assertEqual(w.set_position(800), 800)
            w.write(second)  # 200 frames over the old audio, 200 beyond it
            self.assertEqual(w.set_position(100), 100)
            w.write(third)  # inside the audio: the length stays
            w.set_item("INAM", b"take 2\0")
            w.flush()
        expected = first[:400] + third + first[600:3200] + second
        self.assertEqual(len(expected), 1200 * 4)
        peers.assert_peers_read(self, path, fmt, expected, 1200, {"INAM": "take 2"})

    def test_overwrite_and_append_gsm_blocks(self):
        # GSM 6.10 blocks (65 bytes, 320 samples, 40 ms at 8000 Hz): one
        # block overwritten in the middle keeps the sample count, one
        # appended adds 320. The peers decode the same audio as from a file
        # built by hand with the expected blocks and fact.
        peers.need("sox", "ffmpeg", "sndfile")
        source = self.path("sox-gsm.wav")
        peers.sox_generate(source, 8000, 1, 0.16, "-e", "gsm-full-rate")
        with Wave(source) as w:
            fmt, blocks = w.format(), w.read_all()
        self.assertEqual(len(blocks), 4 * 65)
        b = [blocks[i:i + 65] for i in range(0, len(blocks), 65)]
        path = self.path("gsm-edited.wav")
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.set_format(fmt)
            w.write(b[0] + b[1] + b[2], 120)
            w.flush()
            w.set_position(320)
            w.write(b[3], 40)  # overwrites block 1
            w.set_position(0xFFFFFFFF)
            w.write(b[1], 40)  # appended
            w.flush()
            self.assertEqual(w.sample_count(), 4 * 320)
        expected = b[0] + b[3] + b[2] + b[1]
        reference = self.path("gsm-reference.wav")
        with open(reference, "wb") as f:
            f.write(riff.chunk(b"RIFF", b"WAVE" + riff.chunk(b"fmt ", fmt.to_bytes()) +
                               riff.chunk(b"fact", struct.pack("<I", 1280)) + riff.chunk(b"data", expected)))
        with open(path, "rb") as f, open(reference, "rb") as g:
            self.assertEqual(f.read(), g.read(), "the canonical layout, to the byte")
        peers.assert_peers_read(self, path, fmt, expected, 1280, reference=reference)

    def test_reset_empties_the_audio_and_keeps_items(self):
        peers.need("sox", "ffmpeg", "sndfile")
        fmt = Format.pcm(1, 16000, 16)
        path = self.path("reset.wav")
        record(path, fmt, tone(fmt, 1600), {"INAM": b"kept\0", "ICMT": b"also kept\0"})
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.reset()
            self.assertEqual((w.data_length(), w.sample_count()), (0, 0))
        data = riff.read(path)
        self.assertEqual([c for c, _ in riff.layout(data)], [b"fmt ", b"data", b"LIST"])
        self.assertEqual(riff.layout(data)[1], (b"data", 0))
        peers.assert_peers_read(self, path, fmt, b"", 0, {"INAM": "kept", "ICMT": "also kept"}, skip=("ffmpeg",))
        # ffmpeg takes a data size of 0 as "length unknown" (as streaming
        # writers leave it) and reads to the end of the file, so the LIST
        # behind the empty data chunk comes out as audio, with a "corrupt
        # packet" warning, and ffprobe never gets to the items. The file is
        # right by RIFF: libsndfile writes the same layout for an empty file
        # with a title, and ffmpeg misreads that one alike.
        packets, _ = peers.ffmpeg_packets(path)
        self.assertEqual(packets, data[44:])
        self.assertNotIn("tags", peers.ffprobe(path)["format"])

    def test_reset_without_items_is_empty_for_every_peer(self):
        peers.need("sox", "ffmpeg", "sndfile")
        fmt = Format.pcm(2, 8000, 16)
        path = self.path("reset-bare.wav")
        record(path, fmt, tone(fmt, 100))
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.reset()
        with open(path, "rb") as f:
            self.assertEqual(len(f.read()), 44)
        peers.assert_peers_read(self, path, fmt, b"", 0)

    def test_reset_of_compressed_audio_keeps_the_sample_count(self):
        # WaveReset keeps the sample count on purpose, and the next commit
        # writes it to `fact`: the emptied IMA file still claims 1010
        # samples. ffprobe believes `fact` (duration_ts 1010); libsndfile and
        # soxi count the (no) blocks and report 0 frames.
        peers.need("sox", "ffmpeg", "sndfile")
        source = self.path("sox-ima.wav")
        peers.sox_generate(source, 8000, 1, 1010 / 8000, "-e", "ima-adpcm")
        with Wave(source) as w:
            fmt, blocks = w.format(), w.read_all()
        path = self.path("ima-reset.wav")
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            w.set_format(fmt)
            w.write(blocks, 126)
            self.assertEqual(w.sample_count(), 1008)  # 8000 x 126 ms
            w.reset()
            self.assertEqual((w.data_length(), w.sample_count()), (0, 1008))
        with open(path, "rb") as f:
            chunks = riff.top_chunks(f.read())
        self.assertEqual([(c.ckid, c.size) for c in chunks], [(b"fmt ", 20), (b"fact", 4), (b"data", 0)])
        self.assertEqual(struct.unpack("<I", chunks[1].body)[0], 1008)
        self.assertEqual(peers.ffprobe(path)["streams"][0]["duration_ts"], 1008)
        self.assertEqual(peers.sndfile_read(path)["frames"], 0)
        self.assertEqual(peers.soxi(path)["frames"], 0)

    def test_set_filename_copies(self):
        peers.need("sox", "ffmpeg", "sndfile")
        fmt = Format.pcm(1, 8000, 8)
        old_audio, more = tone(fmt, 801), tone(Format.pcm(1, 4000, 8), 400)
        original, copy = self.path("original.wav"), self.path("copy.wav")
        with Wave(original, WAVE_OPEN_READWRITE) as w:
            w.set_format(fmt)
            w.write(old_audio)
            w.set_item("INAM", b"original\0")
            w.flush()
            w.set_filename(copy)
            self.assertEqual(w.filename(), copy)
            w.set_item("INAM", b"the copy\0")
            w.set_position(0xFFFFFFFF)
            w.write(more)
            w.flush()
        peers.assert_peers_read(self, original, fmt, old_audio, 801, {"INAM": "original"})
        peers.assert_peers_read(self, copy, fmt, old_audio + more, 1201, {"INAM": "the copy"})


if __name__ == "__main__":
    peers.main()
