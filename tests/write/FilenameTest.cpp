// Saving an open file under a new name and going on with the copy, and
// reading the name back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TempDir.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

const ByteVector kPcm16 = PcmFormat(1, 8000, 16);
const ByteVector kAudio = PatternBytes(1'000);

std::string NameOf(std::uint32_t wave) {
    char buffer[300] = {};
    if (!WaveGetFilename(wave, buffer, sizeof buffer)) return "<failed>";
    return buffer;
}

class FilenameTest : public testing::Test {
protected:
    void SetUp() override { WriteFileBytes(original_, originalBytes_); }

    TempDir dir_;
    std::string original_ = dir_.File("take.wav");
    std::string copy_ = dir_.File("copy.wav");
    ByteVector originalBytes_ = PcmWave(1, 8000, 16, kAudio);
    FaultyFileSystem fileSystem_;
};

// The copy is what was on disk; the handle goes on with it, and the next
// commit reaches the copy only.
TEST_F(FilenameTest, CopiesThenContinuesOnTheCopy) {
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetListChunk(wave, "INAM", "Copy", 4), 1u);

    ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
    EXPECT_EQ(NameOf(wave), copy_);
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);

    const ByteVector start = {0xEE, 0xEE};
    ASSERT_EQ(Write(wave, start), 1u);
    ASSERT_EQ(WaveFlush(wave), 1u);
    ByteVector audio = kAudio;
    audio[0] = audio[1] = 0xEE;
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), CanonicalFile(kPcm16, 0, audio, {{"INAM", {'C', 'o', 'p', 'y'}}}));
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

// An existing target is replaced by the copy.
TEST_F(FilenameTest, ReplacesAnExistingTarget) {
    WriteFileBytes(copy_, PatternBytes(5'000));
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);
}

// The file's own name, however spelled, is not copied onto itself.
TEST_F(FilenameTest, OwnNameUnderAnySpellingIsNotCopied) {
    const std::string hardLink = dir_.File("link.wav");
    std::filesystem::create_hard_link(original_, hardLink);
    const std::string spellings[] = {original_, (dir_.Path() / "." / "take.wav").string(),
                                     (dir_.Path() / "sub" / ".." / "take.wav").string(), hardLink};
    std::filesystem::create_directory(dir_.Path() / "sub");

    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    for (const std::string& spelling : spellings) {
        fileSystem_.opens = fileSystem_.copies = 0;
        EXPECT_EQ(WaveSetFilename(wave, spelling.c_str()), 1u) << spelling;
        EXPECT_EQ(fileSystem_.copies, 0) << spelling;
        EXPECT_EQ(fileSystem_.opens, 0) << spelling << ": the file is not reopened";
        EXPECT_EQ(NameOf(wave), original_);
    }
    EXPECT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

#ifndef _WIN32
// File names are case-sensitive here: another case is another file.
TEST_F(FilenameTest, NamesDifferingInCaseAreDifferentFiles) {
    const std::string upper = dir_.File("TAKE.WAV");
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, upper.c_str()), 1u);
    EXPECT_EQ(fileSystem_.copies, 1);
    EXPECT_EQ(NameOf(wave), upper);
    EXPECT_BYTES_EQ(ReadFileBytes(upper), originalBytes_);
}
#else
// Windows names ignore case: another case is the same file, not copied.
TEST_F(FilenameTest, NamesDifferingInCaseAreTheSameFile) {
    const std::string upper = dir_.File("TAKE.WAV");
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, upper.c_str()), 1u);
    EXPECT_EQ(fileSystem_.copies, 0);
    EXPECT_EQ(NameOf(wave), original_);
}
#endif

// A target another handle holds open cannot be replaced: the copy fails, the
// target stays, and the handle goes on with its own file.
TEST_F(FilenameTest, TargetHeldOpenByAnotherHandleFails) {
    const ByteVector otherBytes = PcmWave(2, 44'100, 16, PatternBytes(400, 5));
    for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
        SCOPED_TRACE(mode);
        WriteFileBytes(copy_, otherBytes);
        WaveHandle holder(copy_, mode);
        ASSERT_NE(holder, 0u);
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveSetListChunk(wave, "ICMT", "kept", 4), 1u);

        EXPECT_EQ(WaveSetFilename(wave, copy_.c_str()), 0u);
        EXPECT_EQ(NameOf(wave), original_);
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), otherBytes);

        ASSERT_EQ(WaveFlush(wave), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(original_), CanonicalFile(kPcm16, 0, kAudio, {{"ICMT", {'k', 'e', 'p', 't'}}}));
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), otherBytes);
        wave.Close();
        WriteFileBytes(original_, originalBytes_);
    }
}

// A copy that cannot be made leaves the handle on its own file.
TEST_F(FilenameTest, FailedCopyGoesOnWithTheOldFile) {
    const std::string nowhere = dir_.File("missing-folder/copy.wav");
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    EXPECT_EQ(WaveSetFilename(wave, nowhere.c_str()), 0u);
    EXPECT_EQ(NameOf(wave), original_);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    EXPECT_EQ(ReadAllAudio(wave), kAudio);
    ASSERT_EQ(Write(wave, {1, 2}), 1u);
    EXPECT_EQ(WaveFlush(wave), 1u);
}

// The copy is made but cannot be opened: the handle has no file until a
// later save succeeds, and refuses every transfer meanwhile.
TEST_F(FilenameTest, CopyThatCannotBeReopenedLeavesNoFileUntilTheNextSave) {
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    fileSystem_.failOpen = [](const char*) { return true; };
    EXPECT_EQ(WaveSetFilename(wave, copy_.c_str()), 0u);
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);

    ByteVector buffer(100);
    std::uint32_t length = 100;
    EXPECT_EQ(WaveReadData(wave, buffer.data(), &length), 0u);
    EXPECT_EQ(Write(wave, {1, 2}), 0u);
    EXPECT_EQ(WaveFlush(wave), 0u);
    EXPECT_EQ(WaveReset(wave), 0u);
    EXPECT_EQ(DataLength(wave), 1'000u) << "a failed reset keeps the audio";

    fileSystem_.failOpen = nullptr;
    const std::string second = dir_.File("second.wav");
    ASSERT_EQ(WaveSetFilename(wave, second.c_str()), 1u);
    EXPECT_EQ(NameOf(wave), second);
    EXPECT_EQ(ReadAllAudio(wave), kAudio);
    ASSERT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(second), originalBytes_);
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

TEST_F(FilenameTest, RefusedWithoutWritingOrAName) {
    WaveHandle reader(original_, WAVE_OPEN_READ);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(WaveSetFilename(reader, copy_.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy_));
    EXPECT_EQ(NameOf(reader), original_);

    WaveHandle wave(dir_.File("other.wav"), WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    EXPECT_EQ(WaveSetFilename(wave, nullptr), 0u);
    EXPECT_EQ(WaveSetFilename(wave, ""), 0u);
    EXPECT_EQ(WaveSetFilename(0, copy_.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy_));
}

// The name as given to WaveOpen, cut to bufferSize - 1 characters and always
// terminated; the rest of the buffer up to bufferSize is zero, beyond it
// untouched.
TEST(WaveGetFilename, CutsShortAndTerminates) {
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    struct Restore {
        std::filesystem::path path;
        ~Restore() { std::filesystem::current_path(path); }
    } restore{previous};

    WaveHandle wave("abcde.wav", WAVE_OPEN_READWRITE);  // nine characters
    ASSERT_NE(wave, 0u);
    struct Case {
        std::uint32_t bufferSize;
        const char* expected;
    };
    for (const Case& c : {Case{5, "abcd"}, Case{9, "abcde.wa"}, Case{10, "abcde.wav"}, Case{16, "abcde.wav"}}) {
        char buffer[20];
        std::memset(buffer, 'X', sizeof buffer);
        ASSERT_EQ(WaveGetFilename(wave, buffer, c.bufferSize), 1u);
        EXPECT_STREQ(buffer, c.expected) << c.bufferSize;
        for (std::uint32_t i = static_cast<std::uint32_t>(std::strlen(c.expected)); i < c.bufferSize; ++i)
            EXPECT_EQ(buffer[i], '\0') << "byte " << i << " of " << c.bufferSize;
        for (std::uint32_t i = c.bufferSize; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 'X') << "byte " << i << " of " << c.bufferSize;
    }
    char untouched = 'X';
    EXPECT_EQ(WaveGetFilename(wave, &untouched, 0), 1u);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(WaveGetFilename(0, &untouched, 1), 0u);
}

}  // namespace
}  // namespace wavetest
