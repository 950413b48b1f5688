// What only the POSIX file system behind the seam does: refusing folders and
// FIFOs with their own codes, allocating reserved space, comparing names
// exactly, and debug output on standard error (FileContractTest.cpp has what
// every platform does).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "NativeFiles.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Platform/Platform.h"

namespace {

using namespace wave::platform;
using wavetest::ByteVector;
using wavetest::Native;
using wavetest::OpenFile;
using wavetest::ReadFileBytes;
using wavetest::TempDir;
using wavetest::WriteFileBytes;

TEST(PosixOpen, RefusesFoldersAndFifosWithoutBlocking) {
    TempDir dir;
    // Nothing has the other end open, so a plain blocking open for reading would wait here for a
    // writer that never comes.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    for (Access access : {Access::Read, Access::ReadWrite}) {
        std::uint32_t error = 0;
        EXPECT_FALSE(OpenFile(dir.Path().string(), access, &error));
        EXPECT_EQ(error, static_cast<std::uint32_t>(EISDIR));

        // Opened in the background: if it blocked, a writer opening the FIFO
        // releases it so the test fails instead of hanging.
        auto opening = std::async(std::launch::async, [&] {
            // The code is returned with the result instead of written to a shared variable, so
            // this thread sees it only through get(), after the task has ended.
            std::uint32_t fifoError = 0;
            const bool opened = static_cast<bool>(OpenFile(dir.File("fifo"), access, &fifoError));
            return std::make_pair(opened, fifoError);
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // O_RDWR supplies the missing writer and, on Linux, does not itself wait for a peer,
            // as O_WRONLY could.
            const int unblock = ::open(dir.File("fifo").c_str(), O_RDWR);
            // The task uses dir and access by reference, and the future's destructor would wait
            // for it anyway, so it has to end before FAIL returns from the test.
            opening.wait();
            ::close(unblock);
            FAIL() << "opening a FIFO blocked";
        }
        const auto [opened, fifoError] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_EQ(fifoError, static_cast<std::uint32_t>(EINVAL));
    }
}

// A read-write open creates a missing file, also where a dangling link
// names it (the link stays a link).
TEST(PosixOpen, ReadWriteCreatesTheFileADanglingLinkNames) {
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "real");
    const std::string link = dir.File("link.wav");
    // A relative link target is resolved from the link's own folder, not the working directory.
    // Only the folder "real" exists so far, so the link dangles.
    std::filesystem::create_symlink("real/take.wav", link);
    auto file = OpenFile(link, Access::ReadWrite);
    ASSERT_TRUE(file);
    // is_symlink does not follow the link, so this fails if the open had put a regular file in the
    // link's place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("real/take.wav")));
    EXPECT_TRUE(Native().SameFile(*file, dir.File("real/take.wav").c_str()));
}

TEST(PosixFile, ReserveGrowsTheFileButNeverShrinksIt) {
    TempDir dir;
    const std::string name = dir.File("r");
    WriteFileBytes(name, {7, 7, 7});
    auto file = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Reserve(100000));
    ByteVector expected(100000, 0);
    expected[0] = expected[1] = expected[2] = 7;
    EXPECT_EQ(ReadFileBytes(name), expected);
    struct stat status {};
    ASSERT_EQ(::stat(name.c_str(), &status), 0);
    // Size and zeros alone would also fit a sparse file. On Linux st_blocks counts 512-byte units,
    // so 100000 bytes need at least 196 of them (195 * 512 = 99840).
    EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, 100000u) << "space was not allocated";

    // A reservation below the current size succeeds and changes nothing: 10 leaves the size at
    // 100000.
    ASSERT_TRUE(file->Reserve(10));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 100000u);
}

// The three files hold the same single byte, so only identity can tell them apart, not content.
// A.WAV is a separate file only where the file system distinguishes case.
TEST(PosixSameFile, ComparesTheOpenFileWithWhatTheNameDenotesNow) {
    TempDir dir;
    const std::string name = dir.File("a.wav");
    WriteFileBytes(name, {1});
    WriteFileBytes(dir.File("A.WAV"), {1});
    WriteFileBytes(dir.File("copy.wav"), {1});
    std::filesystem::create_hard_link(name, dir.File("link.wav"));
    std::filesystem::create_symlink(name, dir.File("symlink.wav"));
    auto open = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(open);

    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {name, true},
        {(dir.Path() / "." / "a.wav").string(), true},
        {dir.File("link.wav"), true},
        {dir.File("symlink.wav"), true},
        {dir.File("A.WAV"), false},
        {dir.File("copy.wav"), false},
        {dir.File("missing.wav"), false},
    };
    // A name that denotes nothing, such as missing.wav, counts as a different file.
    for (const auto& c : cases) EXPECT_EQ(Native().SameFile(*open, c.other.c_str()), c.same) << c.other;

    // Its own name stops being its name once another file is put there, or
    // none.
    std::filesystem::rename(dir.File("copy.wav"), name);
    // The name now leads to the former copy.wav, while the open file lives on under its hard link.
    EXPECT_FALSE(Native().SameFile(*open, name.c_str()));
    EXPECT_TRUE(Native().SameFile(*open, dir.File("link.wav").c_str()));
    std::filesystem::remove(name);
    EXPECT_FALSE(Native().SameFile(*open, name.c_str()));
}

TEST(DebugOutput, WritesOneLinePerMessageToStandardError) {
    TempDir dir;
    const std::string name = dir.File("stderr.txt");
    const int capture = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    // Text still buffered must go out before the descriptor is redirected, or it would land in the
    // captured file.
    std::fflush(stderr);
    // The duplicate keeps the original standard error reachable, so that it can be put back after
    // the messages.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    DebugOutput("first line");
    DebugOutput("\n");
    DebugOutput("");
    DebugOutput("last");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(capture);
    const ByteVector bytes = ReadFileBytes(name);
    // Four messages give four newlines: one is added to "first line", "" and "last", but "\n"
    // already ends its line and gets no second one.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first line\n\n\nlast\n");
}

}  // namespace
