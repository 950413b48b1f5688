// Shared helpers of the core suites: an in-memory file system to install
// through the platform seam, an allocator that watches or refuses
// allocations, and small format builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "RiffBuilder.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Wave.h"

namespace coretest {

using wavetest::ByteVector;

// A file held in memory; several opens of one name share its bytes.
class MemoryFile final : public wave::platform::File {
public:
    explicit MemoryFile(std::shared_ptr<ByteVector> bytes) noexcept : bytes_(std::move(bytes)) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset >= bytes_->size()) return true;
        const std::size_t count = std::min<std::size_t>(buffer.size(), bytes_->size() - offset);
        std::memcpy(buffer.data(), bytes_->data() + offset, count);
        done = static_cast<std::uint32_t>(count);
        return true;
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        if (offset + data.size() > bytes_->size()) bytes_->resize(offset + data.size(), 0);
        std::memcpy(bytes_->data() + offset, data.data(), data.size());
        done = static_cast<std::uint32_t>(data.size());
        return true;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        size = bytes_->size();
        return true;
    }
    bool Truncate(std::uint64_t size) noexcept override {
        bytes_->resize(size);
        return true;
    }
    bool Reserve(std::uint64_t size) noexcept override {
        if (size > bytes_->size()) bytes_->resize(size);
        return true;
    }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return 0; }

private:
    std::shared_ptr<ByteVector> bytes_;
};

// Files by name, in memory, installed for the lifetime of the object.
class MemoryFileSystem final : public wave::platform::FileSystem {
public:
    MemoryFileSystem() { wave::platform::SetFileSystemForTesting(this); }
    ~MemoryFileSystem() override { wave::platform::SetFileSystemForTesting(nullptr); }
    MemoryFileSystem(const MemoryFileSystem&) = delete;
    MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override {
        ++opens;
        auto found = files.find(name);
        if (found == files.end()) {
            if (access == wave::platform::Access::Read) {
                error = 2;  // no such file
                return {};
            }
            found = files.emplace(name, std::make_shared<ByteVector>()).first;
        }
        return wave::Make<MemoryFile>(found->second);
    }
    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override {
        auto found = files.find(from);
        if (found == files.end()) {
            error = 2;
            return false;
        }
        files[to] = std::make_shared<ByteVector>(*found->second);
        return true;
    }
    bool SameFile(const char* a, const char* b) noexcept override { return std::strcmp(a, b) == 0; }
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override {
        return wave::platform::OpenPortableChunkStream(file, error);
    }

    void Put(const std::string& name, ByteVector bytes) { files[name] = std::make_shared<ByteVector>(std::move(bytes)); }
    bool Has(const std::string& name) const { return files.count(name) != 0; }

    std::map<std::string, std::shared_ptr<ByteVector>> files;
    int opens = 0;
};

// Watches allocations (largest, live count) and refuses them on demand,
// installed for the lifetime of the object.
class WatchingAllocator final : public wave::Allocator {
public:
    WatchingAllocator() { wave::SetAllocatorForTesting(this); }
    ~WatchingAllocator() override { wave::SetAllocatorForTesting(nullptr); }
    WatchingAllocator(const WatchingAllocator&) = delete;
    WatchingAllocator& operator=(const WatchingAllocator&) = delete;

    void* Allocate(std::size_t size) noexcept override {
        if (refuseAll) return nullptr;
        largest = std::max(largest, size);
        void* block = std::calloc(1, size == 0 ? 1 : size);
        if (block != nullptr) ++live;
        return block;
    }
    void Release(void* block) noexcept override {
        if (block == nullptr) return;
        --live;
        std::free(block);
    }

    bool refuseAll = false;
    std::size_t largest = 0;
    long live = 0;  // may go below 0 for blocks allocated before installation
};

// An 18-byte format block (WAVEFORMATEX) with optional extra bytes; cbSize
// counts the extra bytes unless given.
inline ByteVector Format(std::uint16_t tag, std::uint16_t blockAlign, std::initializer_list<std::uint8_t> extra = {},
                         std::uint16_t channels = 1, std::uint16_t bits = 16) {
    return wavetest::FormatBytes(tag, channels, 8000, bits, blockAlign, extra);
}

// A format block with a 16-bit samples-per-block field at byte 18 (cbSize 2).
inline ByteVector CompressedFormat(std::uint16_t tag, std::uint16_t blockAlign, std::uint16_t samplesPerBlock,
                                   std::uint16_t channels = 1) {
    return Format(tag, blockAlign,
                  {static_cast<std::uint8_t>(samplesPerBlock), static_cast<std::uint8_t>(samplesPerBlock >> 8)},
                  channels, 4);
}

// The same block with nBlockAlign set (FormatBytes turns 0 into a default).
inline ByteVector WithBlockAlign(ByteVector format, std::uint16_t blockAlign) {
    format[12] = static_cast<std::uint8_t>(blockAlign);
    format[13] = static_cast<std::uint8_t>(blockAlign >> 8);
    return format;
}

inline const WAVEFORMATEX* AsFormat(const ByteVector& bytes) {
    return reinterpret_cast<const WAVEFORMATEX*>(bytes.data());
}

// The audio of a compressed file with a `fact` chunk.
inline ByteVector CompressedWave(const ByteVector& format, std::uint32_t samples, const ByteVector& audio) {
    ByteVector fact;
    wavetest::AppendU32(fact, samples);
    return wavetest::Riff(
        {wavetest::Chunk("fmt ", format), wavetest::Chunk("fact", fact), wavetest::Chunk("data", audio)});
}

}  // namespace coretest
