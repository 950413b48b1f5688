// The committed file, byte for byte: what WaveFlush makes of files of many
// shapes, the recording road from a new file, how the audio is moved there,
// and what a failed commit leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "TempDir.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

ByteVector Display(std::uint32_t type, std::string_view text) {
    ByteVector body;
    AppendU32(body, type);
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

ByteVector Bytes(std::string_view text) { return ByteVector(text.begin(), text.end()); }

ByteVector U32(std::uint32_t value) {
    ByteVector out;
    AppendU32(out, value);
    return out;
}

struct LayoutCase {
    const char* name;
    std::function<ByteVector()> input;  // empty: a new file
    std::function<void(std::uint32_t)> edit;
    std::function<ByteVector()> expected;
};

class CommitLayoutTest : public testing::TestWithParam<LayoutCase> {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("take.wav");
};

TEST_P(CommitLayoutTest, FlushWritesTheCanonicalFile) {
    const LayoutCase& c = GetParam();
    if (c.input) WriteFileBytes(path_, c.input());
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    if (c.edit) c.edit(wave);
    ASSERT_EQ(WaveFlush(wave), 1u);
    const ByteVector expected = c.expected();
    const ByteVector actual = ReadFileBytes(path_);
    EXPECT_BYTES_EQ(actual, expected);
    EXPECT_EQ(ReadU32(actual, 4), actual.size() - 8) << "RIFF size";

    // A second commit of an unchanged record changes nothing.
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), expected);
}

const ByteVector kPcm16 = PcmFormat(1, 8000, 16);
const ByteVector kPcm8 = PcmFormat(1, 8000, 8);
const ByteVector kIma = ImaAdpcmFormat(1, 22050);
const ByteVector kMsAdpcm = MsAdpcmFormat(1, 22050);
// A tag without known blocks and one extra byte: the `fmt ` chunk is odd.
const ByteVector kOddExtra = FormatBytes(0x7777, 1, 8000, 16, 2, {0xAB});
// IMA ADPCM as many writers store it: 505 samples per block in bytes 18-19,
// but cbSize 0.
const ByteVector kImaCbSizeZero = [] {
    ByteVector format = FormatBytes(0x11, 1, 22'050, 4, 256, {0xF9, 0x01});
    format[16] = 0;
    return format;
}();
const ByteVector kAudio = PatternBytes(1'000);
const ByteVector kAudio512 = PatternBytes(512, 3);

void SetItems(std::uint32_t wave, const std::vector<InfoItem>& items) {
    for (const InfoItem& item : items)
        ASSERT_EQ(WaveSetListChunk(wave, item.id.c_str(), item.data.data(), static_cast<std::uint32_t>(item.data.size())),
                  1u);
}

void Record(std::uint32_t wave, const ByteVector& format, const ByteVector& audio, std::uint32_t durationMs) {
    ASSERT_EQ(SetFormat(wave, format), 1u);
    ASSERT_EQ(Write(wave, audio, durationMs), 1u);
}

const std::vector<InfoItem> kOddItems = {{"INAM", Bytes("abc")}, {"ICMT", Bytes("hello!")}, {"IART", Bytes("x")}};

INSTANTIATE_TEST_SUITE_P(
    Layouts, CommitLayoutTest,
    testing::Values(
        LayoutCase{"PcmAlreadyCanonical", [] { return PcmWave(1, 8000, 16, kAudio); }, nullptr,
                   [] { return CanonicalFile(kPcm16, 0, kAudio); }},
        // An odd data chunk stored without its pad byte gets one.
        LayoutCase{"PcmOddLengthGetsPadByte",
                   [] { return Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 8)), Chunk("data", PatternBytes(1'001)).NoPad()}); },
                   nullptr, [] { return CanonicalFile(kPcm8, 0, PatternBytes(1'001)); }},
        LayoutCase{"PcmOddItemsArePaddedInsideList", [] { return PcmWave(1, 8000, 16, kAudio); },
                   [](std::uint32_t wave) { SetItems(wave, kOddItems); },
                   [] { return CanonicalFile(kPcm16, 0, kAudio, kOddItems); }},
        // Display chunks go after the LIST wherever they were; the audio
        // moves down over the DISP chunk that stood in front of it.
        LayoutCase{"DisplayChunksFollowTheList",
                   [] {
                       return Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("DISP", Display(1, "hi")),
                                    List("INFO", {Text("INAM", "Name")}), Chunk("data", kAudio),
                                    Chunk("DISP", Display(8, "odd!!"))});
                   },
                   nullptr,
                   [] {
                       return CanonicalFile(kPcm16, 0, kAudio, {{"INAM", Bytes("Name")}},
                                            {Display(1, "hi"), Display(8, "odd!!")});
                   }},
        LayoutCase{"ImaAdpcmRecordingGetsFact", nullptr,
                   [](std::uint32_t wave) { Record(wave, kIma, kAudio512, 1'000); },
                   [] { return CanonicalFile(kIma, 22'050, kAudio512); }},
        LayoutCase{"MsAdpcmRecordingGetsFact", nullptr,
                   [](std::uint32_t wave) { Record(wave, kMsAdpcm, kAudio512, 50); },
                   [] { return CanonicalFile(kMsAdpcm, 1'102, kAudio512); }},
        LayoutCase{"OddFmtChunkIsPadded", nullptr, [](std::uint32_t wave) { Record(wave, kOddExtra, kAudio, 10); },
                   [] { return CanonicalFile(kOddExtra, 80, kAudio); }},
        // A zero count is not written: the audio moves down over the fact chunk.
        LayoutCase{"CompressedWithoutCountHasNoFact",
                   [] { return Riff({Chunk("fmt ", kIma), Chunk("fact", U32(0)), Chunk("data", kAudio512)}); }, nullptr,
                   [] { return CanonicalFile(kIma, 0, kAudio512); }},
        // An 18-byte PCM `fmt ` becomes 16 bytes: audio two bytes down.
        LayoutCase{"EighteenBytePcmFmtShrinks", [] { return Riff({Chunk("fmt ", kPcm16), Chunk("data", kAudio)}); },
                   nullptr, [] { return CanonicalFile(kPcm16, 0, kAudio); }},
        // Whatever follows the RIFF chunk is cut off; a second INFO list is
        // dropped, other programs' chunks after the audio follow the items.
        LayoutCase{"TrailingBytesAndSecondInfoListAreDropped",
                   [] {
                       return Concat({Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", kAudio),
                                            List("INFO", {Text("INAM", "Kept")}), Chunk("cue ", PatternBytes(28)),
                                            List("INFO", {Text("ICMT", "second list")})}),
                                      PatternBytes(333)});
                   },
                   nullptr,
                   [] {
                       return CanonicalFile(kPcm16, 0, kAudio, {{"INAM", Bytes("Kept")}}, {}, {},
                                            {Chunk("cue ", PatternBytes(28))});
                   }},
        // Padding before the audio is overwritten by the audio moving down;
        // the chunk beside it stays in front of the audio.
        LayoutCase{"PaddingBeforeDataIsDroppedOtherChunksKept",
                   [] {
                       return Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("bext", PatternBytes(100)),
                                    Chunk("junk", PatternBytes(7)), Chunk("JUNK", {}), Chunk("data", kAudio),
                                    Chunk("PAD ", PatternBytes(3)), Chunk("FLLR", PatternBytes(4))});
                   },
                   nullptr, [] { return CanonicalFile(kPcm16, 0, kAudio, {}, {}, {Chunk("bext", PatternBytes(100))}); }},
        // Chunks that stood before `fmt ` go after it; an adtl list before the
        // INFO list goes after it; odd sizes keep their pad bytes.
        LayoutCase{"KeptChunksInFileOrderAroundTheCanonicalChunks",
                   [] {
                       return Riff({Chunk("bext", PatternBytes(602, 1)), Chunk("fmt ", PcmFmtBody(1, 8000, 16)),
                                    Chunk("iXML", PatternBytes(33, 2)), Chunk("data", kAudio),
                                    List("adtl", {Chunk("labl", {1, 0, 0, 0, 'a', 0}), Chunk("note", {2, 0, 0, 0, 'n'})}),
                                    Chunk("DISP", Display(1, "hi")), List("INFO", {Text("INAM", "Name")}),
                                    Chunk("Zz9 ", PatternBytes(5, 3)), Chunk("cue ", PatternBytes(28, 4)),
                                    Chunk("acid", PatternBytes(24, 5))});
                   },
                   nullptr,
                   [] {
                       return CanonicalFile(
                           kPcm16, 0, kAudio, {{"INAM", Bytes("Name")}}, {Display(1, "hi")},
                           {Chunk("bext", PatternBytes(602, 1)), Chunk("iXML", PatternBytes(33, 2))},
                           {List("adtl", {Chunk("labl", {1, 0, 0, 0, 'a', 0}), Chunk("note", {2, 0, 0, 0, 'n'})}),
                            Chunk("Zz9 ", PatternBytes(5, 3)), Chunk("cue ", PatternBytes(28, 4)),
                            Chunk("acid", PatternBytes(24, 5))});
                   }},
        // An 18-byte PCM `fmt ` written back as 16 moves the audio and the
        // kept chunks down; a compressed format adds a fact and moves them up.
        LayoutCase{"KeptChunksFollowTheAudioDown",
                   [] {
                       return Riff({Chunk("fmt ", kPcm16), Chunk("bext", PatternBytes(11)), Chunk("data", kAudio),
                                    Chunk("smpl", PatternBytes(60))});
                   },
                   nullptr,
                   [] {
                       return CanonicalFile(kPcm16, 0, kAudio, {}, {}, {Chunk("bext", PatternBytes(11))},
                                            {Chunk("smpl", PatternBytes(60))});
                   }},
        LayoutCase{"KeptChunksFollowTheAudioUp",
                   [] {
                       return Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("bext", PatternBytes(11)),
                                    Chunk("data", kAudio512), Chunk("smpl", PatternBytes(60))});
                   },
                   [](std::uint32_t wave) {
                       ASSERT_EQ(SetFormat(wave, kIma), 1u);
                       ASSERT_EQ(WaveSetListChunk(wave, "ICMT", "grown", 5), 1u);
                       std::uint32_t end = 0xFFFFFFFF;
                       ASSERT_EQ(WaveSetPosition(wave, &end), 1u);
                       ASSERT_EQ(Write(wave, kAudio512, 1'000), 1u);
                   },
                   [] {
                       return CanonicalFile(kIma, 22'050, Concat({kAudio512, kAudio512}), {{"ICMT", Bytes("grown")}},
                                            {}, {Chunk("bext", PatternBytes(11))}, {Chunk("smpl", PatternBytes(60))});
                   }},
        // Many writers keep IMA ADPCM's samples per block behind cbSize 0:
        // the commit keeps those two bytes, so the file still seeks.
        LayoutCase{"ImaSamplesPerBlockBehindCbSizeZeroIsKept",
                   [] {
                       return Riff({Chunk("fmt ", kImaCbSizeZero), Chunk("fact", U32(1'010)), Chunk("data", kAudio512)});
                   },
                   nullptr,
                   [] {
                       return Riff({Chunk("fmt ", kImaCbSizeZero), Chunk("fact", U32(1'010)), Chunk("data", kAudio512)});
                   }},
        LayoutCase{"ChunkBeforeRiffIsDropped",
                   [] { return Concat({Chunk("junk", PatternBytes(20)).Bytes(), PcmWave(1, 8000, 16, kAudio)}); },
                   nullptr, [] { return CanonicalFile(kPcm16, 0, kAudio); }},
        // A larger header moves the audio up.
        LayoutCase{"NewFormatMovesAudioUp", [] { return PcmWave(1, 8000, 16, kAudio); },
                   [](std::uint32_t wave) { ASSERT_EQ(SetFormat(wave, kMsAdpcm), 1u); },
                   [] { return CanonicalFile(kMsAdpcm, 0, kAudio); }},
        LayoutCase{"EmptyAudioWithItems", nullptr,
                   [](std::uint32_t wave) {
                       ASSERT_EQ(SetFormat(wave, kPcm16), 1u);
                       SetItems(wave, kOddItems);
                   },
                   [] { return CanonicalFile(kPcm16, 0, {}, kOddItems); }}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The header sizes the layouts above rest on, spelled out.
TEST(CommitHeaderSize, CanonicalHeaderSizes) {
    EXPECT_EQ(CanonicalHeaderSize(kPcm16, 0), 44u);
    EXPECT_EQ(CanonicalHeaderSize(kIma, 1), 60u);
    EXPECT_EQ(CanonicalHeaderSize(kMsAdpcm, 1), 90u);
    EXPECT_EQ(CanonicalHeaderSize(kIma, 0), 48u);
    EXPECT_EQ(CanonicalHeaderSize(kOddExtra, 1), 60u);

    const ByteVector withItems = CanonicalFile(kPcm16, 0, kAudio, kOddItems);
    // LIST size: "INFO" + (8 + 3 + pad) + (8 + 6) + (8 + 1 + pad).
    EXPECT_EQ(ReadU32(withItems, 44 + 1'000 + 4), 4u + 12 + 14 + 10);
    EXPECT_EQ(CanonicalFile(kPcm8, 0, PatternBytes(1'001)).size(), 1'046u);
}

class CommitTest : public testing::Test {
protected:
    TempDir dir_;
    std::string path_ = dir_.File("take.wav");
    FaultyFileSystem fileSystem_;
};

// The recording road: audio first lands at offset 0 of the new file, the
// first commit moves it behind the header and sets the position to its start.
TEST_F(CommitTest, RecordingRoad) {
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetFormat(wave, kPcm16), 1u);
    ASSERT_EQ(Write(wave, kAudio), 1u);
    EXPECT_EQ(DataLength(wave), 1'000u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), kAudio);

    ASSERT_EQ(WaveFlush(wave), 1u);
    const ByteVector file = ReadFileBytes(path_);
    EXPECT_EQ(file.size(), 1'044u);
    EXPECT_BYTES_EQ(file, CanonicalFile(kPcm16, 0, kAudio));

    // The position is the first audio byte (offset 44): reading starts there
    // and writing without positioning overwrites the start of the audio.
    ByteVector head(10);
    std::uint32_t length = 10;
    ASSERT_EQ(WaveReadData(wave, head.data(), &length), 1u);
    EXPECT_EQ(head, ByteVector(kAudio.begin(), kAudio.begin() + 10));
    std::uint32_t sample = 0;
    ASSERT_EQ(WaveSetPosition(wave, &sample), 1u);
    ASSERT_EQ(Write(wave, {0xEE, 0xEE}), 1u);
    ASSERT_EQ(WaveFlush(wave), 1u);
    ByteVector changed = kAudio;
    changed[0] = changed[1] = 0xEE;
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, changed));
}

// A first commit of 3,000,000 bytes moves them up 44 bytes in three pieces
// from the end, after making room for them, and syncs once at the end.
TEST_F(CommitTest, LargeFirstCommitMovesInThreePiecesFromTheEnd) {
    const ByteVector audio = PatternBytes(3'000'000, 11);
    const ByteVector format = PcmFormat(2, 44'100, 16);
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetFormat(wave, format), 1u);
    ASSERT_EQ(Write(wave, audio), 1u);
    fileSystem_.events.clear();

    ASSERT_EQ(WaveFlush(wave), 1u);
    const std::vector<IoEvent> expected = {
        {IoKind::Read, 1'951'425, 1'048'575}, {IoKind::Write, 1'951'469, 1'048'575},
        {IoKind::Read, 902'850, 1'048'575},   {IoKind::Write, 902'894, 1'048'575},
        {IoKind::Read, 0, 902'850},           {IoKind::Write, 44, 902'850}};
    EXPECT_EQ(fileSystem_.LargeTransfers(), expected) << Describe(fileSystem_.events);
    ASSERT_FALSE(fileSystem_.events.empty());
    EXPECT_EQ(fileSystem_.events.front(), (IoEvent{IoKind::Reserve, 3'000'044, 0})) << Describe(fileSystem_.events);
    EXPECT_EQ(fileSystem_.Count(IoKind::Sync), 1);
    EXPECT_EQ(fileSystem_.events.back().kind, IoKind::Sync) << Describe(fileSystem_.events);

    const ByteVector file = ReadFileBytes(path_);
    EXPECT_EQ(file.size(), 3'000'044u);
    EXPECT_BYTES_EQ(file, CanonicalFile(format, 0, audio));
}

// Every successful commit ends with one sync; a refused one touches nothing.
TEST_F(CommitTest, EachSuccessfulCommitSyncsOnce) {
    WriteFileBytes(path_, PcmWave(1, 8000, 16, kAudio));
    ScopedFileSystem scoped(fileSystem_);
    {
        WaveHandle wave(path_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        for (auto commit : {WaveFlush, WaveReset, WaveFlush}) {
            fileSystem_.events.clear();
            ASSERT_EQ(commit(wave), 1u);
            EXPECT_EQ(fileSystem_.Count(IoKind::Sync), 1);
            EXPECT_EQ(fileSystem_.events.back().kind, IoKind::Sync) << Describe(fileSystem_.events);
        }
    }
    WaveHandle reader(path_, WAVE_OPEN_READ);
    ASSERT_NE(reader, 0u);
    fileSystem_.events.clear();
    EXPECT_EQ(WaveFlush(reader), 0u);
    EXPECT_TRUE(fileSystem_.events.empty()) << Describe(fileSystem_.events);
}

// No room for the moved audio: the commit fails before any audio byte has
// moved, and succeeds once there is room.
TEST_F(CommitTest, NoRoomToMoveUpFailsBeforeMovingAnything) {
    const ByteVector original = PcmWave(1, 8000, 16, kAudio);
    WriteFileBytes(path_, original);
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(SetFormat(wave, kIma), 1u);  // header 44 -> 48
    fileSystem_.faults.fail = [](const IoEvent& event) { return event.kind == IoKind::Reserve; };
    fileSystem_.events.clear();

    EXPECT_EQ(WaveFlush(wave), 0u);
    EXPECT_EQ(fileSystem_.Count(IoKind::Write), 0) << Describe(fileSystem_.events);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), original);
    EXPECT_EQ(DataLength(wave), 1'000u);

    fileSystem_.faults.fail = nullptr;
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kIma, 0, kAudio));
}

// The audio moved but the header could not be written: the record knows
// where the audio now is, so the next commit completes the job without
// moving it again.
TEST_F(CommitTest, HeaderFailureAfterMoveIsCompletedByTheNextCommit) {
    WriteFileBytes(path_, Riff({Chunk("fmt ", kPcm16), Chunk("junk", PatternBytes(30)), Chunk("data", kAudio)}));
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    bool failed = false;
    fileSystem_.faults.fail = [&](const IoEvent& event) {
        if (event.kind != IoKind::Write || event.offset != 0 || failed) return false;
        return failed = true;
    };
    EXPECT_EQ(WaveFlush(wave), 0u);
    ASSERT_TRUE(failed);

    fileSystem_.faults.fail = nullptr;
    fileSystem_.events.clear();
    ASSERT_EQ(WaveFlush(wave), 1u);
    for (const IoEvent& event : fileSystem_.Of(IoKind::Write))
        EXPECT_LT(event.size, kAudio.size()) << "audio moved again: " << Describe(fileSystem_.events);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, kAudio));
}

TEST_F(CommitTest, FailedTruncationFailsTheCommit) {
    WriteFileBytes(path_, Concat({PcmWave(1, 8000, 16, kAudio), PatternBytes(100)}));
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    fileSystem_.faults.fail = [](const IoEvent& event) { return event.kind == IoKind::Truncate; };
    EXPECT_EQ(WaveFlush(wave), 0u);
    fileSystem_.faults.fail = nullptr;
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), CanonicalFile(kPcm16, 0, kAudio));
}

// WaveReset drops the audio, not other programs' chunks; a save under a new
// name copies them, and the copy's next commit keeps them too.
TEST_F(CommitTest, ResetAndSaveUnderANewNameKeepOtherProgramsChunks) {
    const Chunk bext("bext", PatternBytes(602, 1)), smpl("smpl", PatternBytes(61, 2));
    WriteFileBytes(path_, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), bext, Chunk("data", kAudio), smpl,
                                List("INFO", {Text("INAM", "Name")})}));
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveReset(wave), 1u);
    const ByteVector reset = CanonicalFile(kPcm16, 0, {}, {{"INAM", Bytes("Name")}}, {}, {bext}, {smpl});
    EXPECT_BYTES_EQ(ReadFileBytes(path_), reset);

    const std::string copy = dir_.File("copy.wav");
    ASSERT_EQ(WaveSetFilename(wave, copy.c_str()), 1u);
    ASSERT_EQ(Write(wave, kAudio512), 1u);
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(copy), CanonicalFile(kPcm16, 0, kAudio512, {{"INAM", Bytes("Name")}}, {}, {bext}, {smpl}));
    EXPECT_BYTES_EQ(ReadFileBytes(path_), reset);
}

TEST_F(CommitTest, NoFormatCommitsNothing) {
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    EXPECT_EQ(WaveFlush(wave), 0u);
    EXPECT_EQ(WaveReset(wave), 0u);
    EXPECT_TRUE(ReadFileBytes(path_).empty());
}

}  // namespace
}  // namespace wavetest
