// Writing audio (rounding, overwriting, extending, sample counts of
// compressed formats, the limits of 32-bit sizes, failed transfers),
// flushing and resetting.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

ByteVector U32(std::uint32_t value) {
    ByteVector out;
    AppendU32(out, value);
    return out;
}

std::uint32_t Position(std::uint32_t wave) {
    std::uint32_t sample = 0xDEADBEEF;
    return WaveGetPosition(wave, &sample) ? sample : 0xDEADBEEF;
}

std::uint32_t SetPosition(std::uint32_t wave, std::uint32_t sample) {
    return WaveSetPosition(wave, &sample) ? sample : 0xDEADBEEF;
}

ByteVector WithoutBlockAlign(ByteVector format) {
    format[12] = format[13] = 0;
    return format;
}

const ByteVector kPcm16 = PcmFormat(1, 8000, 16);
const ByteVector kIma = ImaAdpcmFormat(1, 22'050);
const ByteVector kGsm = Gsm610Format();
const ByteVector kAudio = PatternBytes(1'000);

class WriteTest : public testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("take.wav");
    FaultyFileSystem fileSystem_;
};

struct RoundingCase {
    const char* name;
    ByteVector format;
    std::uint32_t offered;
    std::uint32_t durationMs;
    std::uint32_t written;
    std::uint32_t sampleCount;  // as WaveGetSampleCount reports it afterwards
};

class WriteRoundingTest : public WriteTest, public testing::WithParamInterface<RoundingCase> {};

// The offered length is cut to whole blocks, and exactly that many bytes
// reach the file (a new file: from offset 0).
TEST_P(WriteRoundingTest, WritesWholeBlocksOnly) {
    const RoundingCase& c = GetParam();
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetFormat(wave, c.format), 1u);
    const ByteVector audio = PatternBytes(c.offered);
    std::uint32_t length = 0;
    ASSERT_EQ(Write(wave, audio, c.durationMs, &length), 1u);
    EXPECT_EQ(length, c.written);
    EXPECT_EQ(DataLength(wave), c.written);
    EXPECT_EQ(SampleCount(wave), c.sampleCount);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), ByteVector(audio.begin(), audio.begin() + c.written));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteRoundingTest,
    testing::Values(RoundingCase{"Pcm16Mono", kPcm16, 1'001, 0, 1'000, 500},
                    RoundingCase{"Pcm16Stereo", PcmFormat(2, 8000, 16), 10, 0, 8, 2},
                    RoundingCase{"Pcm8", PcmFormat(1, 8000, 8), 7, 0, 7, 7},
                    // No block size: nothing to round to.
                    RoundingCase{"NoBlockAlign", WithoutBlockAlign(kPcm16), 7, 0, 7, 0},
                    RoundingCase{"Gsm", kGsm, 100, 40, 65, 320},
                    // Nothing left after rounding: no bytes, but the samples count.
                    RoundingCase{"RoundsToNothing", kIma, 255, 100, 0, 2'205},
                    // 44,100 x 100,000 ms does not fit 32 bits; the count must not wrap.
                    RoundingCase{"LongDurationDoesNotWrap", ImaAdpcmFormat(1, 44'100), 256, 100'000, 256, 4'410'000}),
    [](const testing::TestParamInfo<RoundingCase>& info) { return std::string(info.param.name); });

TEST_F(WriteTest, OverwriteKeepsTheLengthAndWritingPastTheEndExtendsIt) {
    WriteFileBytes(path_, PcmWave(1, 8000, 16, kAudio));
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ByteVector expected = kAudio;

    ASSERT_EQ(SetPosition(wave, 200), 200u);  // byte 400
    const ByteVector middle(100, 0xA1);
    ASSERT_EQ(Write(wave, middle), 1u);
    std::copy(middle.begin(), middle.end(), expected.begin() + 400);
    EXPECT_EQ(DataLength(wave), 1'000u);
    EXPECT_EQ(Position(wave), 250u);

    ASSERT_EQ(SetPosition(wave, 475), 475u);  // byte 950: 50 over, 50 past the end
    const ByteVector across(100, 0xB2);
    ASSERT_EQ(Write(wave, across), 1u);
    expected.resize(950);
    expected.insert(expected.end(), across.begin(), across.end());
    EXPECT_EQ(DataLength(wave), 1'050u);

    ASSERT_EQ(SetPosition(wave, 0xFFFFFFFF), 525u);  // the end
    const ByteVector tail(10, 0xC3);
    ASSERT_EQ(Write(wave, tail), 1u);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(DataLength(wave), 1'060u);
    EXPECT_EQ(SampleCount(wave), 530u);

    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, expected));
}

// GSM 6.10: 65-byte blocks of 320 samples. A new block adds its duration's
// samples; an overwritten block adds them and takes its own away.
TEST_F(WriteTest, CompressedSampleCountFollowsDurationAndOverwrites) {
    const ByteVector twoBlocks = PatternBytes(130);
    WriteFileBytes(path_, Riff({Chunk("fmt ", kGsm), Chunk("fact", U32(640)), Chunk("data", twoBlocks)}));
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SampleCount(wave), 640u);

    ASSERT_EQ(SetPosition(wave, 0xFFFFFFFF), 640u);
    const ByteVector appended(65, 0x5A);
    ASSERT_EQ(Write(wave, appended, 40), 1u);
    EXPECT_EQ(SampleCount(wave), 960u);

    ASSERT_EQ(SetPosition(wave, 320), 320u);  // the second block
    const ByteVector replaced(65, 0x6B);
    ASSERT_EQ(Write(wave, replaced, 40), 1u);
    EXPECT_EQ(SampleCount(wave), 960u);
    EXPECT_EQ(DataLength(wave), 195u);

    ASSERT_EQ(WaveFlush(wave), 1u);
    ByteVector audio(twoBlocks.begin(), twoBlocks.begin() + 65);
    audio.insert(audio.end(), replaced.begin(), replaced.end());
    audio.insert(audio.end(), appended.begin(), appended.end());
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kGsm, 960, audio));
}

// Refused writes change neither the file nor the record.
TEST_F(WriteTest, RefusedWritesTouchNothing) {
    const ByteVector original = Riff({Chunk("fmt ", kIma), Chunk("fact", U32(505)), Chunk("data", PatternBytes(256))});
    WriteFileBytes(path_, original);
    {
        WaveHandle wave(path_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        EXPECT_EQ(Write(wave, PatternBytes(256), 0), 0u) << "compressed audio needs a duration";
        EXPECT_EQ(DataLength(wave), 256u);
        EXPECT_EQ(SampleCount(wave), 505u);
    }
    {
        WaveHandle reader(path_, WAVE_OPEN_READ);
        ASSERT_NE(reader, 0u);
        EXPECT_EQ(Write(reader, PatternBytes(256), 100), 0u) << "read-only handle";
        EXPECT_EQ(DataLength(reader), 256u);
        EXPECT_EQ(SampleCount(reader), 505u);
    }
    EXPECT_BYTES_EQ(ReadFileBytes(path_), original);

    WaveHandle fresh(dir_.File("new.wav"), WAVE_OPEN_READWRITE);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(Write(fresh, kAudio), 0u) << "no format yet";
    EXPECT_EQ(std::filesystem::file_size(dir_.File("new.wav")), 0u);
    // PCM ignores the duration, 0 included.
    ASSERT_EQ(SetFormat(fresh, kPcm16), 1u);
    EXPECT_EQ(Write(fresh, kAudio, 0), 1u);
}

struct LimitCase {
    const char* name;
    std::uint32_t length;
    bool withItem;
};

class WriteLimitTest : public WriteTest, public testing::WithParamInterface<LimitCase> {};

// A file of almost 4 GiB of audio (its size faked by the file system): a
// write that would carry the committed file past what a 32-bit RIFF size
// describes is refused before a byte is written, counting the pad byte and
// the LIST behind the audio.
TEST_P(WriteLimitTest, WritePastTheRiffLimitIsRefused) {
    const LimitCase& c = GetParam();
    const ByteVector original =
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 8)), Chunk("data", PatternBytes(100)).StatedSize(0xFFFFFF00)});
    WriteFileBytes(path_, original);
    ScopedFileSystem scoped(fileSystem_);
    fileSystem_.faults.reportedSize = 44 + std::uint64_t{0xFFFFFF00};
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    if (c.withItem) {
        ASSERT_EQ(WaveSetListChunk(wave, "INAM", "12345678", 8), 1u);
    }
    ASSERT_EQ(SetPosition(wave, 0xFFFFFFFF), 0xFFFFFF00u);

    // The audio would end at 44 + 0xFFFFFF00 + length.
    EXPECT_EQ(Write(wave, PatternBytes(c.length)), 0u);
    EXPECT_EQ(DataLength(wave), 0xFFFFFF00u);
    EXPECT_EQ(Position(wave), 0xFFFFFF00u);
    EXPECT_EQ(std::filesystem::file_size(path_), original.size());

    // Overwriting inside the audio does not grow it and is fine.
    ASSERT_EQ(SetPosition(wave, 0), 0u);
    EXPECT_EQ(Write(wave, PatternBytes(50, 9)), 1u);
    EXPECT_EQ(DataLength(wave), 0xFFFFFF00u);
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteLimitTest,
                         testing::Values(LimitCase{"FarPast", 1'000, false},
                                         // 211 bytes fit the audio end but not its pad byte.
                                         LimitCase{"PadByteCrossesTheLimit", 211, false},
                                         LimitCase{"OneOver", 212, false},
                                         LimitCase{"ListCrossesTheLimit", 200, true}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Items added to a file that is already close to 4 GiB would carry the
// committed file past the limit: the commit is refused and writes nothing.
TEST_F(WriteTest, CommitPastTheRiffLimitIsRefused) {
    const ByteVector original =
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 8)), Chunk("data", PatternBytes(100)).StatedSize(0xFFFFFF00)});
    WriteFileBytes(path_, original);
    ScopedFileSystem scoped(fileSystem_);
    fileSystem_.faults.reportedSize = 44 + std::uint64_t{0xFFFFFF00};
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    const ByteVector comment(300, 'c');
    ASSERT_EQ(WaveSetListChunk(wave, "ICMT", comment.data(), 300), 1u);
    fileSystem_.events.clear();
    EXPECT_EQ(WaveFlush(wave), 0u);
    EXPECT_EQ(fileSystem_.Count(IoKind::Write), 0) << Describe(fileSystem_.events);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), original);
}

// A compressed file without a sample count has no `fact` chunk; the first
// write gives it a count, and with it the 12 bytes of a `fact` chunk. A
// write that fits the limit only without them is refused too, or every later
// commit would fail.
TEST_F(WriteTest, WriteThatAddsAFactChunkPastTheRiffLimitIsRefused) {
    // MPEG layer 3 with 2 extra bytes (a 20-byte fmt): the audio starts at 48
    // without `fact`, and 0xFFFFFFFF positions at its end.
    const std::uint32_t statedLength = 0xFFFFFFFEu - 48 - 256;
    const ByteVector original = Riff({Chunk("fmt ", FormatBytes(0x0055, 1, 8000, 0, 256, {0, 0})),
                                      Chunk("data", PatternBytes(100)).StatedSize(statedLength)});
    WriteFileBytes(path_, original);
    ScopedFileSystem scoped(fileSystem_);
    fileSystem_.faults.reportedSize = 48 + std::uint64_t{statedLength};
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SampleCount(wave), 0u);
    ASSERT_EQ(SetPosition(wave, 0xFFFFFFFF), 0u);

    // 48 + audio + 256 is 0xFFFFFFFE, but 60 + audio + 256 is past the limit.
    EXPECT_EQ(Write(wave, PatternBytes(256), 32), 0u);
    EXPECT_EQ(DataLength(wave), statedLength);
    EXPECT_EQ(SampleCount(wave), 0u);
    EXPECT_EQ(std::filesystem::file_size(path_), original.size());
}

// Short transfers are continued until every byte is in the file.
TEST_F(WriteTest, ShortTransfersAreContinued) {
    ScopedFileSystem scoped(fileSystem_);
    fileSystem_.faults.maxWriteSlice = 7;
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetFormat(wave, kPcm16), 1u);
    ASSERT_EQ(Write(wave, kAudio), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), kAudio);
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, kAudio));
}

// A write that cannot complete fails and leaves the record as it was, even
// though part of it reached the file.
TEST_F(WriteTest, IncompleteWriteFailsAndLeavesTheRecord) {
    WriteFileBytes(path_, PcmWave(1, 8000, 16, kAudio));
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetPosition(wave, 0xFFFFFFFF), 500u);
    fileSystem_.faults.maxWriteSlice = 100;
    int writes = 0;
    fileSystem_.faults.fail = [&](const IoEvent& event) { return event.kind == IoKind::Write && ++writes == 3; };

    std::uint32_t length = 0;
    EXPECT_EQ(Write(wave, PatternBytes(501), 0, &length), 0u);
    EXPECT_EQ(length, 500u) << "the rounded request";
    EXPECT_EQ(DataLength(wave), 1'000u);
    EXPECT_EQ(Position(wave), 500u);

    fileSystem_.faults = {};
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, kAudio));
}

TEST_F(WriteTest, FlushOnReadOnlyHandleLeavesTheFile) {
    // Not canonical (18-byte fmt, trailing junk): a commit would change it.
    const ByteVector original = Concat({Riff({Chunk("fmt ", kPcm16), Chunk("data", kAudio)}), PatternBytes(10)});
    WriteFileBytes(path_, original);
    WaveHandle reader(path_, WAVE_OPEN_READ);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(WaveFlush(reader), 0u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), original);
}

// Reset empties the audio and commits; everything else stays.
TEST_F(WriteTest, ResetKeepsFormatItemsDisplaysAndSampleCount) {
    ByteVector display;
    AppendU32(display, 1);
    display.push_back('t');
    WriteFileBytes(path_, Riff({Chunk("fmt ", kIma), Chunk("fact", U32(1'010)), Chunk("data", PatternBytes(512)),
                                List("INFO", {Text("INAM", "Name")}), Chunk("DISP", display)}));
    const std::vector<InfoItem> items = {{"INAM", ByteVector{'N', 'a', 'm', 'e'}}};
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);

    ASSERT_EQ(WaveReset(wave), 1u);
    EXPECT_EQ(DataLength(wave), 0u);
    EXPECT_EQ(SampleCount(wave), 1'010u);
    EXPECT_EQ(Position(wave), 0u);
    ByteVector format(kIma.size());
    ASSERT_EQ(WaveGetFormat(wave, format.data(), static_cast<std::uint32_t>(format.size())), 1u);
    EXPECT_EQ(format, kIma);
    EXPECT_EQ(WaveGetListChunkSize(wave, "INAM"), 4u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kIma, 1'010, {}, items, {display}));

    // New audio starts where the old began.
    const ByteVector block(256, 0x77);
    ASSERT_EQ(Write(wave, block, 10), 1u);
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kIma, 1'010 + 220, block, items, {display}));
}

// A read-only handle must not forget audio that is still in its file.
TEST_F(WriteTest, ResetOnReadOnlyHandleChangesNothing) {
    const ByteVector original = Riff({Chunk("fmt ", kPcm16), Chunk("data", kAudio)});
    WriteFileBytes(path_, original);
    WaveHandle reader(path_, WAVE_OPEN_READ);
    ASSERT_NE(reader, 0u);
    ASSERT_EQ(SetPosition(reader, 100), 100u);
    EXPECT_EQ(WaveReset(reader), 0u);
    EXPECT_EQ(DataLength(reader), 1'000u);
    EXPECT_EQ(Position(reader), 100u);
    EXPECT_EQ(ReadAllAudio(reader), kAudio);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), original);
}

// Audio appended in small writes over many small chunks of other programs
// behind it: they are taken into memory once, not read, copied and walked
// again at every write (which made such a run take time quadratic in the
// number of chunks), and the commit writes every one back after the audio.
TEST_F(WriteTest, AppendingOverManyChunksBehindTheAudioTakesThemInOnce) {
    std::vector<Chunk> behind;
    ByteVector file = Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", kAudio)});
    for (std::uint32_t i = 0; i < 2'000; ++i) {
        behind.emplace_back("tiny", PatternBytes(1 + i % 3, i));
        const ByteVector bytes = behind.back().Bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    const ByteVector riffSize = U32(static_cast<std::uint32_t>(file.size() - 8));
    std::copy(riffSize.begin(), riffSize.end(), file.begin() + 4);
    WriteFileBytes(path_, file);

    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    SetPosition(wave, 0xFFFFFFFF);
    const ByteVector appended = PatternBytes((file.size() / 16 + 1) * 16, 9);  // past every chunk
    TestAllocator allocator;
    allocator.Install();
    for (std::size_t at = 0; at < appended.size(); at += 16)
        ASSERT_EQ(Write(wave, ByteVector(appended.begin() + static_cast<long>(at), appended.begin() + static_cast<long>(at + 16))), 1u);
    allocator.Uninstall();
    EXPECT_LE(allocator.Allocations(), 1u) << "the chunks behind the audio were taken in piece by piece";

    ASSERT_EQ(WaveFlush(wave), 1u);
    wave.Close();
    ByteVector audio = kAudio;
    audio.insert(audio.end(), appended.begin(), appended.end());
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, audio, {}, {}, {}, behind));
}

}  // namespace
}  // namespace wavetest
