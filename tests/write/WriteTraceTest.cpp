// The traced build says, word for word, how the audio was moved and how the
// file was cut at a commit (standard error; Windows sends traces to the
// debugger instead, so these run on POSIX only).
#include <gtest/gtest.h>

#include <sstream>

#include "TempDir.h"
#include "Wave/Internal/DataMover.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

#ifndef _WIN32

// Splits captured trace text into lines without their source position, so expectations don't
// depend on where in the library a message is raised. Empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Error messages carry "file(line): " in front.
        if (const std::size_t at = line.find("): "); at != std::string::npos && line.find('(') < at)
            line = line.substr(at + 3);
        lines.push_back(line);
    }
    return lines;
}

class WriteTraceTest : public testing::Test {
protected:
    // Moves through a file of `size` bytes and returns what was traced.
    std::vector<std::string> TracedMove(std::size_t size, std::uint32_t target, std::uint32_t source,
                                        std::uint32_t length, bool expected = true) {
        WriteFileBytes(path_, PatternBytes(size));
        std::uint32_t error = 0;
        auto file = wave::platform::NativeFileSystem().Open(path_.c_str(), wave::platform::Access::ReadWrite, error);
        EXPECT_TRUE(file);
        // ASSERT_TRUE can't be used in a function that returns a value, so this check keeps a
        // failed open from being dereferenced below.
        if (!file) return {};
        // Capturing starts after the open and stops right after the move, so the returned lines
        // come from MoveFileData alone.
        testing::internal::CaptureStderr();
        const bool moved = wave::MoveFileData(*file, target, source, length);
        std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(moved, expected);
        return lines;
    }

    // Must stay declared before path_, whose initializer calls it.
    TempDir dir_;
    std::string path_ = dir_.File("traced.bin");
};

// The four lines traced for one piece: the read at the source comes before the write at the
// target.
std::vector<std::string> PieceLines(std::uint32_t readAt, std::uint32_t writeAt, std::uint32_t size) {
    return {"Setting Source FilePtr to: " + std::to_string(readAt), "Reading " + std::to_string(size) + " bytes",
            "Setting Target FilePtr to: " + std::to_string(writeAt), "Writing " + std::to_string(size) + " bytes"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The target lies 2 bytes below the source and the ranges overlap, so the pieces run from the
// front; starting at the back would overwrite bytes not yet read. Two full pieces of 1,048,575
// bytes leave 2,500,000 - 2,097,150 = 402,850 for the last.
TEST_F(WriteTraceTest, MoveDownFrontToBack) {
    EXPECT_EQ(TracedMove(2'500'046, 44, 46, 2'500'000),
              Join({{"[0] Src: 46  Trg: 44  BytesLeft: 2500000", "MoveFileData() allocated 1048575 bytes."},
                    PieceLines(46, 44, 1'048'575),
                    {"[1] Src: 1048621  Trg: 1048619  BytesLeft: 1451425"},
                    PieceLines(1'048'621, 1'048'619, 1'048'575),
                    {"[2] Src: 2097196  Trg: 2097194  BytesLeft: 402850"},
                    PieceLines(2'097'196, 2'097'194, 402'850),
                    {"Done"}}));
}

// Moving up by 14 bytes reverses the order: the first piece starts at 44 + 2,500,000 - 1,048,575 =
// 1,451,469, and the short piece comes last, at the front. The target ends 14 bytes past the old
// end of the file, so the move also extends it.
TEST_F(WriteTraceTest, MoveUpBackToFront) {
    EXPECT_EQ(TracedMove(2'500'044, 58, 44, 2'500'000),
              Join({{"[0] Src: 1451469  Trg: 1451483  BytesLeft: 2500000", "MoveFileData() allocated 1048575 bytes."},
                    PieceLines(1'451'469, 1'451'483, 1'048'575),
                    {"[1] Src: 402894  Trg: 402908  BytesLeft: 1451425"},
                    PieceLines(402'894, 402'908, 1'048'575),
                    {"[2] Src: 44  Trg: 58  BytesLeft: 402850"},
                    PieceLines(44, 58, 402'850),
                    {"Done"}}));
}

TEST_F(WriteTraceTest, MoveFailures) {
    // The file ends 500 bytes after the source offset, so a request for 1,000 bytes comes up
    // short.
    const std::vector<std::string> shortRead = TracedMove(1'000, 400, 500, 1'000, false);
    ASSERT_FALSE(shortRead.empty());
    EXPECT_EQ(shortRead.back(), "ReadFile() didn't read enough bytes! (500 of 1000)");

    TestAllocator allocator;
    // Only requests of 1,000 bytes or more are refused, so small allocations still work while the
    // move buffer fails. The expected trace then stops before any read or write.
    allocator.RefuseIf([](std::size_t size) { return size >= 1'000; });
    allocator.Install();
    const std::vector<std::string> noMemory = TracedMove(200'000, 0, 10, 150'000, false);
    allocator.Uninstall();
    EXPECT_EQ(noMemory, (std::vector<std::string>{"[0] Src: 10  Trg: 0  BytesLeft: 150000", "malloc() failed"}));
}

// A commit that shrinks the file says where it cut it; one that does not
// says the new size.
TEST_F(WriteTraceTest, CommitReportsTheNewEnd) {
    // The canonical file is 44 + 1,000 = 1,044 bytes, so the 100 bytes behind it have to be cut
    // off by the commit.
    const ByteVector audio = PatternBytes(1'000);
    WriteFileBytes(path_, Concat({PcmWave(1, 8000, 16, audio), PatternBytes(100)}));
    WaveHandle wave(path_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    testing::internal::CaptureStderr();
    ASSERT_EQ(WaveFlush(wave), 1u);
    std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
    // Searches for the line instead of comparing the whole trace, since a commit may report other
    // steps as well.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Truncating file to: 1044 bytes"), lines.end());

    // The item adds a LIST chunk of 8 + 4 + 8 + 4 = 24 bytes, so this commit grows the file from
    // 1,044 to 1,068 bytes and has nothing to cut.
    ASSERT_EQ(WaveSetListChunk(wave, "INAM", "Name", 4), 1u);
    testing::internal::CaptureStderr();
    ASSERT_EQ(WaveFlush(wave), 1u);
    lines = Lines(testing::internal::GetCapturedStderr());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "New file size: 1068 bytes"), lines.end());
}

#endif  // _WIN32

}  // namespace
}  // namespace wavetest
