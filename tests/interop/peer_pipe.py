"""WAV files that ffmpeg and sox write to a pipe, read by the library.

A writer that cannot seek back leaves placeholder sizes: ffmpeg writes
0xFFFFFFFF for the RIFF and data sizes, sox 0x7FFFF000 for data (and a
RIFF size to match). The library takes a data size that runs past the end
of the file as ending there, so it reports the real length and sample count
and its position never goes past the audio. The peers disagree among
themselves here: libsndfile and ffprobe recover the real frame count,
Python's wave reports the placeholder (0xFFFFFFFF // block), and soxi gives
the placeholder for ffmpeg's file and 0 ("unknown") for its own."""

import struct

import peers
import riff
from wavelib import Wave


class PipedFiles(peers.TempDirTest):
    def piped_and_seekable(self, writer, name, rate, channels, *opts):
        """The same audio written once to a pipe and once to a file."""
        piped, seekable = self.path(f"{name}-pipe.wav"), self.path(f"{name}.wav")
        if writer == "ffmpeg":
            peers.ffmpeg_generate(piped, rate, channels, 0.05, *opts, to_pipe=True)
            peers.ffmpeg_generate(seekable, rate, channels, 0.05, *opts)
        else:
            out, _ = peers.run(["sox", "-D", "-n", "-r", str(rate), "-c", str(channels), *opts, "-t", "wav", "-",
                                "synth", "0.05", "sine", "440", "sine", "660"])
            with open(piped, "wb") as f:
                f.write(out)
            peers.sox_generate(seekable, rate, channels, 0.05, *opts)
        return piped, seekable

    def test_pcm_from_a_pipe(self):
        peers.need("ffmpeg", "sox", "sndfile")
        cases = [
            ("ffmpeg", "ff16", 16000, 2, ["-c:a", "pcm_s16le", "-metadata", "title=Piped"], 0xFFFFFFFF),
            # 401 one-byte frames: the piped file ends on an odd byte, unpadded.
            ("ffmpeg", "ff8", 8020, 1, ["-c:a", "pcm_u8"], 0xFFFFFFFF),
            ("sox", "sox16", 22050, 1, ["-b", "16"], 0x7FFFF000),
        ]
        for writer, name, rate, channels, opts, placeholder in cases:
            with self.subTest(name=name):
                piped, seekable = self.piped_and_seekable(writer, name, rate, channels, *opts)
                with open(piped, "rb") as f:
                    data_chunk = riff.find(riff.top_chunks(f.read()), b"data")
                self.assertEqual(data_chunk.size, placeholder)
                with open(seekable, "rb") as f:
                    real = riff.find(riff.top_chunks(f.read()), b"data")

                with Wave(piped) as w:
                    fmt, length, count, audio = w.format(), w.data_length(), w.sample_count(), w.read_all()
                    end = w.set_position(0xFFFFFFFF)
                    title = w.item("INAM")
                    after_end = w.read(4096)
                self.assertEqual(length, real.size)
                self.assertEqual(length, len(data_chunk.body), "all that the file holds after the data header")
                self.assertEqual(count, real.size // fmt.block_align)
                self.assertEqual(audio, real.body)
                self.assertEqual((end, after_end), (count, b""))
                if "title=Piped" in opts:
                    self.assertEqual(title, b"Piped\0")

                self.assertEqual(peers.sndfile_read(piped)["frames"], count)
                self.assertEqual(peers.ffprobe(piped)["streams"][0]["duration_ts"], count)
                self.assertEqual(peers.ffmpeg_packets(piped)[0], audio)
                self.assertEqual(peers.sox_raw(piped)[0], audio)
                self.assertEqual(peers.python_wave(piped)["frames"], placeholder // fmt.block_align)

    def test_ima_adpcm_from_a_sox_pipe(self):
        # sox leaves a placeholder in the fact chunk as well. The library
        # reports the fact count as stored, as ffprobe does (which then
        # claims a duration of days); soxi and libsndfile count the blocks.
        # Positioning goes by blocks of the real data, so it stays inside
        # the audio.
        peers.need("sox", "ffmpeg", "sndfile")
        out, _ = peers.run(["sox", "-D", "-n", "-r", "8000", "-e", "ima-adpcm", "-t", "wav", "-",
                            "synth", "0.1", "sine", "440"])
        piped = self.path("ima-pipe.wav")
        with open(piped, "wb") as f:
            f.write(out)
        chunks = riff.top_chunks(out)
        fact = struct.unpack("<I", riff.find(chunks, b"fact").body)[0]
        data_chunk = riff.find(chunks, b"data")
        self.assertEqual(data_chunk.size, 0x7FFFF000)
        with Wave(piped) as w:
            fmt, length, count, audio = w.format(), w.data_length(), w.sample_count(), w.read_all()
            end = w.set_position(0xFFFFFFFF)
        self.assertEqual((length, audio), (len(data_chunk.body), data_chunk.body))
        self.assertEqual(count, fact)
        self.assertEqual(end, length // fmt.block_align * fmt.samples_per_block)
        self.assertEqual(peers.ffprobe(piped)["streams"][0]["duration_ts"], fact)
        self.assertEqual(peers.sndfile_read(piped)["frames"], end)


if __name__ == "__main__":
    peers.main()
