// Moving audio inside a file: the bytes that arrive, the order and size of
// the pieces (seen through a logging file), the buffer halving when memory is
// short, and the failures that stop a move.
#include <gtest/gtest.h>

#include <algorithm>

#include "TempDir.h"
#include "Wave/Internal/DataMover.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

using wave::MoveFileData;

struct Piece {
    std::uint64_t readAt;
    std::uint64_t writeAt;
    std::uint64_t size;
};

class MoverTest : public testing::Test {
protected:
    // A file of `size` known bytes, opened through the wrapping file system.
    void MakeFile(std::size_t size) {
        before_ = PatternBytes(size, 7);
        WriteFileBytes(path_, before_);
        std::uint32_t error = 0;
        file_ = fileSystem_.Wrap(wave::platform::NativeFileSystem().Open(path_.c_str(),
                                                                        wave::platform::Access::ReadWrite, error));
        ASSERT_TRUE(file_) << error;
    }

    bool Move(std::uint32_t target, std::uint32_t source, std::uint32_t length) {
        return MoveFileData(*file_, target, source, length);
    }

    // What the file must hold after a complete move: the source bytes at the
    // target, every other byte as it was.
    ByteVector Moved(std::uint32_t target, std::uint32_t source, std::uint32_t length) const {
        ByteVector expected = before_;
        if (expected.size() < std::size_t{target} + length) expected.resize(std::size_t{target} + length);
        std::copy(before_.begin() + source, before_.begin() + source + length, expected.begin() + target);
        return expected;
    }

    // The pieces as (read, write) pairs of the log.
    std::vector<Piece> Pieces() const {
        std::vector<Piece> pieces;
        const std::vector<IoEvent>& events = fileSystem_.events;
        for (std::size_t i = 0; i + 1 < events.size(); i += 2) {
            EXPECT_EQ(events[i].kind, IoKind::Read) << Describe(events);
            EXPECT_EQ(events[i + 1].kind, IoKind::Write) << Describe(events);
            EXPECT_EQ(events[i].size, events[i + 1].size) << Describe(events);
            pieces.push_back({events[i].offset, events[i + 1].offset, events[i].size});
        }
        EXPECT_EQ(events.size() % 2, 0u) << Describe(events);
        return pieces;
    }

    void ExpectPieces(const std::vector<Piece>& expected) const {
        const std::vector<Piece> actual = Pieces();
        ASSERT_EQ(actual.size(), expected.size()) << Describe(fileSystem_.events);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(actual[i].readAt, expected[i].readAt) << "piece " << i;
            EXPECT_EQ(actual[i].writeAt, expected[i].writeAt) << "piece " << i;
            EXPECT_EQ(actual[i].size, expected[i].size) << "piece " << i;
        }
    }

    TempDir dir_;
    std::string path_ = dir_.File("move.bin");
    FaultyFileSystem fileSystem_;
    wave::Owned<wave::platform::File> file_;
    ByteVector before_;
};

struct MoveCase {
    const char* name;
    std::uint32_t length;
    std::uint32_t source;
    std::uint32_t target;
    std::vector<Piece> pieces;  // empty: only the bytes are checked
};

class MovePlanTest : public MoverTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MovePlanTest, TargetHoldsTheSourceBytesAndTheRestStays) {
    const MoveCase& c = GetParam();
    // Moving up, the file ends right after the source range, so the move
    // also has to grow it; moving down, bytes follow the range.
    MakeFile(c.target > c.source ? std::size_t{c.source} + c.length : std::size_t{c.source} + c.length + 1'000);

    ASSERT_TRUE(Move(c.target, c.source, c.length));

    EXPECT_BYTES_EQ(ReadFileBytes(path_), Moved(c.target, c.source, c.length));
    if (!c.pieces.empty()) ExpectPieces(c.pieces);
    for (const Piece& piece : Pieces()) EXPECT_LE(piece.size, wave::kMovePieceSize);
}

constexpr std::uint32_t kPiece = 0xFFFFF;

INSTANTIATE_TEST_SUITE_P(
    Moves, MovePlanTest,
    testing::Values(
        // 2,500,000 bytes two down: front to back.
        MoveCase{"WorkedExampleDown", 2'500'000, 46, 44,
                 {{46, 44, kPiece}, {46 + kPiece, 44 + kPiece, kPiece}, {46 + 2 * kPiece, 44 + 2 * kPiece, 402'850}}},
        // 2,500,000 bytes fourteen up: back to front.
        MoveCase{"WorkedExampleUp", 2'500'000, 44, 58,
                 {{44 + 2'500'000 - kPiece, 58 + 2'500'000 - kPiece, kPiece},
                  {44 + 402'850, 58 + 402'850, kPiece},
                  {44, 58, 402'850}}},
        MoveCase{"ThreeMegabytesUp14", 3'000'000, 1'000, 1'014, {}},
        MoveCase{"ThreeMegabytesDown14", 3'000'000, 1'014, 1'000, {}},
        MoveCase{"OnePieceExactlyDown", kPiece, 100, 86, {{100, 86, kPiece}}},
        MoveCase{"OnePieceExactlyUp", kPiece, 86, 100, {{86, 100, kPiece}}},
        MoveCase{"OneByteOverDown", kPiece + 1, 100, 86, {{100, 86, kPiece}, {100 + kPiece, 86 + kPiece, 1}}},
        MoveCase{"OneByteOverUp", kPiece + 1, 86, 100, {{87, 101, kPiece}, {86, 100, 1}}},
        // Ranges that overlap by all but one byte, and ones far apart.
        MoveCase{"SmallOverlapDown", 10, 5, 4, {{5, 4, 10}}},
        MoveCase{"SmallOverlapUp", 10, 4, 5, {{4, 5, 10}}},
        MoveCase{"FarUp", 1'000, 0, 5'000, {{0, 5'000, 1'000}}}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(MoverTest, SameOffsetOrNothingToMoveTouchesNoByte) {
    MakeFile(10'000);
    EXPECT_TRUE(Move(100, 100, 5'000));
    EXPECT_TRUE(Move(100, 200, 0));
    EXPECT_TRUE(Move(200, 100, 0));
    EXPECT_TRUE(fileSystem_.events.empty()) << Describe(fileSystem_.events);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), before_);
}

struct ShortReadCase {
    const char* name;
    std::size_t fileSize;
    std::uint32_t length;
    std::uint32_t source;
    std::uint32_t target;
    int writesBeforeFailure;
};

class MoveShortReadTest : public MoverTest, public testing::WithParamInterface<ShortReadCase> {};

// A source range that runs past the end of the file fails the move at the
// first short piece; pieces already moved stay moved.
TEST_P(MoveShortReadTest, ReadPastTheEndFailsTheMove) {
    const ShortReadCase& c = GetParam();
    MakeFile(c.fileSize);
    EXPECT_FALSE(Move(c.target, c.source, c.length));
    EXPECT_EQ(fileSystem_.Count(IoKind::Write), c.writesBeforeFailure) << Describe(fileSystem_.events);
    if (c.writesBeforeFailure == 0) EXPECT_BYTES_EQ(ReadFileBytes(path_), before_);
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveShortReadTest,
                         testing::Values(ShortReadCase{"OnePieceDown", 1'000, 1'000, 500, 400, 0},
                                         ShortReadCase{"OnePieceUp", 1'000, 1'000, 500, 600, 0},
                                         // The last piece moving up is the first read: nothing moves.
                                         ShortReadCase{"ManyPiecesUp", 2'000'000, 2'500'000, 10, 20, 0},
                                         // Moving down, the first piece is whole and is moved.
                                         ShortReadCase{"ManyPiecesDown", 2'000'000, 2'500'000, 10, 0, 1}),
                         [](const testing::TestParamInfo<ShortReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MoverTest, FailedWriteStopsTheMove) {
    MakeFile(3'100'000);
    int writes = 0;
    fileSystem_.faults.fail = [&](const IoEvent& event) { return event.kind == IoKind::Write && ++writes == 2; };
    EXPECT_FALSE(Move(0, 14, 3'000'000));
    EXPECT_EQ(fileSystem_.Count(IoKind::Write), 2);
    EXPECT_EQ(fileSystem_.Count(IoKind::Read), 2);
}

// A move that breaks off says how far it got, and continuing it from there
// gives the same file as a move that never broke off. Writes go out in
// slices, so a write can fail after part of a piece has reached the file.
struct BrokenMoveCase {
    const char* name;
    std::uint32_t source;
    std::uint32_t target;
    std::vector<int> failingWrites;  // 1-based numbers of the write calls that fail
    std::uint32_t moved;             // how far the first attempt got
};

class ContinuedMoveTest : public MoverTest, public testing::WithParamInterface<BrokenMoveCase> {};

TEST_P(ContinuedMoveTest, ContinuesWhereItStopped) {
    const BrokenMoveCase& c = GetParam();
    constexpr std::uint32_t kLength = 3'000'000;
    MakeFile(std::size_t{std::max(c.source, c.target)} + kLength);
    fileSystem_.faults.maxWriteSlice = 300'000;
    int writes = 0;
    fileSystem_.faults.fail = [&](const IoEvent& event) {
        return event.kind == IoKind::Write && std::ranges::count(c.failingWrites, ++writes) > 0;
    };

    wave::FileMove move(c.target, c.source, kLength);
    EXPECT_FALSE(wave::ContinueMove(*file_, move));
    EXPECT_EQ(move.moved, c.moved);
    fileSystem_.faults.fail = nullptr;
    ASSERT_TRUE(wave::ContinueMove(*file_, move));
    EXPECT_EQ(move.moved, kLength);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), Moved(c.target, c.source, kLength));
}

// A piece is 1,048,575 bytes: four slices, the first write of the second
// piece is write 5.
INSTANTIATE_TEST_SUITE_P(
    Moves, ContinuedMoveTest,
    testing::Values(
        BrokenMoveCase{"DownBetweenPieces", 1'014, 1'000, {5}, kPiece},
        // Moving down, the slices that reached the file count: what they
        // overwrote of the source had been written already.
        BrokenMoveCase{"DownInsideAPiece", 1'014, 1'000, {3}, 600'000},
        BrokenMoveCase{"DownFarInsideAPiece", 20'000, 1'000, {7}, kPiece + 600'000},
        BrokenMoveCase{"UpBetweenPieces", 1'000, 1'014, {5}, kPiece},
        // Moving up, the written front of the piece overwrote source bytes
        // not yet moved; they are written back at once (write 4).
        BrokenMoveCase{"UpInsideAPiece", 1'000, 1'014, {3}, 0},
        // ... and when that fails too, by the next attempt before it goes on.
        BrokenMoveCase{"UpInsideAPieceAndItsRepair", 1'000, 1'014, {3, 4}, 0},
        BrokenMoveCase{"UpInsideTheSecondPiece", 1'000, 1'014, {7, 8}, kPiece},
        // A shift longer than a piece overwrites nothing unmoved: no repair.
        BrokenMoveCase{"UpFarInsideAPiece", 1'000, 1'100'000, {2}, 0}),
    [](const testing::TestParamInfo<BrokenMoveCase>& info) { return std::string(info.param.name); });

// Short transfers from the file are continued, not taken for the end.
TEST_F(MoverTest, ShortWritesAreContinued) {
    MakeFile(300'000);
    fileSystem_.faults.maxWriteSlice = 4'096;
    ASSERT_TRUE(Move(0, 14, 299'986));
    EXPECT_BYTES_EQ(ReadFileBytes(path_), Moved(0, 14, 299'986));
}

struct HalvingCase {
    const char* name;
    std::uint32_t length;
    std::size_t refuseFrom;                // allocations of this size or more fail
    std::vector<std::size_t> requested;    // the buffer sizes asked for, in order
    std::uint32_t pieceSize;               // 0: the move fails before any I/O
};

class MoveHalvingTest : public MoverTest, public testing::WithParamInterface<HalvingCase> {};

TEST_P(MoveHalvingTest, ShortMemoryHalvesThePieceButNotBelow64KiB) {
    const HalvingCase& c = GetParam();
    MakeFile(std::size_t{c.length} + 14);
    TestAllocator allocator;
    allocator.RefuseIf([&](std::size_t size) { return size >= c.refuseFrom; });
    allocator.Install();
    const bool moved = Move(0, 14, c.length);
    allocator.Uninstall();
    EXPECT_EQ(allocator.Requested(), c.requested);
    if (c.pieceSize == 0) {
        EXPECT_FALSE(moved);
        EXPECT_TRUE(fileSystem_.events.empty()) << Describe(fileSystem_.events);
        EXPECT_BYTES_EQ(ReadFileBytes(path_), before_);
        return;
    }
    ASSERT_TRUE(moved);
    EXPECT_BYTES_EQ(ReadFileBytes(path_), Moved(0, 14, c.length));
    const std::vector<Piece> pieces = Pieces();
    ASSERT_FALSE(pieces.empty());
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].size, c.pieceSize) << "piece " << i;
    EXPECT_LE(pieces.back().size, c.pieceSize);
    EXPECT_GT(c.pieceSize, 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MoveHalvingTest,
    testing::Values(
        HalvingCase{"EnoughMemory", 3'000'000, 0xFFFFFFFF, {0xFFFFF}, 0xFFFFF},
        HalvingCase{"TwoHalvings", 3'000'000, 0x40000, {0xFFFFF, 0x7FFFF, 0x3FFFF}, 0x3FFFF},
        HalvingCase{"SmallestFromFullPiece", 3'000'000, 0x20000, {0xFFFFF, 0x7FFFF, 0x3FFFF, 0x1FFFF}, 0x1FFFF},
        // 0x1FFFF halves to 0xFFFF, which is not tried.
        HalvingCase{"GivesUpAtFullPiece", 3'000'000, 0x1FFFF, {0xFFFFF, 0x7FFFF, 0x3FFFF, 0x1FFFF}, 0},
        // A short move asks for its own length first; 70,000 is still above 64 KiB.
        HalvingCase{"ShortMoveHalvesOnce", 140'000, 140'000, {140'000, 70'000}, 70'000},
        HalvingCase{"ShortMoveGivesUp", 140'000, 70'000, {140'000, 70'000}, 0},
        HalvingCase{"HalfWouldBeBelow64KiB", 100'000, 100'000, {100'000}, 0}),
    [](const testing::TestParamInfo<HalvingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
