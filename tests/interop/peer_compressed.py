"""IMA ADPCM, Microsoft ADPCM and GSM 6.10 files written by sox, read by the
library: format block, data length, sample count, block positioning and the
audio bytes agree with the file and the peers.

Sample count: the library reports the `fact` chunk's count, as ffprobe does
(duration_ts) and as sndfile-info prints it ("frames" under `fact`). soxi and
libsndfile's frame count instead count whole decoded blocks, so they give
more than `fact` whenever the last block is padded; the test checks both."""

import struct

import peers
import riff
from wavelib import Wave, WAVE_FORMAT_ADPCM, WAVE_FORMAT_GSM610, WAVE_FORMAT_IMA_ADPCM

# (encoding, tag, rate, channels, seconds)
CASES = [
    ("ima-adpcm", WAVE_FORMAT_IMA_ADPCM, 8000, 1, 0.1),
    ("ima-adpcm", WAVE_FORMAT_IMA_ADPCM, 22050, 2, 0.1),
    ("ms-adpcm", WAVE_FORMAT_ADPCM, 8000, 1, 0.1),
    ("ms-adpcm", WAVE_FORMAT_ADPCM, 11025, 2, 0.2),
    ("gsm-full-rate", WAVE_FORMAT_GSM610, 8000, 1, 0.08),
    # Three 65-byte blocks: sox pads them to 196 bytes and counts the pad byte
    # in the data size. The library reports the stated 196 bytes, the last
    # read returning that byte as a partial block.
    ("gsm-full-rate", WAVE_FORMAT_GSM610, 8000, 1, 0.1),
]


class SoxCompressed(peers.TempDirTest):
    def test_library_reads_sox_compressed_files(self):
        peers.need("sox", "ffmpeg", "sndfile")
        for case in CASES:
            encoding, tag, rate, channels, seconds = case
            with self.subTest(case=case):
                path = self.path(f"{encoding}-{rate}-{channels}.wav")
                peers.sox_generate(path, rate, channels, seconds, "-e", encoding)
                with open(path, "rb") as f:
                    chunks = riff.top_chunks(f.read())
                fmt_chunk, data_chunk = riff.find(chunks, b"fmt "), riff.find(chunks, b"data")
                fact = struct.unpack("<I", riff.find(chunks, b"fact").body[:4])[0]

                with Wave(path) as w:
                    fmt, length, count = w.format(), w.data_length(), w.sample_count()
                    audio = w.read_all()
                    can_position = w.can_set_position()
                    spb = fmt.samples_per_block
                    # Positions land on the block boundary at or before the sample.
                    reached = w.set_position(spb + 3)
                    from_block_one = w.read_all()

                self.assertEqual(fmt.to_bytes(), fmt_chunk.body, "the whole format block, extra bytes included")
                self.assertEqual((fmt.tag, fmt.channels, fmt.rate), (tag, channels, rate))
                self.assertEqual(count, fact)
                self.assertEqual(length, data_chunk.size)
                self.assertEqual(audio, data_chunk.body)
                self.assertTrue(can_position)
                self.assertEqual(reached, spb)
                self.assertEqual(from_block_one, audio[fmt.block_align:])

                info = peers.sndfile_info(path)["text"]
                self.assertIn(f"Block Align   : {fmt.block_align}", info)
                self.assertIn(f"Samples/Block : {spb}", info)
                self.assertIn(f"frames  : {count}", info)
                whole_blocks = length // fmt.block_align * spb
                self.assertEqual(peers.soxi(path)["frames"], whole_blocks)
                if length % fmt.block_align == 0:
                    # (libsndfile counts sox's stray GSM pad byte as one more
                    # block and warns that the data seems truncated.)
                    self.assertEqual(peers.sndfile_read(path)["frames"], whole_blocks)

                probe = peers.ffprobe(path)["streams"][0]
                self.assertEqual((probe["codec_tag"], probe["channels"], int(probe["sample_rate"])),
                                 (f"0x{tag:04x}", channels, rate))
                self.assertEqual(probe["duration_ts"], count)
                self.assertEqual(peers.ffmpeg_packets(path)[0], audio)


if __name__ == "__main__":
    peers.main()
