// Format and totals, reading whole blocks, and positioning by sample number
// for PCM, compressed formats with and without a known block structure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreSupport.h"
#include "Wave/Internal/HandleTable.h"

namespace {

using coretest::ByteVector;
using wavetest::Chunk;
using wavetest::PatternBytes;
using wavetest::Riff;

// Each test gets files in memory; Open returns a handle to one.
class ReadTest : public testing::Test {
protected:
    // Returns a handle for bytes stored under a name made from the current file count, so a second
    // file in one test gets its own name. Being non-void, it can't use ASSERT: a failed open is
    // recorded and the test goes on with 0, which is kept out of handles_ so that TearDown doesn't
    // try to close it.
    std::uint32_t Open(const ByteVector& bytes, std::uint32_t mode = WAVE_OPEN_READ) {
        const std::string name = "file" + std::to_string(files_.FileCount()) + ".wav";
        files_.Put(name, bytes);
        const std::uint32_t handle = WaveOpen(name.c_str(), mode);
        EXPECT_NE(handle, 0u);
        if (handle != 0) handles_.push_back(handle);
        return handle;
    }
    // GoogleTest calls this before the fixture is destroyed, so files_ still exists while the
    // handles that read from it are closed. Tests therefore don't close what they get from Open.
    void TearDown() override {
        for (std::uint32_t handle : handles_) WaveClose(handle);
    }
    // Looks past the public API at the record itself: position counts from the start of the file,
    // so the header has to be taken off. In a file whose audio starts at byte 44, position 244
    // gives 200. The handle must be valid, since the lookup result is dereferenced unchecked.
    static std::uint32_t Offset(std::uint32_t handle) {
        const wave::WaveFile& record = *wave::GetHandleData(handle);
        return record.position - record.dataOffset;
    }

    coretest::MemoryFileSystem files_;
    std::vector<std::uint32_t> handles_;
};

// The byte count need not be a multiple of the block size. Tests use this to get a partial last
// block: 40003 bytes of 16-bit stereo are 10000 blocks of 4 and 3 bytes over.
ByteVector Pcm(std::uint16_t channels, std::uint16_t bits, std::size_t bytes) {
    return wavetest::PcmWave(channels, 8000, bits, PatternBytes(bytes));
}

ByteVector U32(std::uint32_t value) {
    ByteVector out;
    wavetest::AppendU32(out, value);
    return out;
}

// --- format and totals -------------------------------------------------

TEST_F(ReadTest, GetFormatCopiesAtMostTheFormatSize) {
    struct Case {
        const char* name;
        ByteVector file;
        ByteVector format;
        // What the caller claims to have room for; the real buffer is larger, so bytes written
        // beyond the claim can be seen.
        std::uint32_t bufferSize;
        // The smaller of bufferSize and the stored format's size: 18 for PCM, 20 for this IMA
        // format.
        std::uint32_t copied;
    };
    // The file's 16-byte `fmt ` becomes a block with cbSize 0.
    const ByteVector pcm = wavetest::FormatBytes(1, 2, 8000, 16);
    // 18 bytes of header and a 2-byte samples-per-block field, 20 in total. The field is what
    // makes the block structure known to the position functions.
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    const ByteVector imaFile = coretest::CompressedWave(ima, 505, PatternBytes(256));
    const Case cases[] = {
        {"PCM into 16 bytes", Pcm(2, 16, 8), pcm, 16, 16},
        {"PCM into 18 bytes", Pcm(2, 16, 8), pcm, 18, 18},
        {"PCM into 100 bytes", Pcm(2, 16, 8), pcm, 100, 18},
        {"PCM into 0 bytes", Pcm(2, 16, 8), pcm, 0, 0},
        {"IMA into 100 bytes", imaFile, ima, 100, 20},
        {"IMA into 19 bytes", imaFile, ima, 19, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = Open(c.file);
        std::uint8_t buffer[128];
        std::memset(buffer, 0xA5, sizeof buffer);
        // A short buffer is not an error: the call succeeds even when 0 bytes are copied, so a
        // caller can't take the result as proof that it has the whole format.
        ASSERT_EQ(WaveGetFormat(handle, buffer, c.bufferSize), 1u);
        const ByteVector expected(c.format.begin(), c.format.begin() + c.copied);
        EXPECT_EQ(ByteVector(buffer, buffer + c.copied), expected);
        // Covers two ranges at once: bytes past bufferSize, and bytes inside it that the format
        // doesn't fill. With PCM and room for 100, bytes 18 to 99 must also keep the fill value.
        for (std::size_t i = c.copied; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    }
}

TEST_F(ReadTest, DataLengthAndSampleCount) {
    struct Case {
        const char* name;
        ByteVector file;
        std::uint32_t length;
        // For PCM this is the length divided by nBlockAlign, rounded down: 40003 / 4 gives 10000,
        // while the length still reports the 3 odd bytes. Compressed audio takes the fact count as
        // it stands: 1000, though two blocks of 505 could hold 1010. With neither source the count
        // is 0 and the call still succeeds.
        std::uint32_t samples;
    };
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    const Case cases[] = {
        {"PCM 16-bit stereo", Pcm(2, 16, 40000), 40000, 10000},
        {"PCM with a partial last block", Pcm(2, 16, 40003), 40003, 10000},
        {"PCM ignores a fact chunk",
         Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("fact", U32(7)), Chunk("data", PatternBytes(10))}),
         10, 10},
        {"PCM with nBlockAlign 0 falls back to the fact count (none)",
         Riff({Chunk("fmt ", coretest::WithBlockAlign(coretest::Format(1, 2), 0)), Chunk("data", PatternBytes(10))}), 10, 0},
        {"IMA gives the fact count", coretest::CompressedWave(ima, 1000, PatternBytes(512)), 512, 1000},
        {"IMA without fact", Riff({Chunk("fmt ", ima), Chunk("data", PatternBytes(512))}), 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = Open(c.file);
        std::uint32_t length = 0;
        std::uint32_t samples = 0;
        ASSERT_EQ(WaveGetDataLength(handle, &length), 1u);
        ASSERT_EQ(WaveGetSampleCount(handle, &samples), 1u);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(samples, c.samples);
    }
}

TEST_F(ReadTest, NewFileHasNoFormatUntilOneIsSet) {
    // An empty file can be opened for reading and writing; the handle is valid but has no format,
    // and the queries below depend on one.
    const std::uint32_t handle = Open({}, WAVE_OPEN_READWRITE);
    std::uint8_t buffer[18] = {};
    // A marker value: the refused calls must leave it alone, which the check for 7 after them
    // confirms.
    std::uint32_t value = 7;
    EXPECT_EQ(WaveGetFormat(handle, buffer, sizeof buffer), 0u);
    EXPECT_EQ(WaveGetDataLength(handle, &value), 0u);
    EXPECT_EQ(WaveGetSampleCount(handle, &value), 0u);
    EXPECT_EQ(WaveCanSetPosition(handle), 0u);
    EXPECT_EQ(value, 7u);

    const ByteVector pcm = coretest::Format(1, 4, {}, 2, 16);
    // The format alone is what the queries were waiting for. No audio has been written, yet length
    // and sample count now succeed and report 0 instead of being refused.
    ASSERT_EQ(WaveSetFormat(handle, coretest::AsFormat(pcm)), 1u);
    ASSERT_EQ(WaveGetDataLength(handle, &value), 1u);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(WaveGetSampleCount(handle, &value), 1u);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(WaveGetFormat(handle, buffer, sizeof buffer), 1u);
    EXPECT_EQ(ByteVector(buffer, buffer + 18), pcm);
}

TEST_F(ReadTest, SetFormatStoresFormatSizeBytesAndTouchesNothingElse) {
    struct Case {
        const char* name;
        ByteVector format;
        // PCM is stored as 18 bytes whatever its cbSize says; other tags take 18 plus cbSize, so 3
        // extra bytes give 21.
        std::uint32_t stored;
    };
    ByteVector pcmClaiming22 = coretest::Format(1, 2);
    // Byte 16 is the low byte of cbSize. The array still ends after 18 bytes, so a copy that
    // believed the claim would take 40 and read beyond it.
    pcmClaiming22[16] = 22;
    const Case cases[] = {
        {"another PCM format", coretest::Format(1, 2, {}, 1, 16), 18},
        {"PCM whose cbSize says 22", pcmClaiming22, 18},
        {"IMA with cbSize 2", coretest::CompressedFormat(0x0011, 256, 505), 20},
        {"unchecked values: tag 0, nBlockAlign 0", coretest::Format(0, 0, {1, 2, 3}), 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A read-only handle may change its format too.
        const std::uint32_t handle = Open(Pcm(2, 16, 400));
        // Sample 50 in 4-byte blocks is byte 200 of the audio. Starting away from 0 matters: a
        // position recomputed with the new format's block size would differ from the old one,
        // while at 0 the two would agree.
        std::uint32_t sample = 50;
        ASSERT_EQ(WaveSetPosition(handle, &sample), 1u);
        // A reference to the live record, so the checks after WaveSetFormat see its current state,
        // while the position on the next line is a copy from before the call.
        const wave::WaveFile& record = *wave::GetHandleData(handle);
        const std::uint32_t position = record.position;

        ASSERT_EQ(WaveSetFormat(handle, coretest::AsFormat(c.format)), 1u);
        EXPECT_EQ(record.format.Size(), c.stored);
        std::uint8_t buffer[64];
        std::memset(buffer, 0xA5, sizeof buffer);
        ASSERT_EQ(WaveGetFormat(handle, buffer, sizeof buffer), 1u);
        EXPECT_EQ(ByteVector(buffer, buffer + c.stored), ByteVector(c.format.begin(), c.format.begin() + c.stored));
        EXPECT_EQ(buffer[c.stored], 0xA5);
        EXPECT_EQ(record.dataLength, 400u);
        EXPECT_EQ(record.position, position);
        // The offset of the file as opened: 12 bytes of RIFF header, 24 for the `fmt ` chunk and 8
        // for the data chunk's header. A longer format in memory must not shift it.
        EXPECT_EQ(record.dataOffset, 44u);
    }
    EXPECT_EQ(WaveSetFormat(Open(Pcm(1, 8, 4)), nullptr), 0u);
}

TEST_F(ReadTest, SetFormatWithoutMemoryKeepsTheOldFormat) {
    // Opened before the allocator is installed, so that only the format change meets the refusal
    // and not the parsing of the file.
    const std::uint32_t handle = Open(Pcm(2, 16, 400));
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    {
        coretest::TestAllocator allocator;
        allocator.Install();
        allocator.RefuseAll();
        EXPECT_EQ(WaveSetFormat(handle, coretest::AsFormat(ima)), 0u);
    }
    std::uint8_t buffer[18] = {};
    ASSERT_EQ(WaveGetFormat(handle, buffer, sizeof buffer), 1u);
    // The first byte is the low byte of the tag and byte 12 that of nBlockAlign. Had the IMA
    // format got in, they would be 0x11 and 0 (256 is 0x0100), so the two checks together also
    // catch a half-replaced header.
    EXPECT_EQ(buffer[0], 1u) << "still PCM";
    EXPECT_EQ(buffer[12], 4u) << "nBlockAlign kept";
}

TEST_F(ReadTest, NullOutPointersAreRefused) {
    const std::uint32_t handle = Open(Pcm(1, 8, 10));
    EXPECT_EQ(WaveGetDataLength(handle, nullptr), 0u);
    EXPECT_EQ(WaveGetSampleCount(handle, nullptr), 0u);
    EXPECT_EQ(WaveGetPosition(handle, nullptr), 0u);
    EXPECT_EQ(WaveSetPosition(handle, nullptr), 0u);
    EXPECT_EQ(WaveReadData(handle, nullptr, nullptr), 0u);
    std::uint32_t length = 4;
    EXPECT_EQ(WaveReadData(handle, nullptr, &length), 0u);
    // A refused read must not use up audio: the position is still at the first byte.
    EXPECT_EQ(Offset(handle), 0u);
}

// --- reading -----------------------------------------------------------

TEST_F(ReadTest, ReadDataReturnsWholeBlocksAndThePartialLastOne) {
    struct Case {
        const char* name;
        ByteVector file;
        // Runs in parallel with returned, one entry per call on the same handle, so each result
        // depends on the reads before it. For 40 bytes in blocks of 4, requests 10, 10, 3 and 40
        // give 8, 8, 0 and the remaining 24.
        std::vector<std::uint32_t> requests;
        std::vector<std::uint32_t> returned;  // 0: the call fails with *length 0
    };
    const Case cases[] = {
        {"8-bit mono, all at once, then the end", Pcm(1, 8, 1000), {4096, 4096}, {1000, 0}},
        {"16-bit stereo rounds down to whole blocks", Pcm(2, 16, 40), {10, 10, 3, 40}, {8, 8, 0, 24}},
        {"partial last block comes with the last read", Pcm(2, 16, 1002), {1000, 4, 4}, {1000, 2, 0}},
        {"partial last block in one read", Pcm(2, 16, 1002), {4096}, {1002}},
        {"audio followed by a LIST is not read past",
         Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("data", PatternBytes(5)),
               wavetest::List("INFO", {wavetest::Text("INAM", "name")})}),
         {100, 100},
         {5, 0}},
        {"placeholder size reads what the file holds",
         Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("data", PatternBytes(30)).StatedSize(0xFFFFFFFF)}),
         {100, 100},
         {30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes must give the same results for the same file.
        for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
            const std::uint32_t handle = Open(c.file, mode);
            std::uint32_t offset = 0;
            for (std::size_t i = 0; i < c.requests.size(); ++i) {
                // The 8 spare bytes ensure there is a marker byte to check right behind the data
                // even when a request is filled completely.
                std::vector<std::uint8_t> buffer(c.requests[i] + 8, 0xA5);
                std::uint32_t length = c.requests[i];
                const std::uint32_t result = WaveReadData(handle, buffer.data(), &length);
                EXPECT_EQ(result, c.returned[i] != 0 ? 1u : 0u) << "read " << i;
                EXPECT_EQ(length, c.returned[i]) << "read " << i;
                // The pattern is taken from the running offset, so a read that returns the right
                // number of bytes from the wrong place fails too.
                const ByteVector expected = PatternBytes(c.returned[i], offset);
                EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + c.returned[i]), expected) << "read " << i;
                EXPECT_EQ(buffer[c.returned[i]], 0xA5) << "read " << i << " wrote past what it reported";
                // A failed read adds 0, so the next line also requires that it left the position
                // where it was.
                offset += c.returned[i];
                EXPECT_EQ(Offset(handle), offset);
            }
        }
    }
}

TEST_F(ReadTest, ReadDataWithoutBlocksLeavesLengthUntouched) {
    struct Case {
        const char* name;
        ByteVector file;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {"nBlockAlign 0", Riff({Chunk("fmt ", coretest::WithBlockAlign(coretest::Format(1, 2), 0)), Chunk("data", PatternBytes(10))}),
         WAVE_OPEN_READ},
        {"no format", {}, WAVE_OPEN_READWRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = Open(c.file, c.mode);
        std::uint8_t buffer[16];
        std::uint32_t length = sizeof buffer;
        EXPECT_EQ(WaveReadData(handle, buffer, &length), 0u);
        // Unlike a read at the end of the audio, which sets the length to 0, a read with no usable
        // block size leaves the caller's value. The two failures can be told apart by it.
        EXPECT_EQ(length, sizeof buffer);
    }
}

// Small reads go through a read window; whatever the request sizes and
// jumps, the bytes must be the file's.
TEST_F(ReadTest, SmallReadsAndJumpsGiveTheFileBytes) {
    const std::size_t size = 200000;
    const std::uint32_t handle = Open(Pcm(1, 8, size));
    ByteVector read;
    // One round adds up to 135191 bytes, so the loop enters a second, and its request for 65535 is
    // cut to the last 60702. Blocks are 1 byte here, which makes each of these sizes a whole
    // number of blocks. The largest must fit the 70000-byte buffer below.
    const std::uint32_t steps[] = {1, 3, 7, 4096, 65535, 65536, 13};
    for (std::size_t i = 0; read.size() < size; ++i) {
        std::uint8_t buffer[70000];
        std::uint32_t length = steps[i % std::size(steps)];
        ASSERT_EQ(WaveReadData(handle, buffer, &length), 1u);
        read.insert(read.end(), buffer, buffer + length);
    }
    EXPECT_EQ(read, PatternBytes(size));

    // Goes forwards and backwards. With 1-byte blocks a sample number is also a byte offset: 65530
    // makes the 20-byte read cross 65536, and 199999 leaves a single byte to return.
    for (std::uint32_t sample : {150000u, 10u, 65530u, 199999u, 0u}) {
        ASSERT_EQ(WaveSetPosition(handle, &sample), 1u);
        std::uint8_t buffer[20] = {};
        std::uint32_t length = sizeof buffer;
        ASSERT_EQ(WaveReadData(handle, buffer, &length), 1u);
        EXPECT_EQ(ByteVector(buffer, buffer + length), PatternBytes(std::min<std::size_t>(20, size - sample), sample))
            << "after a jump to " << sample;
    }
}

// --- positioning -------------------------------------------------------

struct Step {
    std::uint32_t wanted;
    bool ok;
    std::uint32_t reached;  // written back (the wanted value when refused)
    std::uint32_t offset;   // position - dataOffset afterwards
};

struct PositionCase {
    const char* name;
    ByteVector file;
    bool canSetPosition;
    // Run in order on one handle. A refused step expects the offset its predecessor left, so
    // reordering the steps changes the expected values.
    std::vector<Step> steps;
};

// Only positions are tested, so the audio is zeros. The 12700 blocks used below are 26,009,600
// bytes, just enough for a wrapped position of 25,313,280 to land inside the audio instead of
// being hidden by the limit at its end.
ByteVector MsAdpcmStereo(std::uint32_t blocks) {
    return coretest::CompressedWave(coretest::CompressedFormat(0x0002, 2048, 2036, 2), blocks * 2036,
                                    ByteVector(std::size_t{blocks} * 2048, 0));
}

TEST_F(ReadTest, SetAndGetPosition) {
    // Positions round down to a block start: sample 1000 lies in the second block, so the call
    // reports 505 at byte 256, and 504 goes back to 0.
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    // No samples-per-block value is known for this tag, so sample numbers can't be turned into
    // bytes. Only 0 and numbers at or beyond the fact count are accepted.
    const ByteVector mp3 = coretest::Format(0x0055, 1);
    const std::vector<PositionCase> cases = {
        {"PCM 16-bit stereo, 1,000 samples",
         Pcm(2, 16, 4000),
         true,
         {{2500, true, 1000, 4000}, {0, true, 0, 0}, {999, true, 999, 3996}, {0xFFFFFFFF, true, 1000, 4000}}},
        {"PCM 16-bit mono with a partial last block", Pcm(1, 16, 1001), true, {{1000, true, 500, 1001}}},
        {"IMA ADPCM, 505 samples in 256-byte blocks",
         coretest::CompressedWave(ima, 1515, PatternBytes(768)),
         true,
         {{1000, true, 505, 256}, {504, true, 0, 0}, {1515, true, 1515, 768}, {0xFFFFFFFF, true, 1515, 768}}},
        {"samples-per-block field 0",
         coretest::CompressedWave(coretest::CompressedFormat(0x0011, 256, 0), 1000, PatternBytes(768)),
         true,
         {{1000, true, 0, 0}, {0xFFFFFFFF, true, 0, 0}}},
        {"unlisted tag: only the ends",
         coretest::CompressedWave(mp3, 10, PatternBytes(100)),
         false,
         {{0xFFFFFFFF, true, 10, 100}, {5, false, 5, 100}, {0, true, 0, 0}, {10, true, 10, 100}, {11, true, 10, 100}}},
        {"unlisted neighbour 0x0032",
         coretest::CompressedWave(coretest::CompressedFormat(0x0032, 256, 505), 10, PatternBytes(256)),
         false,
         {{5, false, 5, 0}, {0xFFFFFFFF, true, 10, 256}}},
        {"listed tag whose field lies beyond the block",
         coretest::CompressedWave(coretest::Format(0x0011, 256), 10, PatternBytes(256)),
         false,
         {{3, false, 3, 0}, {20, true, 10, 256}}},
        // 0xFFFFFFFF samples are more bytes than 32 bits hold: the position
        // goes to the end, not to a wrapped 25,313,280 inside the audio.
        {"huge sample number on MS ADPCM saturates",
         MsAdpcmStereo(12700),
         true,
         {{0xFFFFFFFF, true, 12700 * 2036, 12700 * 2048}, {2036 * 3 + 5, true, 2036 * 3, 3 * 2048}}},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t handle = Open(c.file);
        EXPECT_EQ(WaveCanSetPosition(handle), c.canSetPosition ? 1u : 0u);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.wanted);
            std::uint32_t sample = step.wanted;
            // The argument is both input and output: a successful call replaces it with the sample
            // reached. PCM asked for 2500 of 1000 samples reports 1000.
            EXPECT_EQ(WaveSetPosition(handle, &sample), step.ok ? 1u : 0u);
            EXPECT_EQ(sample, step.reached);
            EXPECT_EQ(Offset(handle), step.offset);
            std::uint32_t now = 0xA5A5;
            if (c.canSetPosition) {
                EXPECT_EQ(WaveGetPosition(handle, &now), 1u);
                EXPECT_EQ(now, step.reached);
            } else {
                // Refused even right after a successful jump to either end, and the marker value
                // must survive.
                EXPECT_EQ(WaveGetPosition(handle, &now), 0u);
                EXPECT_EQ(now, 0xA5A5u);
            }
        }
    }
}

TEST_F(ReadTest, ReadingMovesThePosition) {
    const std::uint32_t handle = Open(Pcm(2, 16, 400));
    std::uint8_t buffer[10];
    std::uint32_t length = sizeof buffer;
    ASSERT_EQ(WaveReadData(handle, buffer, &length), 1u);
    std::uint32_t sample = 0;
    ASSERT_EQ(WaveGetPosition(handle, &sample), 1u);
    // The 10 bytes asked for are cut to two whole blocks of 4, so the position is sample 2.
    EXPECT_EQ(sample, 2u);
}

}  // namespace
