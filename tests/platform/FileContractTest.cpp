// What the engine relies on from the platform seam on every platform: the
// native file system's opening and sharing between the library's own openers,
// positioned transfers, sizes and truncation, saving an open file over a
// target, and a chunk stream over a real file; and the portable pieces over
// the seam (the transfer loops, the test file system override, four-character
// codes).
// Error codes are each platform's own.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "NativeFiles.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace {

using namespace wave::platform;
using wavetest::AsBytes;
using wavetest::ByteVector;
using wavetest::Names;
using wavetest::Native;
using wavetest::OpenFile;
using wavetest::ReadFileBytes;
using wavetest::TempDir;
using wavetest::WriteFileBytes;

#ifdef _WIN32
constexpr std::uint32_t kNoSuchFile = ERROR_FILE_NOT_FOUND;
constexpr std::uint32_t kSharingViolation = ERROR_SHARING_VIOLATION;
constexpr std::uint32_t kNotOpenForWriting = ERROR_ACCESS_DENIED;
#else
constexpr std::uint32_t kNoSuchFile = ENOENT;
// What a non-blocking flock reports when another open of the file holds a conflicting lock.
constexpr std::uint32_t kSharingViolation = EWOULDBLOCK;
// POSIX gives this for a write through a descriptor that was opened for reading only.
constexpr std::uint32_t kNotOpenForWriting = EBADF;
#endif

// The code a failed copy reports. The Windows copy passes on what the system
// call that failed said; there only a non-zero code (0 here) is checked.
constexpr std::uint32_t CopyError([[maybe_unused]] int posixCode) {
#ifdef _WIN32
    return 0;
#else
    return static_cast<std::uint32_t>(posixCode);
#endif
}

// A File that moves at most `step` bytes per call, whose writes move nothing
// once `room` bytes are written, and whose reads can fail.
class TrickleFile final : public File {
public:
    // Moves the smallest of three amounts: what is asked for, step, and what is left in the file.
    // A caller thus gets short reads long before the end, and at the end a success with done 0.
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        ++calls;
        done = 0;
        if (failReads) return false;
        if (offset >= bytes.size()) return true;
        done = static_cast<std::uint32_t>(
            std::min<std::size_t>({buffer.size(), step, static_cast<std::size_t>(bytes.size() - offset)}));
        std::memcpy(buffer.data(), bytes.data() + offset, done);
        return true;
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        ++calls;
        done = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), step));
        // Cuts the write at room. With step 3 and room 5, a write at 0 moves 3, one at 3 moves 2,
        // and one at 5 moves nothing.
        if (offset + done > room) done = offset >= room ? 0 : static_cast<std::uint32_t>(room - offset);
        if (offset + done > bytes.size()) bytes.resize(offset + done);
        std::memcpy(bytes.data() + offset, data.data(), done);
        // True even when nothing was moved, so a caller has to look at done; one that just repeats
        // the call would never finish.
        return true;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        size = bytes.size();
        return true;
    }
    bool Truncate(std::uint64_t) noexcept override { return true; }
    bool Reserve(std::uint64_t) noexcept override { return true; }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return failReads ? CopyError(EIO) : 0; }

    ByteVector bytes;
    bool failReads = false;
    std::size_t step = 3;
    // The largest value, so writes have no limit until a test sets one.
    std::uint64_t room = ~std::uint64_t{0};
    // Reads and writes share this count, so a test must compare it before it mixes the two.
    int calls = 0;
};

TEST(TransferLoops, ContinueShortTransfersAndStopAtTheEnd) {
    TrickleFile file;
    const std::string text = "0123456789";
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFull(file, 2, AsBytes(text), done));
    EXPECT_EQ(done, 10u);
    // Ten bytes in steps of 3 go as 3 + 3 + 3 + 1, at offsets 2, 5, 8 and 11.
    EXPECT_EQ(file.calls, 4);

    std::byte buffer[20];
    // The text starts at 2, so a read from 4 begins at its third character. The file is 12 bytes
    // long, which leaves 8 of the 20 asked for.
    ASSERT_TRUE(ReadFull(file, 4, buffer, done));
    EXPECT_EQ(done, 8u);  // up to the end, without an error
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), done), "23456789");
}

TEST(TransferLoops, AWriteThatMovesNothingFails) {
    TrickleFile file;
    file.room = 5;
    std::uint32_t done = 0;
    // The calls move 3, then 2, then 0 bytes. The third ends the loop with a failure although
    // WriteAt returned true, and done still tells how much was written.
    EXPECT_FALSE(WriteFull(file, 0, AsBytes(std::string("0123456789")), done));
    EXPECT_EQ(done, 5u);
}

TEST(FileSystemSeam, TestFileSystemReplacesTheNativeOneUntilCleared) {
    struct Fake final : FileSystem {
        wave::Owned<File> Open(const char*, Access, std::uint32_t& error) noexcept override {
            error = 99;
            return {};
        }
        wave::Owned<File> SaveAs(File&, const char*, std::uint32_t&) noexcept override { return {}; }
        bool SameFile(File&, const char*) noexcept override { return false; }
        wave::Owned<ChunkStream> OpenChunkStream(File&, std::uint32_t&) noexcept override { return {}; }
    } fake;
    EXPECT_EQ(&Files(), &NativeFileSystem());
    // The override holds for the whole process and points at a local object, so it has to be
    // cleared before the test returns. The checks in between are EXPECTs, which go on after a
    // failure and so reach the clearing call.
    SetFileSystemForTesting(&fake);
    EXPECT_EQ(&Files(), &fake);
    SetFileSystemForTesting(nullptr);
    EXPECT_EQ(&Files(), &NativeFileSystem());
}

TEST(StringToFourcc, TakesFourCharactersPaddedWithSpaces) {
    // Longer text is cut after four characters, shorter text is filled with spaces, and the case
    // of letters is kept. A zero byte ends the text, so "a\0bc" counts as "a", and a null pointer
    // counts as empty text.
    const std::pair<const char*, FOURCC> cases[] = {
        {"fmt ", MakeFourcc('f', 'm', 't', ' ')},     {"fmt", MakeFourcc('f', 'm', 't', ' ')},
        {"INFOMORE", MakeFourcc('I', 'N', 'F', 'O')}, {"icmt", MakeFourcc('i', 'c', 'm', 't')},
        {"INAM", MakeFourcc('I', 'N', 'A', 'M')},     {"iNaMe", MakeFourcc('i', 'N', 'a', 'M')},
        {"ab", MakeFourcc('a', 'b', ' ', ' ')},       {"", MakeFourcc(' ', ' ', ' ', ' ')},
        {"a\0bc", MakeFourcc('a', ' ', ' ', ' ')},    {nullptr, MakeFourcc(' ', ' ', ' ', ' ')},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(StringToFourcc(text), expected) << text;
}

TEST(NativeOpen, ReadNeedsAnExistingFileAndReadWriteCreatesOne) {
    TempDir dir;
    std::uint32_t error = 0;
    EXPECT_FALSE(OpenFile(dir.File("missing.wav"), Access::Read, &error));
    EXPECT_EQ(error, kNoSuchFile);
    // A refused open for reading must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.wav")));

    auto file = OpenFile(dir.File("new.wav"), Access::ReadWrite, &error);
    ASSERT_TRUE(file);
    // The variable still held the code of the failed open, so the zero shows that a successful
    // open clears it.
    EXPECT_EQ(error, 0u);
    // Starts at 1 so that the zero below shows that GetSize stored it.
    std::uint64_t size = 1;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("new.wav")));

    for (Access access : {Access::Read, Access::ReadWrite}) {
        EXPECT_FALSE(OpenFile(dir.Path().string(), access, &error)) << "a folder opened as a file";
        // The code differs between platforms and kinds of access, so it just has to be an error.
        EXPECT_NE(error, 0u);
    }
}

TEST(NativeOpen, ReadersShareAndAWriterExcludesEveryone) {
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
        // Both opens happen in one process, so the lock must belong to the open file and not to
        // the process. POSIX record locks taken with fcntl, for example, would not conflict here.
        auto second = OpenFile(name, c.second, &error);
        EXPECT_EQ(static_cast<bool>(second), c.shared);
        if (!c.shared) {
            EXPECT_EQ(error, kSharingViolation);
        }
        second.reset();
        first.reset();
        // Opened with the second kind of access: where that is read-write it needs the file to
        // itself, so a lock left over would show. The handle closes at the end of the statement,
        // which leaves the file free for the next case.
        EXPECT_TRUE(OpenFile(name, c.second)) << "the file stayed locked after its handle closed";
    }
    // The cases opened the file for reading and writing several times, and its bytes are still
    // there: such an open does not truncate.
    EXPECT_EQ(ReadFileBytes(name), (ByteVector{1, 2, 3}));
}

TEST(NativeFile, PositionedTransfersSizeAndTruncation) {
    TempDir dir;
    auto file = OpenFile(dir.File("f"), Access::ReadWrite);
    ASSERT_TRUE(file);
    std::uint32_t done = 0;
    // Written at 4 into an empty file, so offsets 0 to 3 must read as zeros and the size is 8.
    ASSERT_TRUE(WriteFull(*file, 4, AsBytes(std::string("abcd")), done));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, 8u);
    std::byte buffer[16];
    ASSERT_TRUE(ReadFull(*file, 0, buffer, done));
    EXPECT_EQ(done, 8u);
    // Compared by length, because the text begins with zero bytes that would end a string
    // comparison at once.
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\0abcd", 8), 0);
    ASSERT_TRUE(file->ReadAt(100, buffer, done));
    EXPECT_EQ(done, 0u);

    ASSERT_TRUE(file->Truncate(6));
    ASSERT_TRUE(file->Sync());
    // This helper reads by path while the handle is still open, where an open for reading through
    // the library would be refused.
    EXPECT_EQ(ReadFileBytes(dir.File("f")), (ByteVector{0, 0, 0, 0, 'a', 'b'}));
    // Truncate also lengthens: going from 6 to 8 adds zeros, and the old 'c' and 'd' do not come
    // back.
    ASSERT_TRUE(file->Truncate(8));
    EXPECT_EQ(ReadFileBytes(dir.File("f")), (ByteVector{0, 0, 0, 0, 'a', 'b', 0, 0}));
    // Reserve changes the visible size too, from 8 to 10, with zeros in the new bytes.
    ASSERT_TRUE(file->Reserve(10));
    ASSERT_TRUE(file->Reserve(3));  // never shrinks
    EXPECT_EQ(ReadFileBytes(dir.File("f")), (ByteVector{0, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}));

    auto reader = OpenFile(dir.File("f"), Access::Read);
    EXPECT_FALSE(reader) << "shared with a writer";
    file.reset();
    reader = OpenFile(dir.File("f"), Access::Read);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->WriteAt(0, AsBytes(ByteVector{1}), done));
    EXPECT_EQ(reader->LastError(), kNotOpenForWriting);
}

// The saved file is held as a read-write open holds it, from the moment it
// has the target's name, and what is written through it reaches that name.
TEST(NativeSaveAs, ReplacesTheTargetWithAFileItHolds) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    const std::string to = dir.File("to.wav");
    // The odd length makes a copy in blocks of an even size end with a short block, which must not
    // be lost or padded.
    const ByteVector big = wavetest::PatternBytes(3 * 1024 * 1024 + 17);
    WriteFileBytes(from, big);
    struct Case {
        const char* name;
        std::string target;
        ByteVector before;  // empty: no target yet
    };
    // The existing target is larger than the source, 5 MiB against about 3, so bytes of the old
    // file left at the end would show in the comparison.
    const Case cases[] = {
        {"existing target", to, ByteVector(5 * 1024 * 1024, 1)},
        {"new target", dir.File("new.wav"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty()) WriteFileBytes(c.target, c.before);
        // Opened for writing, so the source is held exclusively while it is copied, and the copy
        // has to read it through this handle.
        auto source = OpenFile(from, Access::ReadWrite);
        ASSERT_TRUE(source);
        std::uint32_t error = 1;
        auto saved = Native().SaveAs(*source, c.target.c_str(), error);
        ASSERT_TRUE(saved);
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(ReadFileBytes(c.target), big);
        EXPECT_TRUE(Native().SameFile(*saved, c.target.c_str()));
        std::uint32_t openError = 0;
        // An open for reading is refused while the returned file lives, as with a file that was
        // opened for reading and writing.
        EXPECT_FALSE(OpenFile(c.target, Access::Read, &openError)) << "the saved file is not held";
        EXPECT_EQ(openError, kSharingViolation);

        std::uint32_t done = 0;
        // Written through the returned file and then read by name: the target must show the change
        // and the source must not, so the two are separate files.
        ASSERT_TRUE(WriteFull(*saved, 0, AsBytes(std::string("RIFX")), done));
        ASSERT_TRUE(saved->Sync());
        ByteVector expected = big;
        std::memcpy(expected.data(), "RIFX", 4);
        EXPECT_EQ(ReadFileBytes(c.target), expected);
        EXPECT_EQ(ReadFileBytes(from), big) << "the source changed";
        // The lock goes with the returned file, so the name can be opened for writing right after.
        saved.reset();
        EXPECT_TRUE(OpenFile(c.target, Access::ReadWrite)) << "the lock outlived the file";
    }

    WriteFileBytes(from, {});  // an empty source makes an empty file
    auto source = OpenFile(from, Access::ReadWrite);
    ASSERT_TRUE(source);
    std::uint32_t error = 1;
    // The target still holds the large copy from the first case, so an empty result shows that it
    // was replaced. The returned file is closed again at the end of this statement.
    ASSERT_TRUE(Native().SaveAs(*source, to.c_str(), error));
    EXPECT_TRUE(ReadFileBytes(to).empty());
    // Three saves leave just the source and the two targets: no temporary file stays in the
    // folder.
    EXPECT_EQ(Names(dir), (std::set<std::string>{"from.wav", "to.wav", "new.wav"}));
}

// The copy is what the open file holds, including bytes written through it
// that no one has synced yet.
TEST(NativeSaveAs, CopiesWhatTheOpenFileHoldsNow) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    WriteFileBytes(from, {1, 2, 3});
    auto source = OpenFile(from, Access::ReadWrite);
    ASSERT_TRUE(source);
    std::uint32_t done = 0;
    // Not followed by Sync, so a copy that looked just at what had been synced could miss the last
    // two bytes.
    ASSERT_TRUE(WriteFull(*source, 3, AsBytes(ByteVector{4, 5}), done));
    std::uint32_t error = 0;
    ASSERT_TRUE(Native().SaveAs(*source, dir.File("to.wav").c_str(), error));
    EXPECT_EQ(ReadFileBytes(dir.File("to.wav")), (ByteVector{1, 2, 3, 4, 5}));
}

TEST(NativeSaveAs, AFailedSaveLeavesTheTargetAndTheSourceAsTheyWere) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    const std::string to = dir.File("to.wav");
    const ByteVector source = wavetest::PatternBytes(100'000);
    const ByteVector old = {9, 9};
    std::filesystem::create_directory(dir.File("folder"));
    // A folder with something in it, so the check at the end of each case shows whether a save
    // replaced or emptied it.
    WriteFileBytes(dir.File("folder/inside"), {});

    enum class Source { Native, Unreadable };
    struct Case {
        const char* name;
        std::string target;
        Access holder;  // how the library holds the target open during the save
        bool held;
        bool failAllocations;
        Source source;
        std::uint32_t error;  // 0: any non-zero code
    };
    const Case cases[] = {
        {"target held by a reader", to, Access::Read, true, false, Source::Native, CopyError(EWOULDBLOCK)},
        {"target held by a writer", to, Access::ReadWrite, true, false, Source::Native, CopyError(EWOULDBLOCK)},
        {"source cannot be read", to, Access::Read, false, false, Source::Unreadable, CopyError(EIO)},
#ifndef _WIN32
        // The POSIX copy moves the bytes through a buffer of its own.
        {"no memory", to, Access::Read, false, true, Source::Native, ENOMEM},
#endif
        {"target is a folder", dir.File("folder"), Access::Read, false, false, Source::Native, CopyError(EISDIR)},
        {"target folder missing", (dir.Path() / "nowhere" / "to.wav").string(), Access::Read, false, false,
         Source::Native, CopyError(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, so a case does not depend on what the one
        // before it left.
        WriteFileBytes(from, source);
        WriteFileBytes(to, old);
        wave::Owned<File> holder;
        if (c.held) {
            holder = OpenFile(to, c.holder);
            ASSERT_TRUE(holder);
        }
        auto native = OpenFile(from, Access::ReadWrite);
        ASSERT_TRUE(native);
        // Made for each case but used just where the row asks for it. It holds the same bytes as
        // the real source, so the failing reads are what stops the save.
        TrickleFile unreadable;
        unreadable.bytes = source;
        unreadable.failReads = true;
        // The cast gives both branches the type File&, so the expression refers to one of the two
        // objects.
        File& sourceFile = c.source == Source::Native ? *native : static_cast<File&>(unreadable);

        wavetest::TestAllocator allocator;
        allocator.RefuseAll();
        // Installed just around the save, so the opens above are not refused. SaveAs then has to
        // report the lack of memory as an ordinary error.
        if (c.failAllocations) allocator.Install();
        std::uint32_t error = 0;
        // Kept as a bool so that a file returned by mistake is closed at once and does not hold
        // the target during the checks below.
        const bool saved = static_cast<bool>(Native().SaveAs(sourceFile, c.target.c_str(), error));
        allocator.Uninstall();
        EXPECT_FALSE(saved);
        EXPECT_NE(error, 0u);
        // Rows with code 0 stop at the check for a non-zero code above, because there the code
        // depends on the system call that failed.
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << std::strerror(static_cast<int>(error));
        }
        // The target is released before it is read by name, so the holder of the first two rows
        // cannot get in the way.
        holder.reset();
        EXPECT_EQ(ReadFileBytes(to), old);
        // No temporary file is left behind by a failed save, and no folder is made for the missing
        // one.
        EXPECT_EQ(Names(dir), (std::set<std::string>{"from.wav", "to.wav", "folder"}));
        EXPECT_TRUE(std::filesystem::exists(dir.File("folder/inside")));

        // The source is still open, held, and readable through its handle.
        EXPECT_FALSE(OpenFile(from, Access::Read)) << "the source lost its lock";
        ByteVector back(source.size());
        std::uint32_t done = 0;
        // Read through the handle that was open during the save, from offset 0, which shows that
        // it still refers to the same file and bytes.
        ASSERT_TRUE(ReadFull(*native, 0, std::as_writable_bytes(std::span(back)), done));
        EXPECT_EQ(back, source);
    }
}

TEST(NativeSameFile, TheOpenFileUnderItsNameButNoOther) {
    TempDir dir;
    const std::string name = dir.File("a.wav");
    WriteFileBytes(name, {1});
    // The same content as the first file, so equal bytes must not count as the same file.
    WriteFileBytes(dir.File("b.wav"), {1});
    auto open = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(open);
    EXPECT_TRUE(Native().SameFile(*open, name.c_str()));
    // The same file under another spelling of its path, so comparing the two names as text would
    // not be enough.
    EXPECT_TRUE(Native().SameFile(*open, (dir.Path() / "." / "a.wav").string().c_str()));
    EXPECT_FALSE(Native().SameFile(*open, dir.File("b.wav").c_str()));
    // A name that does not exist is simply not the same file; the answer is false.
    EXPECT_FALSE(Native().SameFile(*open, dir.File("missing.wav").c_str()));
    // Not opened by the native file system, so there is no native handle to compare, and the
    // answer must still be false.
    TrickleFile notNative;
    EXPECT_FALSE(Native().SameFile(notNative, name.c_str())) << "a file of another file system";
}

TEST(NativeChunkStream, WalksARealFile) {
    TempDir dir;
    const std::string name = dir.File("f.wav");
    WriteFileBytes(name, wavetest::PcmWave(1, 8000, 8, {1, 2, 3}));
    auto file = OpenFile(name, Access::Read);
    ASSERT_TRUE(file);
    std::uint32_t error = 1;
    auto stream = Native().OpenChunkStream(*file, error);
    ASSERT_TRUE(stream);
    MMCKINFO riff{};
    MMCKINFO data{};
    // A zero form type accepts a RIFF of any form; the line below then checks which one was found.
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    EXPECT_EQ(riff.fccType, StringToFourcc("WAVE"));
    data.ckid = StringToFourcc("data");
    ASSERT_EQ(stream->Descend(data, &riff, ChunkSearch::FindChunk), kChunkOk);
    // 12 bytes of RIFF header and form type, 8 + 16 for fmt and 8 for the header of data put the
    // samples at 44. The size is the stated 3, without the pad byte.
    EXPECT_EQ(data.dwDataOffset, 44u);
    EXPECT_EQ(data.cksize, 3u);
    EXPECT_EQ(stream->Close(), kChunkOk);
}

}  // namespace
