"""WAVE_FORMAT_EXTENSIBLE files from ffmpeg and sox, read by the library.

The library gives no samples-per-block for tag 0xFFFE, on purpose: it does
not look inside the extensible block. So:
- the sample count is the `fact` count (sox writes one; ffmpeg writes none,
  giving 0), while the peers count frames from the data size;
- positions cannot be given as sample numbers: WaveCanSetPosition is 0,
  only the start (0) and the end (0xFFFFFFFF, or any number at or past the
  sample count) can be reached, and WaveGetPosition fails.
Reading still works in whole blocks, and the audio bytes match every peer."""

import struct
import sys
import wave as pywave

import peers
import riff
from wavelib import Wave, WAVE_FORMAT_EXTENSIBLE

PCM_SUBFORMAT = bytes.fromhex("0100000000001000800000aa00389b71")

# (writer, rate, channels, bits)
CASES = [
    ("ffmpeg", 48000, 1, 24), ("ffmpeg", 44100, 2, 32), ("ffmpeg", 8000, 4, 16),
    ("sox", 32000, 2, 24), ("sox", 16000, 1, 32), ("sox", 8000, 3, 16),
]
FFMPEG_CODEC = {16: "pcm_s16le", 24: "pcm_s24le", 32: "pcm_s32le"}


class Extensible(peers.TempDirTest):
    def test_extensible_pcm(self):
        peers.need("ffmpeg", "sox", "sndfile")
        for case in CASES:
            writer, rate, channels, bits = case
            with self.subTest(case=case):
                path = self.path(f"{writer}-{rate}-{channels}-{bits}.wav")
                if writer == "ffmpeg":
                    # aevalsrc with as many expressions as channels
                    peers.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               f"aevalsrc={'|'.join(['sin(2*PI*440*t)'] * channels)}:s={rate}:d=0.05",
                               "-c:a", FFMPEG_CODEC[bits], path])
                else:
                    peers.sox_generate(path, rate, channels, 0.05, "-b", str(bits))
                with open(path, "rb") as f:
                    chunks = riff.top_chunks(f.read())
                fmt_chunk, data_chunk, fact = (riff.find(chunks, c) for c in (b"fmt ", b"data", b"fact"))

                with Wave(path) as w:
                    fmt, length, count, audio = w.format(), w.data_length(), w.sample_count(), w.read_all()
                    can_position = w.can_set_position()
                    start, end = w.set_position(0), w.set_position(0xFFFFFFFF)
                    after_end = w.read(4096)
                    inside = w.set_position(5)
                    position = w.position()

                self.assertEqual(fmt.to_bytes(), fmt_chunk.body)
                self.assertEqual((fmt.tag, fmt.channels, fmt.rate, fmt.bits, fmt.block_align, fmt.cb_size),
                                 (WAVE_FORMAT_EXTENSIBLE, channels, rate, bits, channels * bits // 8, 22))
                valid_bits = struct.unpack_from("<H", fmt.extra)[0]
                self.assertEqual((valid_bits, fmt.extra[6:]), (bits, PCM_SUBFORMAT))
                self.assertEqual((length, audio), (data_chunk.size, data_chunk.body))
                frames = length // fmt.block_align

                expected_count = struct.unpack("<I", fact.body[:4])[0] if fact else 0
                self.assertEqual(count, expected_count)
                if writer == "sox":
                    self.assertEqual(count, frames)
                self.assertFalse(can_position)
                self.assertEqual((start, end, after_end, position), (0, count, b"", None))
                # 5 is inside the audio when the count says so; with no fact
                # (count 0) any number is "at or past the end".
                self.assertEqual(inside, None if count > 5 else count)

                # ffprobe names the sub-format's tag (PCM, 0x0001) as the codec tag.
                probe = peers.ffprobe(path)["streams"][0]
                self.assertEqual((probe["codec_tag"], probe["channels"], probe["duration_ts"]),
                                 ("0x0001", channels, frames))
                self.assertEqual(peers.ffmpeg_packets(path)[0], audio)
                sf = peers.sndfile_read(path)
                self.assertEqual((sf["frames"], sf["raw"]), (frames, audio))
                self.assertEqual(peers.sox_raw(path)[0], audio)
                if sys.version_info >= (3, 12):
                    self.assertEqual(peers.python_wave(path)["audio"], audio)
                else:
                    # Python's wave reads only tag 1 before 3.12.
                    with self.assertRaises(pywave.Error):
                        peers.python_wave(path)


if __name__ == "__main__":
    peers.main()
