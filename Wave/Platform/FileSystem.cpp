// The parts of the platform seam that are the same everywhere: which file
// system the engine talks to, and the loops that turn single transfers into
// whole ones.
#include <atomic>
#include <limits>

#include "Wave/Platform/Platform.h"

namespace wave::platform {
namespace {

std::atomic<FileSystem*> testFileSystem{nullptr};

// One transfer never asks for more than this, so a count always fits the
// 32-bit `done` of ReadAt/WriteAt.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

FileSystem& Files() noexcept {
    if (FileSystem* fileSystem = testFileSystem.load(std::memory_order_acquire)) return *fileSystem;
    return NativeFileSystem();
}

void SetFileSystemForTesting(FileSystem* fileSystem) noexcept {
    testFileSystem.store(fileSystem, std::memory_order_release);
}

bool ReadFull(File& file, std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept {
    done = 0;
    // `done` could not count a longer transfer; nothing in the library asks.
    if (buffer.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    while (done < buffer.size()) {
        std::span<std::byte> rest = buffer.subspan(done);
        if (rest.size() > kMaxTransfer) rest = rest.first(kMaxTransfer);
        std::uint32_t got = 0;
        if (!file.ReadAt(offset + done, rest, got)) return false;
        if (got == 0) break;  // end of file
        if (got > rest.size()) got = static_cast<std::uint32_t>(rest.size());
        done += got;
    }
    return true;
}

bool WriteFull(File& file, std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept {
    done = 0;
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    while (done < data.size()) {
        std::span<const std::byte> rest = data.subspan(done);
        if (rest.size() > kMaxTransfer) rest = rest.first(kMaxTransfer);
        std::uint32_t put = 0;
        if (!file.WriteAt(offset + done, rest, put)) return false;
        // A write that moves nothing without an error would repeat forever;
        // it means there is no room left (the POSIX file reports ENOSPC).
        if (put == 0) return false;
        if (put > rest.size()) put = static_cast<std::uint32_t>(rest.size());
        done += put;
    }
    return true;
}

}  // namespace wave::platform
