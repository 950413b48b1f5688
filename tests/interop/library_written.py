"""Files recorded by the library, read by the peers: every peer opens each
file without a warning and reports the same format, frame count, audio and
info items."""

import math
import struct

import peers
import riff
from wavelib import Format, Wave, WAVE_OPEN_READWRITE, record

CF_TEXT, CF_DIB = 1, 8


def tone(fmt: Format, frames: int) -> bytes:
    """A two-tone signal in the format's sample width (8-bit unsigned)."""
    width = fmt.bits // 8
    out = bytearray()
    peak = (1 << (fmt.bits - 1)) - 1
    for n in range(frames):
        for ch in range(fmt.channels):
            v = int(0.6 * peak * math.sin(2 * math.pi * (440 + 220 * ch) * n / fmt.rate))
            if width == 1:
                out.append(v + 128)
            else:
                out += v.to_bytes(width, "little", signed=True)
    return bytes(out)


class LibraryWritten(peers.TempDirTest):
    def test_pcm_shapes(self):
        peers.need("sox", "ffmpeg", "sndfile")
        # (rate, channels, bits, frames): odd frame counts of 8- and 24-bit
        # mono give odd data lengths, which the library pads.
        cases = [(8000, 1, 8, 1001), (11025, 2, 8, 500), (22050, 1, 16, 777), (44100, 2, 16, 2000),
                 (48000, 1, 24, 333), (32000, 2, 24, 640), (96000, 2, 32, 960), (16000, 6, 16, 160)]
        for rate, channels, bits, frames in cases:
            fmt = Format.pcm(channels, rate, bits)
            audio = tone(fmt, frames)
            path = self.path(f"lib-{rate}-{channels}-{bits}.wav")
            record(path, fmt, audio)
            data = riff.read(path)
            self.assertEqual(riff.layout(data), [(b"fmt ", 16), (b"data", len(audio))])
            self.assertEqual(len(data), 44 + len(audio) + len(audio) % 2)
            peers.assert_peers_read(self, path, fmt, audio, frames)

    def test_odd_sized_info_items(self):
        peers.need("sox", "ffmpeg", "sndfile")
        fmt = Format.pcm(2, 44100, 16)
        audio = tone(fmt, 441)
        # Sizes 5, 11 and 7: the title and software without a terminating
        # zero, the comment with one. Each is padded inside the LIST.
        items = {"INAM": b"Title", "ICMT": b"A comment!\0", "ISFT": b"libwave"}
        path = self.path("items.wav")
        record(path, fmt, audio, items)
        data = riff.read(path)
        self.assertEqual(riff.layout(data), [(b"fmt ", 16), (b"data", len(audio)), (b"LIST", 4 + 14 + 20 + 16)])
        self.assertEqual(riff.info_items(data), [(k.encode(), v) for k, v in items.items()])
        peers.assert_peers_read(self, path, fmt, audio, 441,
                                {k: v.rstrip(b"\0").decode() for k, v in items.items()})
        self.assertEqual(peers.sndfile_metadata(path), {"title": "Title", "comment": "A comment!"})

    def test_display_items_travel_through_a_commit(self):
        # The API cannot add a DISP chunk, so two are written into a sox file
        # by hand, one between `fmt ` and `data`, one after the audio.
        # Opening and committing through the library moves the audio down
        # over the first and writes both behind the LIST; the peers pass
        # over them silently.
        peers.need("sox", "ffmpeg", "sndfile")
        path = self.path("disp.wav")
        peers.sox_generate(path, 22050, 1, 0.05, "-b", "16")
        text_disp = riff.disp(CF_TEXT, b"Shown text\0")  # 15 bytes: padded
        dib_disp = riff.disp(CF_DIB, bytes(range(40)))
        sox_bytes = riff.read(path)
        with open(path, "wb") as f:
            f.write(riff.chunk(b"RIFF", b"WAVE" + sox_bytes[12:36] + text_disp + sox_bytes[36:] + dib_disp))
        self.assertEqual([c for c, _ in riff.layout(riff.read(path))], [b"fmt ", b"DISP", b"data", b"DISP"])
        with Wave(path, WAVE_OPEN_READWRITE) as w:
            fmt, frames, audio = w.format(), w.sample_count(), w.read_all()
            w.set_item("INAM", b"With DISP\0")
            w.flush()
        data = riff.read(path)
        self.assertEqual([c for c, _ in riff.layout(data)], [b"fmt ", b"data", b"LIST", b"DISP", b"DISP"])
        self.assertTrue(data.endswith(text_disp + dib_disp))
        peers.assert_peers_read(self, path, fmt, audio, frames, {"INAM": "With DISP"})

    def test_compressed_blocks_with_fact(self):
        # Blocks that sox encoded, written through the library with their
        # playing time: the library writes a fact chunk with the sample
        # count, and each peer decodes the same audio as from sox's file.
        peers.need("sox", "ffmpeg", "sndfile")
        # (encoding, seconds, frames): whole blocks only, so fact, the block
        # count and every peer's frame count agree: 8 IMA blocks of 505
        # samples, 2 MS ADPCM blocks of 500, 4 GSM blocks of 320.
        cases = [("ima-adpcm", 0.505, 4040), ("ms-adpcm", 0.125, 1000), ("gsm-full-rate", 0.16, 1280)]
        for encoding, seconds, frames in cases:
            with self.subTest(encoding=encoding):
                source, path = self.path(f"sox-{encoding}.wav"), self.path(f"lib-{encoding}.wav")
                peers.sox_generate(source, 8000, 1, seconds, "-e", encoding)
                with Wave(source) as w:
                    fmt, blocks = w.format(), w.read_all()
                    self.assertEqual(w.sample_count(), frames)
                duration_ms = round(seconds * 1000)
                with Wave(path, WAVE_OPEN_READWRITE) as w:
                    w.set_format(fmt)
                    # In two writes, as a recorder would.
                    half = len(blocks) // fmt.block_align // 2 * fmt.block_align
                    w.write(blocks[:half], duration_ms * half // len(blocks))
                    w.write(blocks[half:], duration_ms - duration_ms * half // len(blocks))
                    w.set_item("ISFT", b"libwave interop\0")
                    w.flush()
                    self.assertEqual(w.sample_count(), frames)
                data = riff.read(path)
                chunks = riff.top_chunks(data)
                self.assertEqual([c.ckid for c in chunks], [b"fmt ", b"fact", b"data", b"LIST"])
                self.assertEqual(struct.unpack("<I", riff.find(chunks, b"fact").body)[0], frames)
                self.assertEqual(riff.find(chunks, b"data").body, blocks)
                peers.assert_peers_read(self, path, fmt, blocks, frames, {"ISFT": "libwave interop"},
                                        reference=source)


if __name__ == "__main__":
    peers.main()
