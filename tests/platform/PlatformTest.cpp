// The POSIX file system behind the seam: opening and sharing, the file calls,
// copying over a target, name comparison, and the transfer loops.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Platform/Platform.h"

namespace {

using namespace wave::platform;
using wavetest::ByteVector;
using wavetest::ReadFileBytes;
using wavetest::TempDir;
using wavetest::WriteFileBytes;

FileSystem& Native() { return NativeFileSystem(); }

wave::Owned<File> OpenFile(const std::string& name, Access access, std::uint32_t* errorOut = nullptr) {
    std::uint32_t error = 12345;
    wave::Owned<File> file = Native().Open(name.c_str(), access, error);
    if (errorOut != nullptr) *errorOut = error;
    if (file) {
        EXPECT_EQ(error, 0u);
    }
    return file;
}

std::set<std::string> Names(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.insert(entry.path().filename().string());
    return names;
}

std::span<const std::byte> AsBytes(const std::string& text) { return std::as_bytes(std::span(text)); }

// A File that moves at most `step` bytes per call, and whose writes move
// nothing once `room` bytes are written.
class TrickleFile final : public File {
public:
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        ++calls;
        done = 0;
        if (offset >= bytes.size()) return true;
        done = static_cast<std::uint32_t>(std::min<std::size_t>({buffer.size(), step, bytes.size() - offset}));
        std::memcpy(buffer.data(), bytes.data() + offset, done);
        return true;
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        ++calls;
        done = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), step));
        if (offset + done > room) done = offset >= room ? 0 : static_cast<std::uint32_t>(room - offset);
        if (offset + done > bytes.size()) bytes.resize(offset + done);
        std::memcpy(bytes.data() + offset, data.data(), done);
        return true;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        size = bytes.size();
        return true;
    }
    bool Truncate(std::uint64_t) noexcept override { return true; }
    bool Reserve(std::uint64_t) noexcept override { return true; }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return 0; }

    ByteVector bytes;
    std::size_t step = 3;
    std::uint64_t room = ~std::uint64_t{0};
    int calls = 0;
};

TEST(TransferLoops, ContinueShortTransfersAndStopAtTheEnd) {
    TrickleFile file;
    const std::string text = "0123456789";
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFull(file, 2, AsBytes(text), done));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(file.calls, 4);

    std::byte buffer[20];
    ASSERT_TRUE(ReadFull(file, 4, buffer, done));
    EXPECT_EQ(done, 8u);  // up to the end, without an error
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), done), "23456789");
}

TEST(TransferLoops, AWriteThatMovesNothingFails) {
    TrickleFile file;
    file.room = 5;
    std::uint32_t done = 0;
    EXPECT_FALSE(WriteFull(file, 0, AsBytes(std::string("0123456789")), done));
    EXPECT_EQ(done, 5u);
}

TEST(FileSystemSeam, TestFileSystemReplacesTheNativeOneUntilCleared) {
    struct Fake final : FileSystem {
        wave::Owned<File> Open(const char*, Access, std::uint32_t& error) noexcept override {
            error = 99;
            return {};
        }
        bool Copy(const char*, const char*, std::uint32_t&) noexcept override { return false; }
        bool SameFile(const char*, const char*) noexcept override { return false; }
        wave::Owned<ChunkStream> OpenChunkStream(File&, std::uint32_t&) noexcept override { return {}; }
    } fake;
    EXPECT_EQ(&Files(), &NativeFileSystem());
    SetFileSystemForTesting(&fake);
    EXPECT_EQ(&Files(), &fake);
    SetFileSystemForTesting(nullptr);
    EXPECT_EQ(&Files(), &NativeFileSystem());
}

TEST(StringToFourcc, TakesFourCharactersPaddedWithSpaces) {
    const std::pair<const char*, FOURCC> cases[] = {
        {"fmt ", MakeFourcc('f', 'm', 't', ' ')}, {"fmt", MakeFourcc('f', 'm', 't', ' ')},
        {"INFOMORE", MakeFourcc('I', 'N', 'F', 'O')}, {"icmt", MakeFourcc('i', 'c', 'm', 't')},
        {"", MakeFourcc(' ', ' ', ' ', ' ')},     {"a\0bc", MakeFourcc('a', ' ', ' ', ' ')},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(StringToFourcc(text), expected) << text;
}

TEST(PosixOpen, ReadNeedsAnExistingFileAndReadWriteCreatesOne) {
    TempDir dir;
    std::uint32_t error = 0;
    EXPECT_FALSE(OpenFile(dir.File("missing"), Access::Read, &error));
    EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

    auto file = OpenFile(dir.File("new"), Access::ReadWrite);
    ASSERT_TRUE(file);
    std::uint64_t size = 1;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("new")));
}

TEST(PosixOpen, RefusesFoldersAndFifosWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    for (Access access : {Access::Read, Access::ReadWrite}) {
        std::uint32_t error = 0;
        EXPECT_FALSE(OpenFile(dir.Path().string(), access, &error));
        EXPECT_EQ(error, static_cast<std::uint32_t>(EISDIR));

        // Opened in the background: if it blocked, a writer opening the FIFO
        // releases it so the test fails instead of hanging.
        auto opening = std::async(std::launch::async, [&] {
            std::uint32_t fifoError = 0;
            const bool opened = static_cast<bool>(OpenFile(dir.File("fifo"), access, &fifoError));
            return std::make_pair(opened, fifoError);
        });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int unblock = ::open(dir.File("fifo").c_str(), O_RDWR);
            opening.wait();
            ::close(unblock);
            FAIL() << "opening a FIFO blocked";
        }
        const auto [opened, fifoError] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_EQ(fifoError, static_cast<std::uint32_t>(EINVAL));
    }
}

TEST(PosixOpen, ReadersShareAndAWriterExcludesEveryone) {
    struct Case {
        Access first;
        Access second;
        bool shared;
    };
    const Case cases[] = {
        {Access::Read, Access::Read, true},
        {Access::Read, Access::ReadWrite, false},
        {Access::ReadWrite, Access::Read, false},
        {Access::ReadWrite, Access::ReadWrite, false},
    };
    TempDir dir;
    const std::string name = dir.File("shared.wav");
    WriteFileBytes(name, {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << (c.first == Access::Read ? "read" : "read-write")
                                        << ", second " << (c.second == Access::Read ? "read" : "read-write"));
        auto first = OpenFile(name, c.first);
        ASSERT_TRUE(first);
        std::uint32_t error = 0;
        auto second = OpenFile(name, c.second, &error);
        EXPECT_EQ(static_cast<bool>(second), c.shared);
        if (!c.shared) {
            EXPECT_EQ(error, static_cast<std::uint32_t>(EWOULDBLOCK));
        }
        second.reset();
        first.reset();
        EXPECT_TRUE(OpenFile(name, c.second)) << "the lock outlived its file";
    }
    EXPECT_EQ(ReadFileBytes(name), (ByteVector{1, 2, 3}));
}

TEST(PosixFile, PositionedTransfersSizeAndTruncation) {
    TempDir dir;
    auto file = OpenFile(dir.File("f"), Access::ReadWrite);
    ASSERT_TRUE(file);
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFull(*file, 4, AsBytes(std::string("abcd")), done));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 8u);
    std::byte buffer[16];
    ASSERT_TRUE(ReadFull(*file, 0, buffer, done));
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\0abcd", 8), 0);
    ASSERT_TRUE(file->ReadAt(100, buffer, done));
    EXPECT_EQ(done, 0u);

    ASSERT_TRUE(file->Truncate(6));
    ASSERT_TRUE(file->Sync());
    EXPECT_EQ(ReadFileBytes(dir.File("f")), (ByteVector{0, 0, 0, 0, 'a', 'b'}));
    ASSERT_TRUE(file->Truncate(8));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), (ByteVector{0, 0, 0, 0, 'a', 'b', 0, 0}));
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
    EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, 100000u) << "space was not allocated";

    ASSERT_TRUE(file->Reserve(10));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 100000u);
}

TEST(PosixCopy, ReplacesTheTargetAndLeavesNoScratchFile) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    const std::string to = dir.File("to.wav");
    const ByteVector big = wavetest::PatternBytes(3 * 1024 * 1024 + 17);
    WriteFileBytes(from, big);
    WriteFileBytes(to, ByteVector(5 * 1024 * 1024, 1));
    std::uint32_t error = 1;
    ASSERT_TRUE(Native().Copy(from.c_str(), to.c_str(), error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(ReadFileBytes(to), big);

    WriteFileBytes(from, {});  // an empty source makes an empty copy
    ASSERT_TRUE(Native().Copy(from.c_str(), to.c_str(), error));
    EXPECT_TRUE(ReadFileBytes(to).empty());
    ASSERT_TRUE(Native().Copy(from.c_str(), dir.File("new.wav").c_str(), error));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"from.wav", "to.wav", "new.wav"}));
}

TEST(PosixCopy, CopiesASourceHeldOpenForWriting) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    WriteFileBytes(from, {1, 2, 3});
    auto writer = OpenFile(from, Access::ReadWrite);
    ASSERT_TRUE(writer);
    std::uint32_t error = 0;
    ASSERT_TRUE(Native().Copy(from.c_str(), dir.File("to.wav").c_str(), error));
    EXPECT_EQ(ReadFileBytes(dir.File("to.wav")), (ByteVector{1, 2, 3}));
}

struct FailAllAllocations final : wave::Allocator {
    void* Allocate(std::size_t) noexcept override { return nullptr; }
    void Release(void* block) noexcept override { std::free(block); }
};

TEST(PosixCopy, AFailedCopyLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    const std::string to = dir.File("to.wav");
    WriteFileBytes(from, {1, 2, 3});
    const ByteVector old = {9, 9};
    std::filesystem::create_directory(dir.File("folder"));
    WriteFileBytes(dir.File("folder/inside"), {});

    struct Case {
        const char* name;
        std::string source;
        std::string target;
        Access holder;    // how the target is held open during the copy
        bool held;
        bool failAllocations;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"missing source", dir.File("missing"), to, Access::Read, false, false, ENOENT},
        {"folder as source", dir.File("folder"), to, Access::Read, false, false, EISDIR},
        {"target held by a reader", from, to, Access::Read, true, false, EWOULDBLOCK},
        {"target held by a writer", from, to, Access::ReadWrite, true, false, EWOULDBLOCK},
        {"no memory", from, to, Access::Read, false, true, ENOMEM},
        // Fails only at the rename, after the scratch copy is complete.
        {"target is a folder", from, dir.File("folder"), Access::Read, false, false, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(to, old);
        wave::Owned<File> holder;
        if (c.held) {
            holder = OpenFile(to, c.holder);
            ASSERT_TRUE(holder);
        }
        FailAllAllocations allocator;
        if (c.failAllocations) wave::SetAllocatorForTesting(&allocator);
        std::uint32_t error = 0;
        const bool copied = Native().Copy(c.source.c_str(), c.target.c_str(), error);
        wave::SetAllocatorForTesting(nullptr);
        EXPECT_FALSE(copied);
        EXPECT_EQ(error, c.error) << std::strerror(static_cast<int>(error));
        holder.reset();
        EXPECT_EQ(ReadFileBytes(to), old);
        EXPECT_EQ(Names(dir), (std::set<std::string>{"from.wav", "to.wav", "folder"}));
        EXPECT_TRUE(std::filesystem::exists(dir.File("folder/inside")));
    }
}

TEST(PosixSameFile, ComparesNamesExactlyAndFilesByIdentity) {
    TempDir dir;
    const std::string name = dir.File("a.wav");
    WriteFileBytes(name, {1});
    WriteFileBytes(dir.File("A.WAV"), {1});
    WriteFileBytes(dir.File("copy.wav"), {1});
    std::filesystem::create_hard_link(name, dir.File("link.wav"));
    std::filesystem::create_symlink(name, dir.File("symlink.wav"));
    const std::string spelledWithDot = (dir.Path() / "." / "a.wav").string();

    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {name, true},
        {spelledWithDot, true},
        {dir.File("link.wav"), true},
        {dir.File("symlink.wav"), true},
        {dir.File("A.WAV"), false},
        {dir.File("copy.wav"), false},
        {dir.File("missing.wav"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Native().SameFile(name.c_str(), c.other.c_str()), c.same) << c.other;
        EXPECT_EQ(Native().SameFile(c.other.c_str(), name.c_str()), c.same) << c.other;
    }
    // A name not yet on disk is still the same as itself.
    EXPECT_TRUE(Native().SameFile(dir.File("missing.wav").c_str(), dir.File("missing.wav").c_str()));
}

TEST(PosixChunkStream, WalksARealFile) {
    TempDir dir;
    const std::string name = dir.File("f.wav");
    WriteFileBytes(name, wavetest::PcmWave(1, 8000, 8, {1, 2, 3}));
    auto file = OpenFile(name, Access::Read);
    ASSERT_TRUE(file);
    std::uint32_t error = 1;
    auto stream = Native().OpenChunkStream(*file, error);
    ASSERT_TRUE(stream);
    MMCKINFO riff, data;
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    EXPECT_EQ(riff.fccType, StringToFourcc("WAVE"));
    data.ckid = StringToFourcc("data");
    ASSERT_EQ(stream->Descend(data, &riff, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(data.dwDataOffset, 44u);
    EXPECT_EQ(data.cksize, 3u);
    EXPECT_EQ(stream->Close(), kChunkOk);
}

TEST(DebugOutput, WritesOneLinePerMessageToStandardError) {
    TempDir dir;
    const std::string name = dir.File("stderr.txt");
    const int capture = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    std::fflush(stderr);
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
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first line\n\n\nlast\n");
}

}  // namespace
