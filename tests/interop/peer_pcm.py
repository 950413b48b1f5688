"""PCM files written by sox, ffmpeg and libsndfile, read by the library:
format, data length, sample count and audio bytes agree with what every peer
reports for the same file."""

import peers
import riff
from wavelib import Format, Wave, WAVE_FORMAT_PCM

# (writer, rate, channels, bits): 8-bit is unsigned, the rest signed.
# sox's "wav" type writes 24 and 32 bits as WAVE_FORMAT_EXTENSIBLE (that case
# lives in peer_extensible); its "wavpcm" type keeps the plain PCM header.
CASES = [
    ("sox", 8000, 1, 8), ("sox", 11025, 2, 8), ("sox", 22050, 1, 16), ("sox", 44100, 2, 16),
    ("sox", 48000, 1, 24), ("sox", 32000, 2, 24), ("sox", 96000, 2, 32), ("sox", 16000, 1, 32),
    ("ffmpeg", 8000, 1, 8), ("ffmpeg", 16000, 2, 16), ("ffmpeg", 44100, 1, 16),
    ("sndfile", 22050, 2, 24), ("sndfile", 44100, 1, 32),
]
FFMPEG_CODEC = {8: "pcm_u8", 16: "pcm_s16le"}


class PeerWrittenPcm(peers.TempDirTest):
    def make(self, writer: str, rate: int, channels: int, bits: int) -> str:
        path = self.path(f"{writer}-{rate}-{channels}ch-{bits}.wav")
        # 0.05 s of audio: an odd number of 8-bit mono bytes at 8000/11025 Hz.
        seconds = 0.0501
        if writer == "sox":
            peers.sox_generate(path, rate, channels, seconds, "-b", str(bits), wavtype="wavpcm")
        elif writer == "ffmpeg":
            peers.ffmpeg_generate(path, rate, channels, seconds, "-c:a", FFMPEG_CODEC[bits])
        else:
            source = self.path("source.wav")
            peers.sox_generate(source, rate, channels, seconds, "-b", "16")
            peers.run(["sndfile-convert", f"-pcm{bits}", source, path])
        return path

    def test_library_reads_what_every_peer_reports(self):
        peers.need("sox", "ffmpeg", "sndfile")
        for case in CASES:
            writer, rate, channels, bits = case
            with self.subTest(case=case):
                path = self.make(*case)
                file_bytes = riff.read(path)
                chunks = riff.top_chunks(file_bytes)
                data_chunk = riff.find(chunks, b"data")
                self.assertEqual(riff.find(chunks, b"fmt ").body[:2], b"\x01\x00", "writer gave plain PCM")

                with Wave(path) as w:
                    fmt, length, count = w.format(), w.data_length(), w.sample_count()
                    audio = w.read_all()
                    half = count // 2
                    reached = w.set_position(half)
                    tail = w.read_all()

                block = channels * bits // 8
                self.assertEqual(fmt, Format.pcm(channels, rate, bits))
                self.assertEqual(length, data_chunk.size)
                self.assertEqual(count, length // block)
                self.assertEqual(audio, data_chunk.body)
                self.assertEqual((reached, tail), (half, audio[half * block:]))

                sox = peers.soxi(path)
                self.assertEqual((sox["channels"], sox["rate"], sox["bits"], sox["frames"]),
                                 (channels, rate, bits, count))
                self.assertEqual(peers.sox_raw(path)[0], audio)

                probe = peers.ffprobe(path)["streams"][0]
                self.assertEqual((probe["channels"], int(probe["sample_rate"]), probe["bits_per_sample"],
                                  probe["duration_ts"]), (channels, rate, bits, count))
                self.assertEqual(probe["codec_tag"], f"0x{WAVE_FORMAT_PCM:04x}")
                self.assertEqual(peers.ffmpeg_packets(path)[0], audio)

                sf = peers.sndfile_read(path)
                self.assertEqual((sf["channels"], sf["rate"], sf["frames"]), (channels, rate, count))
                self.assertEqual(sf["raw"], audio)
                self.assertEqual(peers.sndfile_info(path)["frames"], count)

                py = peers.python_wave(path)
                self.assertEqual((py["channels"], py["rate"], py["width"], py["frames"]),
                                 (channels, rate, bits // 8, count))
                self.assertEqual(py["audio"], audio)


if __name__ == "__main__":
    peers.main()
