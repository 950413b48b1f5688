// The file system seam over POSIX: positioned reads and writes on a file
// descriptor, sharing through advisory flock locks (readers share, a writer
// excludes every other opener of the library), and saving an open file under
// a new name into a file that is held before it appears. RIFF chunks go
// through the chunk walker over the file itself. Every system call goes through the
// table in PosixCalls.h.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "Wave/Platform/Platform.h"
#include "Wave/Platform/Posix/PosixCalls.h"

namespace wave::platform {
namespace {

constexpr PosixCalls kRealCalls = {
    [](const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buffer, size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); },
    [](int fd, const void* data, size_t size, off_t offset) { return ::pwrite(fd, data, size, offset); },
    [](int fd, struct stat* status) { return ::fstat(fd, status); },
    [](const char* name, struct stat* status) { return ::stat(name, status); },
    [](const char* name, struct stat* status) { return ::lstat(name, status); },
    [](const char* name, char* buffer, size_t size) { return ::readlink(name, buffer, size); },
    [](int fd, off_t size) { return ::ftruncate(fd, size); },
    [](int fd, off_t offset, off_t length) { return ::posix_fallocate(fd, offset, length); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* from, const char* to) { return ::link(from, to); },
    [](const char* name) { return ::unlink(name); },
};

PosixCalls calls = kRealCalls;

const PosixCalls& Sys() noexcept {
    return calls;
}

// One system call never moves more than this (and so fits `done`).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kMaxCopyBuffer = std::size_t{1} << 20;
constexpr std::size_t kMinCopyBuffer = 4 * 1024;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// How often an open or a save starts over when another process changed what
// the name denotes under it; more means someone keeps doing it on purpose.
constexpr int kMaxAttempts = 16;
// Symbolic links followed from a save's target before giving up (as the
// kernel's own limit for a path).
constexpr int kMaxLinkHops = 40;

// Calls `call` again for as long as a signal interrupts it (-1 with EINTR);
// any other result, errno included, is the caller's to judge.
template <class Call>
auto RetryInterrupted(Call&& call) noexcept {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

std::uint32_t ErrnoCode() noexcept {
    return static_cast<std::uint32_t>(errno);
}

// Never retried: the descriptor is gone even when close reports EINTR or
// EIO, and a second close could hit one another thread has just opened.
void CloseOnce(int fd) noexcept {
    if (fd >= 0) Sys().close(fd);
}

// Owns a descriptor; closes it unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { CloseOnce(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd) noexcept {
        CloseOnce(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int OpenRetrying(const char* name, int flags, mode_t mode) noexcept {
    return RetryInterrupted([&] { return Sys().open(name, flags, mode); });
}

int LockRetrying(int fd, int operation) noexcept {
    return RetryInterrupted([&] { return Sys().flock(fd, operation); });
}

int FsyncRetrying(int fd) noexcept {
    return RetryInterrupted([&] { return Sys().fsync(fd); });
}

bool SameInode(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only regular files hold RIFF data; anything else is refused.
std::uint32_t NotRegularFileError(const struct stat& status) noexcept {
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// Writes every byte at offset; 0 or an errno value.
int WriteAllAt(int fd, std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    while (size != 0) {
        const std::size_t piece = std::min(size, kMaxTransfer);
        const ssize_t put = Sys().pwrite(fd, data, piece, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return ENOSPC;
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return 0;
}

// A path of at most PATH_MAX - 1 bytes, on the stack.
struct Path {
    char text[PATH_MAX] = {};

    // 0, or ENAMETOOLONG when `name` does not fit.
    int Assign(const char* name) noexcept {
        const std::size_t length = strnlen(name, sizeof text);
        if (length >= sizeof text) return ENAMETOOLONG;
        std::memcpy(text, name, length + 1);
        return 0;
    }
    // The length of the folder part including its last slash (0: none).
    std::size_t FolderPrefix() const noexcept {
        const char* slash = std::strrchr(text, '/');
        return slash == nullptr ? 0 : static_cast<std::size_t>(slash - text) + 1;
    }
};

// The folder that holds `name`: "." for a bare name, "/" for one in the root.
Path FolderOf(const char* name) noexcept {
    Path folder;
    if (folder.Assign(name) != 0) return folder;
    const std::size_t prefix = folder.FolderPrefix();
    if (prefix == 0) {
        folder.text[0] = '.';
        folder.text[1] = '\0';
    } else {
        folder.text[prefix == 1 ? 1 : prefix - 1] = '\0';
    }
    return folder;
}

// Makes the entries of the folder holding `name` durable, so a file created
// or renamed there is still there after a power cut; 0 or an errno value. A
// folder whose file system cannot sync it has nothing more to make durable.
int SyncFolderOf(const char* name) noexcept {
    const Path folder = FolderOf(name);
    if (folder.text[0] == '\0') return ENAMETOOLONG;
    Descriptor fd(OpenRetrying(folder.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    if (FsyncRetrying(fd.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Follows symbolic links at the end of `name` to the name of the file they
// lead to, which need not exist yet; folders on the way are the kernel's
// business. 0 or an errno value.
int ResolveLinks(const char* name, Path& resolved) noexcept {
    if (int error = resolved.Assign(name); error != 0) return error;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (Sys().lstat(resolved.text, &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        Path link;
        const ssize_t length = Sys().readlink(resolved.text, link.text, sizeof link.text);
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= sizeof link.text) return ENAMETOOLONG;
        link.text[length] = '\0';
        // A relative link is relative to the folder of the link itself.
        const std::size_t prefix = link.text[0] == '/' ? 0 : resolved.FolderPrefix();
        if (prefix + static_cast<std::size_t>(length) >= sizeof resolved.text) return ENAMETOOLONG;
        std::memcpy(resolved.text + prefix, link.text, static_cast<std::size_t>(length) + 1);
    }
    return ELOOP;
}

class PosixFile final : public File {
public:
    explicit PosixFile(int fd) noexcept : fd_(fd) {}
    ~PosixFile() override { CloseOnce(fd_); }  // also drops the lock
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int Fd() const noexcept { return fd_; }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset > kMaxOffset) return Fail(EOVERFLOW);
        const std::size_t piece = std::min(buffer.size(), kMaxTransfer);
        const ssize_t got =
            RetryInterrupted([&] { return Sys().pread(fd_, buffer.data(), piece, static_cast<off_t>(offset)); });
        if (got < 0) return Fail(ErrnoCode());
        done = static_cast<std::uint32_t>(got);
        return true;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset > kMaxOffset) return Fail(EFBIG);
        if (data.empty()) return true;
        const std::size_t piece = std::min(data.size(), kMaxTransfer);
        const ssize_t put =
            RetryInterrupted([&] { return Sys().pwrite(fd_, data.data(), piece, static_cast<off_t>(offset)); });
        if (put < 0) return Fail(ErrnoCode());
        if (put == 0) return Fail(ENOSPC);  // nothing moved and no reason given: no room
        done = static_cast<std::uint32_t>(put);
        return true;
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        struct stat status {};
        if (Sys().fstat(fd_, &status) != 0) return Fail(ErrnoCode());
        size = static_cast<std::uint64_t>(status.st_size);
        return true;
    }

    bool Truncate(std::uint64_t size) noexcept override {
        if (size > kMaxOffset) return Fail(EFBIG);
        return RetryInterrupted([&] { return Sys().ftruncate(fd_, static_cast<off_t>(size)); }) == 0 ||
               Fail(ErrnoCode());
    }

    bool Reserve(std::uint64_t size) noexcept override {
        if (size > kMaxOffset) return Fail(EFBIG);
        std::uint64_t oldSize = 0;
        if (!GetSize(oldSize)) return false;
        if (oldSize >= size) return true;

        int result = 0;
        do {
            result = Sys().posix_fallocate(fd_, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
        } while (result == EINTR);
        // Some file systems cannot allocate without writing: write the zeros.
        if (result == EOPNOTSUPP || result == EINVAL) result = WriteZeros(oldSize, size);
        if (result == 0) return true;

        // Leave the file as it was rather than half grown.
        RetryInterrupted([&] { return Sys().ftruncate(fd_, static_cast<off_t>(oldSize)); });
        return Fail(static_cast<std::uint32_t>(result));
    }

    bool Sync() noexcept override {
        return RetryInterrupted([&] { return Sys().fdatasync(fd_); }) == 0 || Fail(ErrnoCode());
    }

    std::uint32_t LastError() const noexcept override { return lastError_; }

private:
    bool Fail(std::uint32_t code) noexcept {
        lastError_ = code;
        return false;
    }

    int WriteZeros(std::uint64_t from, std::uint64_t to) noexcept {
        static const std::byte zeros[16 * 1024] = {};
        while (from < to) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, sizeof zeros));
            if (int error = WriteAllAt(fd_, from, zeros, piece); error != 0) return error;
            from += piece;
        }
        return 0;
    }

    int fd_;
    std::uint32_t lastError_ = 0;
};

// The new file of a save while it is made: a uniquely named file beside the
// target, locked from the start, removed again unless it was published.
class ScratchFile {
public:
    ScratchFile() noexcept = default;
    ~ScratchFile() {
        if (descriptor_.valid() && !published_) Sys().unlink(name_.text);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Creates it in the folder of `target`; 0 or an errno value.
    int Create(const char* target, mode_t mode) noexcept {
        static std::atomic<std::uint32_t> counter{0};
        if (int error = name_.Assign(target); error != 0) return error;
        const std::size_t prefix = name_.FolderPrefix();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int length = std::snprintf(name_.text + prefix, sizeof name_.text - prefix, ".wave-copy-%ld-%u.tmp",
                                             static_cast<long>(::getpid()), counter.fetch_add(1));
            if (length < 0 || static_cast<std::size_t>(length) >= sizeof name_.text - prefix) return ENAMETOOLONG;
            const int fd = OpenRetrying(name_.text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                descriptor_.reset(fd);
                // Nobody else knows the name yet; the lock is there before it
                // can be seen under the target's name.
                return LockRetrying(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            }
            if (errno != EEXIST) return errno;
        }
        return EEXIST;
    }

    int fd() const noexcept { return descriptor_.get(); }
    const char* Name() const noexcept { return name_.text; }

    // Gives it the target's name. An existing target (held by the caller)
    // is replaced; a missing one must still be missing, so that two saves
    // to one new name cannot both succeed. 0, EEXIST when the name was
    // taken meanwhile, or another errno value.
    int Publish(const char* target, bool replace) noexcept {
        if (replace) {
            if (Sys().rename(name_.text, target) != 0) return errno;
        } else if (Sys().link(name_.text, target) == 0) {
            Sys().unlink(name_.text);
        } else if (errno == EEXIST) {
            return EEXIST;
        } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EMLINK || errno == ENOSYS) {
            // A file system without hard links: a plain rename, which could
            // replace a file made under the name in the last instant.
            if (Sys().rename(name_.text, target) != 0) return errno;
        } else {
            return errno;
        }
        published_ = true;
        return 0;
    }

    int Release() noexcept { return descriptor_.release(); }

private:
    Path name_;
    Descriptor descriptor_;
    bool published_ = false;
};

// Copies every byte `source` holds now into fd, from offset 0 to the end as
// the reads find it. 0 or an errno value.
int CopyContent(File& source, int fd) noexcept {
    std::uint64_t size = 0;
    if (!source.GetSize(size)) return source.LastError() != 0 ? static_cast<int>(source.LastError()) : EIO;
    std::size_t bufferSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kMaxCopyBuffer));
    Bytes buffer = Bytes::Allocate(bufferSize);
    while (!buffer && bufferSize > kMinCopyBuffer) {
        bufferSize /= 2;
        buffer = Bytes::Allocate(bufferSize);
    }
    if (!buffer) return ENOMEM;
    for (std::uint64_t offset = 0;;) {
        std::uint32_t got = 0;
        if (!ReadFull(source, offset, buffer.span(), got)) {
            return source.LastError() != 0 ? static_cast<int>(source.LastError()) : EIO;
        }
        if (got == 0) return 0;
        if (int error = WriteAllAt(fd, offset, buffer.data(), got); error != 0) return error;
        offset += got;
    }
}

class PosixFileSystem final : public FileSystem {
public:
    Owned<File> Open(const char* name, Access access, std::uint32_t& error) noexcept override {
        error = 0;
        if (name == nullptr) {
            error = EINVAL;
            return {};
        }
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            bool again = false;
            Owned<File> file = OpenOnce(name, access, error, again);
            if (!again) return file;
        }
        error = EAGAIN;
        return {};
    }

    Owned<File> SaveAs(File& source, const char* target, std::uint32_t& error) noexcept override {
        error = 0;
        if (target == nullptr || *target == '\0') {
            error = EINVAL;
            return {};
        }
        // The link stays; the file it leads to is the one replaced.
        Path resolved;
        if (int failure = ResolveLinks(target, resolved); failure != 0) {
            error = static_cast<std::uint32_t>(failure);
            return {};
        }
        mode_t mode = 0666;
        if (auto* native = dynamic_cast<PosixFile*>(&source)) {
            struct stat status {};
            if (Sys().fstat(native->Fd(), &status) == 0) mode = status.st_mode & 0777;
        }
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            bool again = false;
            Owned<File> file = SaveOnce(source, resolved.text, mode, error, again);
            if (!again) return file;
        }
        error = EAGAIN;
        return {};
    }

    bool SameFile(File& file, const char* name) noexcept override {
        auto* native = dynamic_cast<PosixFile*>(&file);
        if (native == nullptr || name == nullptr) return false;
        struct stat open {};
        struct stat named {};
        if (Sys().fstat(native->Fd(), &open) != 0 || Sys().stat(name, &named) != 0) return false;
        return SameInode(open, named);
    }

    Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept override {
        return OpenFileChunkStream(file, error);
    }

private:
    // One try at opening; `again` when the name changed hands on the way.
    static Owned<File> OpenOnce(const char* name, Access access, std::uint32_t& error, bool& again) noexcept {
        // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
        const int flags = O_CLOEXEC | O_NONBLOCK | (access == Access::Read ? O_RDONLY : O_RDWR);
        Descriptor fd(OpenRetrying(name, flags, 0));
        bool created = false;
        Path createdName;  // through a dangling link: the file it names
        if (!fd.valid() && errno == ENOENT && access == Access::ReadWrite) {
            if (int failure = ResolveLinks(name, createdName); failure != 0) {
                error = static_cast<std::uint32_t>(failure);
                return {};
            }
            fd.reset(OpenRetrying(createdName.text, flags | O_CREAT | O_EXCL, 0666));
            if (!fd.valid() && errno == EEXIST) {
                again = true;  // made by someone else just now: open that one
                return {};
            }
            created = fd.valid();
        }
        if (!fd.valid()) {
            error = ErrnoCode();
            return {};
        }
        struct stat status {};
        if (Sys().fstat(fd.get(), &status) != 0) {
            error = ErrnoCode();
            return {};
        }
        if (!S_ISREG(status.st_mode)) {
            error = NotRegularFileError(status);
            return {};
        }
        const int statusFlags = Sys().fcntl(fd.get(), F_GETFL, 0);
        if (statusFlags < 0 || Sys().fcntl(fd.get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
            error = ErrnoCode();
            return {};
        }
        // Readers share; a writer excludes everyone. A conflict fails the open
        // with EWOULDBLOCK.
        if (LockRetrying(fd.get(), (access == Access::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            error = ErrnoCode();
            return {};
        }
        // A save under this name may have put another file there between the
        // open and the lock; holding the file it replaced would let this
        // handle work on a file nobody can find while the saver has the name.
        struct stat named {};
        if (Sys().stat(name, &named) != 0 || !SameInode(named, status)) {
            again = true;
            return {};
        }
        // A new file's entry in its folder is made durable with it.
        if (created) {
            if (int failure = SyncFolderOf(createdName.text); failure != 0) {
                error = static_cast<std::uint32_t>(failure);
                return {};
            }
        }
        Owned<PosixFile> file = Make<PosixFile>(fd.get());
        if (!file) {
            error = ENOMEM;
            return {};
        }
        fd.release();
        return file;
    }

    // One try at a save; `again` when the target changed hands on the way.
    static Owned<File> SaveOnce(File& source, const char* target, mode_t mode, std::uint32_t& error,
                                bool& again) noexcept {
        const auto fail = [&error](int code) {
            error = static_cast<std::uint32_t>(code);
            return Owned<File>();
        };
        // An existing target is held against the library's openers until it
        // has been replaced; if one has it open, the save is a sharing
        // violation. Anything but a regular file is refused without opening
        // it (opening a device can have effects of its own).
        Descriptor held;
        struct stat existing {};
        const bool exists = Sys().lstat(target, &existing) == 0;
        if (!exists && errno != ENOENT) return fail(errno);
        if (exists) {
            if (!S_ISREG(existing.st_mode)) return fail(static_cast<int>(NotRegularFileError(existing)));
            held.reset(OpenRetrying(target, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0));
            if (!held.valid()) {
                if (errno == ENOENT || errno == ELOOP) again = true;
                return fail(errno);
            }
            struct stat opened {};
            if (Sys().fstat(held.get(), &opened) != 0) return fail(errno);
            if (!SameInode(opened, existing)) {
                again = true;
                return {};
            }
            if (LockRetrying(held.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno);
            struct stat named {};
            if (Sys().lstat(target, &named) != 0 || !SameInode(named, opened)) {
                again = true;
                return {};
            }
        }

        ScratchFile scratch;
        if (int failure = scratch.Create(target, mode); failure != 0) return fail(failure);
        if (int failure = CopyContent(source, scratch.fd()); failure != 0) return fail(failure);
        if (FsyncRetrying(scratch.fd()) != 0) return fail(errno);

        if (int failure = scratch.Publish(target, exists); failure != 0) {
            if (failure == EEXIST) again = true;
            return fail(failure);
        }
        // Until its folder is synced the new name may not survive a power
        // cut; the handle then stays with its old file.
        if (int failure = SyncFolderOf(target); failure != 0) return fail(failure);
        Owned<PosixFile> file = Make<PosixFile>(scratch.fd());
        if (!file) return fail(ENOMEM);
        scratch.Release();
        return file;
    }
};

}  // namespace

PosixCalls& SystemCalls() noexcept {
    return calls;
}

const PosixCalls& RealSystemCalls() noexcept {
    return kRealCalls;
}

FileSystem& NativeFileSystem() noexcept {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

FOURCC StringToFourcc(const char* text) noexcept {
    char characters[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; text != nullptr && i < 4 && text[i] != '\0'; ++i) characters[i] = text[i];
    return MakeFourcc(characters[0], characters[1], characters[2], characters[3]);
}

void DebugOutput(const char* text) noexcept {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    const bool needsNewline = length == 0 || text[length - 1] != '\n';
    // One write per line, so lines from several threads or processes do not
    // interleave inside each other.
    char newline[] = "\n";
    struct iovec parts[2] = {{const_cast<char*>(text), length}, {newline, needsNewline ? 1U : 0U}};
    int count = 2;
    struct iovec* next = parts;
    while (count > 0) {
        const ssize_t written = ::writev(STDERR_FILENO, next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
}

}  // namespace wave::platform
