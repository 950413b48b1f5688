// The paths of the POSIX file system that real system calls almost never
// take, driven through its table of system calls: interrupted calls, a file
// system without posix_fallocate, errors from fdatasync and close, and the
// folder syncs that make new names durable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "NativeFiles.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Platform/Posix/PosixCalls.h"
#include "Wave/Wave.h"

namespace {

using namespace wave::platform;
using wavetest::AsBytes;
using wavetest::ByteVector;
using wavetest::Native;
using wavetest::OpenFile;
using wavetest::ReadFileBytes;
using wavetest::TempDir;
using wavetest::WriteFileBytes;

// What the replaced slots do: fail the next `failures` calls of a slot with
// `error` (EINTR, EIO, ...), and count every call per slot.
struct Script {
    std::map<std::string, int> calls;
    std::map<std::string, int> failures;
    std::map<std::string, int> errors;
    int folderSyncs = 0;  // fsync calls on a folder

    // True when this call of `slot` is to fail; errno is then set.
    bool Fails(const char* slot) {
        ++calls[slot];
        int& left = failures[slot];
        if (left == 0) return false;
        --left;
        errno = errors[slot];
        return true;
    }
} script;

const PosixCalls& Real() { return RealSystemCalls(); }

// Puts the scripted slots in the table while in scope.
class ScriptedCalls {
public:
    ScriptedCalls() : saved_(SystemCalls()) {
        script = Script{};
        PosixCalls& calls = SystemCalls();
        calls.open = [](const char* name, int flags, mode_t mode) {
            return script.Fails("open") ? -1 : Real().open(name, flags, mode);
        };
        calls.close = [](int fd) {
            ++script.calls["close"];
            const int result = Real().close(fd);  // the descriptor is gone either way
            int& left = script.failures["close"];
            if (left == 0) return result;
            --left;
            errno = script.errors["close"];
            return -1;
        };
        calls.pread = [](int fd, void* buffer, size_t size, off_t offset) -> ssize_t {
            return script.Fails("pread") ? -1 : Real().pread(fd, buffer, size, offset);
        };
        calls.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            return script.Fails("pwrite") ? -1 : Real().pwrite(fd, data, size, offset);
        };
        calls.ftruncate = [](int fd, off_t size) {
            return script.Fails("ftruncate") ? -1 : Real().ftruncate(fd, size);
        };
        calls.posix_fallocate = [](int fd, off_t offset, off_t length) {
            // Reports its error as the result, not in errno.
            return script.Fails("posix_fallocate") ? script.errors["posix_fallocate"]
                                                   : Real().posix_fallocate(fd, offset, length);
        };
        calls.fdatasync = [](int fd) { return script.Fails("fdatasync") ? -1 : Real().fdatasync(fd); };
        calls.fsync = [](int fd) {
            struct stat status {};
            const bool folder = Real().fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
            if (folder) ++script.folderSyncs;
            return script.Fails(folder ? "fsync folder" : "fsync") ? -1 : Real().fsync(fd);
        };
        calls.flock = [](int fd, int operation) { return script.Fails("flock") ? -1 : Real().flock(fd, operation); };
        calls.link = [](const char* from, const char* to) { return script.Fails("link") ? -1 : Real().link(from, to); };
    }
    ~ScriptedCalls() { SystemCalls() = saved_; }
    ScriptedCalls(const ScriptedCalls&) = delete;
    ScriptedCalls& operator=(const ScriptedCalls&) = delete;

    static void Fail(const char* slot, int error, int times = 1) {
        script.failures[slot] = times;
        script.errors[slot] = error;
    }

private:
    PosixCalls saved_;
};

// Every call the layer retries gets through two EINTRs in a row.
TEST(PosixCalls, InterruptedCallsAreRepeated) {
    TempDir dir;
    const std::string name = dir.File("f.wav");
    WriteFileBytes(name, {1, 2, 3, 4});
    struct Case {
        const char* slot;
        std::function<bool(File&)> use;  // on a file open for writing
    };
    const Case cases[] = {
        {"pread",
         [](File& file) {
             std::byte buffer[4];
             std::uint32_t done = 0;
             return file.ReadAt(0, buffer, done) && done == 4;
         }},
        {"pwrite",
         [](File& file) {
             std::uint32_t done = 0;
             return file.WriteAt(4, AsBytes(ByteVector{5}), done) && done == 1;
         }},
        {"ftruncate", [](File& file) { return file.Truncate(3); }},
        {"posix_fallocate", [](File& file) { return file.Reserve(4096); }},
        {"fdatasync", [](File& file) { return file.Sync(); }},
        {"fsync",
         [&](File& file) {
             std::uint32_t error = 0;
             return static_cast<bool>(Native().SaveAs(file, dir.File("saved.wav").c_str(), error));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        std::filesystem::remove(dir.File("saved.wav"));
        auto file = OpenFile(name, Access::ReadWrite);
        ASSERT_TRUE(file);
        ScriptedCalls calls;
        ScriptedCalls::Fail(c.slot, EINTR, 2);
        EXPECT_TRUE(c.use(*file));
        EXPECT_EQ(script.failures[c.slot], 0) << "not called again after EINTR";
        EXPECT_EQ(script.calls[c.slot], 3);
    }

    // Opening: both the open and the lock.
    for (const char* slot : {"open", "flock"}) {
        SCOPED_TRACE(slot);
        ScriptedCalls calls;
        ScriptedCalls::Fail(slot, EINTR, 2);
        EXPECT_TRUE(OpenFile(name, Access::ReadWrite));
        EXPECT_EQ(script.failures[slot], 0);
    }
}

// close is called once per descriptor whatever it reports: the descriptor is
// gone after an EINTR or EIO, and a second close could hit another thread's.
TEST(PosixCalls, CloseIsNeverRepeated) {
    TempDir dir;
    const std::string name = dir.File("f.wav");
    WriteFileBytes(name, wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(100)));
    for (int error : {EINTR, EIO, ENOSPC}) {
        SCOPED_TRACE(std::strerror(error));
        ScriptedCalls calls;
        const std::uint32_t wave = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveFlush(wave), 1u);
        script.calls["close"] = 0;
        ScriptedCalls::Fail("close", error, 5);
        EXPECT_EQ(WaveClose(wave), 1u);
        EXPECT_EQ(script.calls["close"], 1);
        const std::uint32_t again = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        EXPECT_NE(again, 0u) << "the lock outlived the close";
        WaveClose(again);
    }
}

// Where posix_fallocate is not supported the reserved space is written with
// zeros; a fill that fails leaves the file at its old size.
TEST(PosixCalls, ReserveWithoutFallocateWritesZeros) {
    TempDir dir;
    const std::string name = dir.File("r");
    for (int unsupported : {EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(std::strerror(unsupported));
        WriteFileBytes(name, {7, 7, 7});
        auto file = OpenFile(name, Access::ReadWrite);
        ASSERT_TRUE(file);
        ScriptedCalls calls;
        ScriptedCalls::Fail("posix_fallocate", unsupported);
        ASSERT_TRUE(file->Reserve(40'000));
        EXPECT_GE(script.calls["pwrite"], 1);
        ByteVector expected(40'000, 0);
        expected[0] = expected[1] = expected[2] = 7;
        EXPECT_EQ(ReadFileBytes(name), expected);
    }

    struct Case {
        const char* name;
        const char* slot;
        int error;
    };
    const Case cases[] = {
        {"no space", "posix_fallocate", ENOSPC},
        {"fill finds the disk full", "pwrite", ENOSPC},
        {"fill meets an I/O error", "pwrite", EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(name, {7, 7, 7});
        auto file = OpenFile(name, Access::ReadWrite);
        ASSERT_TRUE(file);
        ScriptedCalls calls;
        if (std::string(c.slot) == "pwrite") ScriptedCalls::Fail("posix_fallocate", EOPNOTSUPP);
        ScriptedCalls::Fail(c.slot, c.error);
        EXPECT_FALSE(file->Reserve(100'000));
        EXPECT_EQ(file->LastError(), static_cast<std::uint32_t>(c.error));
        EXPECT_EQ(ReadFileBytes(name), (ByteVector{7, 7, 7})) << "left half grown";
    }
}

// EIO or ENOSPC from fdatasync fails the commit that ends with it; the next
// commit succeeds and leaves the committed file.
TEST(PosixCalls, SyncErrorsFailTheCommit) {
    TempDir dir;
    const std::string name = dir.File("f.wav");
    const ByteVector audio = wavetest::PatternBytes(1000);
    for (int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(std::strerror(error));
        WriteFileBytes(name, wavetest::PcmWave(1, 8000, 16, audio));
        const std::uint32_t wave = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveSetListChunk(wave, "INAM", "x", 1), 1u);
        {
            ScriptedCalls calls;
            ScriptedCalls::Fail("fdatasync", error);
            EXPECT_EQ(WaveFlush(wave), 0u);
            EXPECT_EQ(script.calls["fdatasync"], 1);
        }
        auto file = OpenFile(name, Access::Read);
        EXPECT_FALSE(file) << "the handle lost its lock";
        ASSERT_EQ(WaveFlush(wave), 1u);
        ASSERT_EQ(WaveClose(wave), 1u);
        const ByteVector bytes = ReadFileBytes(name);
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), audio.begin(), audio.end()), bytes.end());
    }
}

// A new name is durable only once its folder is synced: after a new file is
// created, and after a save put its copy there.
TEST(PosixCalls, NewNamesSyncTheirFolder) {
    TempDir dir;
    const std::string existing = dir.File("old.wav");
    WriteFileBytes(existing, wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(100)));
    ScriptedCalls calls;

    EXPECT_TRUE(OpenFile(existing, Access::ReadWrite));
    EXPECT_EQ(script.folderSyncs, 0) << "opening an existing file has nothing to make durable";
    EXPECT_TRUE(OpenFile(dir.File("new.wav"), Access::ReadWrite));
    EXPECT_EQ(script.folderSyncs, 1);

    auto source = OpenFile(existing, Access::ReadWrite);
    ASSERT_TRUE(source);
    std::uint32_t error = 0;
    for (const char* target : {"copy.wav", "new.wav"}) {  // missing, then existing
        SCOPED_TRACE(target);
        script.folderSyncs = 0;
        EXPECT_TRUE(Native().SaveAs(*source, dir.File(target).c_str(), error));
        EXPECT_EQ(script.folderSyncs, 1);
    }
}

// When the folder cannot be synced the new name may not survive a power
// cut: the open or the save reports failure (a folder that cannot be synced
// at all, EINVAL, has nothing to sync).
TEST(PosixCalls, FolderSyncErrors) {
    TempDir dir;
    const std::string existing = dir.File("old.wav");
    const ByteVector bytes = wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(100));
    WriteFileBytes(existing, bytes);
    ScriptedCalls calls;

    std::uint32_t error = 0;
    ScriptedCalls::Fail("fsync folder", EIO);
    EXPECT_FALSE(OpenFile(dir.File("new.wav"), Access::ReadWrite, &error));
    EXPECT_EQ(error, static_cast<std::uint32_t>(EIO));
    ScriptedCalls::Fail("fsync folder", EINVAL);
    EXPECT_TRUE(OpenFile(dir.File("other.wav"), Access::ReadWrite));

    const std::uint32_t wave = WaveOpen(existing.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ScriptedCalls::Fail("fsync folder", EIO);
    EXPECT_EQ(WaveSetFilename(wave, dir.File("copy.wav").c_str()), 0u);
    char name[300] = {};
    ASSERT_EQ(WaveGetFilename(wave, name, sizeof name), 1u);
    EXPECT_EQ(std::string(name), existing) << "the handle left its file for a copy that may not last";
    EXPECT_EQ(WaveFlush(wave), 1u);
    EXPECT_EQ(WaveClose(wave), 1u);
}

// A file system without hard links still saves to a new name (by rename).
TEST(PosixCalls, SaveWithoutHardLinks) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    WriteFileBytes(from, {1, 2, 3});
    auto source = OpenFile(from, Access::ReadWrite);
    ASSERT_TRUE(source);
    ScriptedCalls calls;
    ScriptedCalls::Fail("link", EPERM);
    std::uint32_t error = 0;
    auto saved = Native().SaveAs(*source, dir.File("to.wav").c_str(), error);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadFileBytes(dir.File("to.wav")), (ByteVector{1, 2, 3}));
    EXPECT_EQ(wavetest::Names(dir), (std::set<std::string>{"from.wav", "to.wav"}));
}

// Each system call of a save fails in turn (EIO at the k-th call, k = 1, 2,
// ... until a save meets no fault): a failed save leaves the target as it
// was, no scratch file behind, and the source open, held and readable.
struct CountdownFault {
    int left = 0;  // calls until the one that fails; below 0: none fails
    bool met = false;
    bool Fails() {
        if (left < 0) return false;
        if (left-- != 0) return false;
        met = true;
        errno = EIO;
        return true;
    }
} countdown;

class FailingSaveCalls {
public:
    FailingSaveCalls() : saved_(SystemCalls()) {
        PosixCalls& calls = SystemCalls();
        calls.open = [](const char* name, int flags, mode_t mode) {
            return countdown.Fails() ? -1 : Real().open(name, flags, mode);
        };
        calls.pread = [](int fd, void* buffer, size_t size, off_t offset) -> ssize_t {
            return countdown.Fails() ? -1 : Real().pread(fd, buffer, size, offset);
        };
        calls.pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            return countdown.Fails() ? -1 : Real().pwrite(fd, data, size, offset);
        };
        calls.fstat = [](int fd, struct stat* status) { return countdown.Fails() ? -1 : Real().fstat(fd, status); };
        calls.stat = [](const char* name, struct stat* status) {
            return countdown.Fails() ? -1 : Real().stat(name, status);
        };
        calls.lstat = [](const char* name, struct stat* status) {
            return countdown.Fails() ? -1 : Real().lstat(name, status);
        };
        calls.fsync = [](int fd) { return countdown.Fails() ? -1 : Real().fsync(fd); };
        calls.flock = [](int fd, int operation) { return countdown.Fails() ? -1 : Real().flock(fd, operation); };
        calls.rename = [](const char* from, const char* to) {
            return countdown.Fails() ? -1 : Real().rename(from, to);
        };
        calls.link = [](const char* from, const char* to) { return countdown.Fails() ? -1 : Real().link(from, to); };
    }
    ~FailingSaveCalls() { SystemCalls() = saved_; }
    FailingSaveCalls(const FailingSaveCalls&) = delete;
    FailingSaveCalls& operator=(const FailingSaveCalls&) = delete;

private:
    PosixCalls saved_;
};

TEST(PosixCalls, EverySystemCallOfASaveFailsInTurn) {
    TempDir dir;
    const std::string from = dir.File("from.wav");
    const std::string to = dir.File("to.wav");
    const ByteVector source = wavetest::PatternBytes(200'000);
    const ByteVector old = {9, 9, 9};
    WriteFileBytes(from, source);
    auto file = OpenFile(from, Access::ReadWrite);
    ASSERT_TRUE(file);
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "new target");
        for (int k = 0;; ++k) {
            SCOPED_TRACE(k);
            std::filesystem::remove(to);
            if (targetExists) WriteFileBytes(to, old);
            bool saved = false;
            {
                FailingSaveCalls calls;
                countdown = CountdownFault{k};
                std::uint32_t error = 0;
                saved = static_cast<bool>(Native().SaveAs(*file, to.c_str(), error));
                if (!saved) {
                    EXPECT_NE(error, 0u);
                }
                countdown.left = -1;
            }
            // A save that fails after its copy took the name (the folder
            // sync) leaves that complete copy there.
            if (saved || (std::filesystem::exists(to) && ReadFileBytes(to) == source)) {
                EXPECT_EQ(ReadFileBytes(to), source);
            } else if (targetExists) {
                EXPECT_EQ(ReadFileBytes(to), old) << "a failed save changed the target";
            } else {
                EXPECT_FALSE(std::filesystem::exists(to)) << "a failed save left a partial target";
            }
            std::set<std::string> names = wavetest::Names(dir);
            names.erase("to.wav");
            EXPECT_EQ(names, (std::set<std::string>{"from.wav"})) << "a scratch file was left";
            ByteVector back(source.size());
            std::uint32_t done = 0;
            ASSERT_TRUE(ReadFull(*file, 0, std::as_writable_bytes(std::span(back)), done));
            EXPECT_EQ(back, source);
            EXPECT_FALSE(OpenFile(from, Access::Read)) << "the source lost its lock";
            if (!countdown.met || HasFailure()) {
                EXPECT_GT(k, 10) << "the save made fewer system calls than it must";
                break;
            }
        }
    }
}

// An open that has opened the target but not yet locked it when a save
// replaces that target: the lock it then gets is on a file that has lost its
// name, so the open must start over, and then finds the saved file held.
struct PausedLock {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;  // the opener is between its open and its lock
    bool saved = false;   // the save is done
} paused;
thread_local bool pauseMyLock = false;

TEST(PosixCalls, AnOpenBetweenItsOpenAndItsLockLosesToASave) {
    TempDir dir;
    const std::string original = dir.File("take.wav");
    const std::string target = dir.File("copy.wav");
    WriteFileBytes(original, wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(500)));
    WriteFileBytes(target, wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(300, 7)));
    const std::uint32_t wave = WaveOpen(original.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);

    const PosixCalls saved = SystemCalls();
    SystemCalls().flock = [](int fd, int operation) {
        if (pauseMyLock) {
            pauseMyLock = false;
            std::unique_lock lock(paused.mutex);
            paused.opened = true;
            paused.changed.notify_all();
            paused.changed.wait(lock, [] { return paused.saved; });
        }
        return Real().flock(fd, operation);
    };
    std::uint32_t opened = 0;
    std::thread opener([&] {
        pauseMyLock = true;
        opened = WaveOpen(target.c_str(), WAVE_OPEN_READWRITE);
    });
    {
        std::unique_lock lock(paused.mutex);
        paused.changed.wait(lock, [] { return paused.opened; });
    }
    const std::uint32_t savedOver = WaveSetFilename(wave, target.c_str());
    {
        std::lock_guard lock(paused.mutex);
        paused.saved = true;
        paused.changed.notify_all();
    }
    opener.join();
    SystemCalls() = saved;

    EXPECT_EQ(savedOver, 1u);
    EXPECT_EQ(opened, 0u) << "the open holds the replaced file while the save holds its name";
    if (opened != 0) WaveClose(opened);
    EXPECT_EQ(WaveClose(wave), 1u);
}

}  // namespace
