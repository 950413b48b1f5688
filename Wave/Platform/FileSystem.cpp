// The parts of the platform seam that are the same everywhere: which file
// system the engine talks to, whole transfers on a file, and the chunk
// walker over the transport a file offers.
#include <atomic>
#include "Wave/Platform/ChunkWalker.h"
#include "Wave/Platform/Platform.h"

namespace wave::platform {
namespace {

std::atomic<FileSystem*> testFileSystem{nullptr};

}  // namespace

FileSystem& Files() noexcept {
    if (FileSystem* fileSystem = testFileSystem.load(std::memory_order_acquire)) return *fileSystem;
    return NativeFileSystem();
}

void SetFileSystemForTesting(FileSystem* fileSystem) noexcept {
    testFileSystem.store(fileSystem, std::memory_order_release);
}

bool ReadFull(File& file, std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept {
    FileTransport transport(file);
    return ReadFull(static_cast<ByteTransport&>(transport), offset, buffer, done);
}

bool WriteFull(File& file, std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept {
    FileTransport transport(file);
    return WriteFull(static_cast<ByteTransport&>(transport), offset, data, done);
}

Owned<ChunkStream> OpenFileChunkStream(File& file, std::uint32_t& error) noexcept {
    Owned<ByteTransport> transport = file.OpenChunkTransport(error);
    if (error != 0) return {};
    if (!transport) transport = Make<FileTransport>(file);
    if (!transport) {
        error = kChunkOutOfMemory;
        return {};
    }
    return OpenChunkWalker(std::move(transport), error);
}

}  // namespace wave::platform
