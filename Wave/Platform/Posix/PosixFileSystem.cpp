// The file system seam over POSIX: positioned reads and writes on a file
// descriptor, sharing through advisory flock locks (readers share, a writer
// excludes every other opener of the library), and a copy that replaces its
// target atomically. RIFF chunks go through the portable chunk stream.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <fcntl.h>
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

namespace wave::platform {
namespace {

// One system call never moves more than this (and so fits `done`).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kMaxCopyBuffer = std::size_t{1} << 20;
constexpr std::size_t kMinCopyBuffer = 4 * 1024;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

std::uint32_t ErrnoCode() noexcept {
    return static_cast<std::uint32_t>(errno);
}

// Owns a descriptor; closes it unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int OpenRetrying(const char* name, int flags, mode_t mode) noexcept {
    int fd = -1;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int LockRetrying(int fd, int operation) noexcept {
    int result = -1;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Only regular files hold RIFF data; anything else is refused.
std::uint32_t NotRegularFileError(const struct stat& status) noexcept {
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// Writes every byte at offset; 0 or an errno value.
int WriteAllAt(int fd, std::uint64_t offset, const std::byte* data, std::size_t size) noexcept {
    while (size != 0) {
        const std::size_t piece = std::min(size, kMaxTransfer);
        const ssize_t put = ::pwrite(fd, data, piece, static_cast<off_t>(offset));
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

class PosixFile final : public File {
public:
    explicit PosixFile(int fd) noexcept : fd_(fd) {}
    ~PosixFile() override { ::close(fd_); }  // also drops the lock
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset > kMaxOffset) return Fail(EOVERFLOW);
        const std::size_t piece = std::min(buffer.size(), kMaxTransfer);
        ssize_t got = -1;
        do {
            got = ::pread(fd_, buffer.data(), piece, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return Fail(ErrnoCode());
        done = static_cast<std::uint32_t>(got);
        return true;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset > kMaxOffset) return Fail(EFBIG);
        if (data.empty()) return true;
        const std::size_t piece = std::min(data.size(), kMaxTransfer);
        ssize_t put = -1;
        do {
            put = ::pwrite(fd_, data.data(), piece, static_cast<off_t>(offset));
        } while (put < 0 && errno == EINTR);
        if (put < 0) return Fail(ErrnoCode());
        if (put == 0) return Fail(ENOSPC);  // nothing moved and no reason given: no room
        done = static_cast<std::uint32_t>(put);
        return true;
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return Fail(ErrnoCode());
        size = static_cast<std::uint64_t>(status.st_size);
        return true;
    }

    bool Truncate(std::uint64_t size) noexcept override {
        if (size > kMaxOffset) return Fail(EFBIG);
        int result = -1;
        do {
            result = ::ftruncate(fd_, static_cast<off_t>(size));
        } while (result != 0 && errno == EINTR);
        return result == 0 || Fail(ErrnoCode());
    }

    bool Reserve(std::uint64_t size) noexcept override {
        if (size > kMaxOffset) return Fail(EFBIG);
        std::uint64_t oldSize = 0;
        if (!GetSize(oldSize)) return false;
        if (oldSize >= size) return true;

        int result = 0;
        do {
            result = ::posix_fallocate(fd_, static_cast<off_t>(oldSize), static_cast<off_t>(size - oldSize));
        } while (result == EINTR);
        // Some file systems cannot allocate without writing: write the zeros.
        if (result == EOPNOTSUPP || result == EINVAL) result = WriteZeros(oldSize, size);
        if (result == 0) return true;

        // Leave the file as it was rather than half grown.
        while (::ftruncate(fd_, static_cast<off_t>(oldSize)) != 0 && errno == EINTR) {
        }
        return Fail(static_cast<std::uint32_t>(result));
    }

    bool Sync() noexcept override {
        int result = -1;
        do {
            result = ::fdatasync(fd_);
        } while (result != 0 && errno == EINTR);
        return result == 0 || Fail(ErrnoCode());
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

// A scratch file beside the copy's target, removed unless it was renamed.
class TemporaryFile {
public:
    TemporaryFile() noexcept = default;
    ~TemporaryFile() {
        if (name_ && !kept_) ::unlink(Name());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates a new file with a unique name in the folder of `target`.
    std::uint32_t Create(const char* target, mode_t mode) noexcept {
        static std::atomic<std::uint32_t> counter{0};
        const char* slash = std::strrchr(target, '/');
        const std::size_t folderLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
        name_ = Bytes::Allocate(folderLength + 64);
        if (!name_) return ENOMEM;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::memcpy(name_.data(), target, folderLength);
            std::snprintf(reinterpret_cast<char*>(name_.data()) + folderLength, 64, ".wave-copy-%ld-%u.tmp",
                          static_cast<long>(::getpid()), counter.fetch_add(1));
            const int fd = OpenRetrying(Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                descriptor_.reset(fd);
                return 0;
            }
            if (errno != EEXIST) {
                const std::uint32_t error = ErrnoCode();
                name_ = Bytes();
                return error;
            }
        }
        name_ = Bytes();
        return EEXIST;
    }

    int fd() const noexcept { return descriptor_.get(); }
    const char* Name() const noexcept { return reinterpret_cast<const char*>(name_.data()); }

    // Closes the file, reporting a late write error.
    std::uint32_t Close() noexcept {
        if (::close(descriptor_.release()) != 0 && errno != EINTR) return ErrnoCode();
        return 0;
    }

    void Keep() noexcept { kept_ = true; }

private:
    Descriptor descriptor_;
    Bytes name_;
    bool kept_ = false;
};

// Makes a rename in the folder of `name` durable; best effort.
void SyncFolderOf(const char* name) noexcept {
    const char* slash = std::strrchr(name, '/');
    const std::size_t length = slash == nullptr ? 1 : static_cast<std::size_t>(slash - name) + 1;
    Bytes folder = Bytes::Allocate(length + 1);
    if (!folder) return;
    if (slash == nullptr) {
        folder.data()[0] = std::byte{'.'};
    } else {
        std::memcpy(folder.data(), name, length);
    }
    Descriptor fd(OpenRetrying(reinterpret_cast<const char*>(folder.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.valid()) ::fsync(fd.get());
}

class PosixFileSystem final : public FileSystem {
public:
    Owned<File> Open(const char* name, Access access, std::uint32_t& error) noexcept override {
        if (name == nullptr) {
            error = EINVAL;
            return {};
        }
        // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
        const int flags = O_CLOEXEC | O_NONBLOCK | (access == Access::Read ? O_RDONLY : (O_RDWR | O_CREAT));
        Descriptor fd(OpenRetrying(name, flags, 0666));
        if (!fd.valid()) {
            error = ErrnoCode();
            return {};
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) {
            error = ErrnoCode();
            return {};
        }
        if (!S_ISREG(status.st_mode)) {
            error = NotRegularFileError(status);
            return {};
        }
        const int statusFlags = ::fcntl(fd.get(), F_GETFL);
        if (statusFlags < 0 || ::fcntl(fd.get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
            error = ErrnoCode();
            return {};
        }
        // Readers share; a writer excludes everyone. A conflict fails the open
        // with EWOULDBLOCK. A file this open has just created cannot be
        // locked by anyone else first unless they opened it too, so it is
        // theirs as much as ours and is left in place.
        if (LockRetrying(fd.get(), (access == Access::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            error = ErrnoCode();
            return {};
        }
        Owned<PosixFile> file = Make<PosixFile>(fd.get());
        if (!file) {
            error = ENOMEM;
            return {};
        }
        fd.release();
        error = 0;
        return file;
    }

    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override {
        error = CopyFile(from, to);
        return error == 0;
    }

    bool SameFile(const char* a, const char* b) noexcept override {
        if (a == nullptr || b == nullptr) return false;
        if (std::strcmp(a, b) == 0) return true;
        struct stat first {};
        struct stat second {};
        if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept override {
        return OpenFileChunkStream(file, error);
    }

private:
    static std::uint32_t CopyFile(const char* from, const char* to) noexcept {
        if (from == nullptr || to == nullptr || *to == '\0') return EINVAL;

        // Hold an existing target against library openers until it has been
        // replaced; if one has it open, the copy is a sharing violation.
        Descriptor target(OpenRetrying(to, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
        if (target.valid()) {
            if (LockRetrying(target.get(), LOCK_EX | LOCK_NB) != 0) return ErrnoCode();
        } else if (errno != ENOENT) {
            return ErrnoCode();
        }

        // The source may be held by a library writer (saving an open file
        // under a new name), so it is read without a lock.
        Descriptor source(OpenRetrying(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
        if (!source.valid()) return ErrnoCode();
        struct stat status {};
        if (::fstat(source.get(), &status) != 0) return ErrnoCode();
        if (!S_ISREG(status.st_mode)) return NotRegularFileError(status);

        TemporaryFile scratch;
        if (std::uint32_t error = scratch.Create(to, status.st_mode & 0777); error != 0) return error;

        std::size_t bufferSize = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), 1, kMaxCopyBuffer));
        Bytes buffer = Bytes::Allocate(bufferSize);
        while (!buffer && bufferSize > kMinCopyBuffer) {
            bufferSize /= 2;
            buffer = Bytes::Allocate(bufferSize);
        }
        if (!buffer) return ENOMEM;

        // Read to the end of the file as it is now, whatever fstat said.
        std::uint64_t offset = 0;
        for (;;) {
            ssize_t got = -1;
            do {
                got = ::pread(source.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            } while (got < 0 && errno == EINTR);
            if (got < 0) return ErrnoCode();
            if (got == 0) break;
            if (int error = WriteAllAt(scratch.fd(), offset, buffer.data(), static_cast<std::size_t>(got));
                error != 0)
                return static_cast<std::uint32_t>(error);
            offset += static_cast<std::uint64_t>(got);
        }
        if (::fsync(scratch.fd()) != 0) return ErrnoCode();
        if (std::uint32_t error = scratch.Close(); error != 0) return error;
        if (::rename(scratch.Name(), to) != 0) return ErrnoCode();
        scratch.Keep();
        SyncFolderOf(to);
        return 0;
    }
};

}  // namespace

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
