// Test doubles and helpers for the write side: a file system that logs every
// transfer (and can fail or shorten them), an allocator that refuses chosen
// sizes, handles that close themselves, and the canonical file a commit must
// produce, built independently of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RiffBuilder.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Wave.h"

namespace wavetest {

enum class IoKind { Read, Write, Truncate, Reserve, Sync };

struct IoEvent {
    IoKind kind;
    std::uint64_t offset;  // the new size for Truncate and Reserve
    std::uint64_t size;    // bytes asked for (Read/Write)
    bool operator==(const IoEvent&) const = default;
};
std::string Describe(const IoEvent& event);
std::string Describe(const std::vector<IoEvent>& events);

// What the logging file system does to the transfers it passes on.
struct IoFaults {
    // Writes are handed on in slices of at most this many bytes (short writes).
    std::uint64_t maxWriteSlice = 0;  // 0: whole
    // When not 0, the size every file reports (a huge file without the disk).
    std::uint64_t reportedSize = 0;
    // Returning true fails the call before it reaches the file.
    std::function<bool(const IoEvent&)> fail;
};

// Every file it opens logs into one shared list. Chunk streams run over the
// logging file, so their transfers are logged as well.
class LoggingFileSystem final : public wave::platform::FileSystem {
public:
    LoggingFileSystem() = default;

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override;
    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override;
    bool SameFile(const char* a, const char* b) noexcept override;
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override;

    // Wraps an open file so that its transfers are logged here.
    wave::Owned<wave::platform::File> Wrap(wave::Owned<wave::platform::File> inner) noexcept;

    std::vector<IoEvent> events;
    IoFaults faults;
    // Returning true makes the open of that name fail (as a locked file does).
    std::function<bool(const char*)> failOpen;
    int opens = 0;
    int copies = 0;

    std::vector<IoEvent> Of(IoKind kind) const;
    // Reads and writes of at least minimum bytes (the mover's pieces, not the
    // chunk stream's small transfers).
    std::vector<IoEvent> LargeTransfers(std::uint64_t minimum = 64 * 1024) const;
    int Count(IoKind kind) const;
};

// Installs a file system for the engine while in scope.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(wave::platform::FileSystem& fileSystem);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

// Refuses the allocations `refuse` picks; logs every size asked for.
class RefusingAllocator final : public wave::Allocator {
public:
    explicit RefusingAllocator(std::function<bool(std::size_t)> refuse) : refuse_(std::move(refuse)) {}
    void* Allocate(std::size_t size) noexcept override;
    void Release(void* block) noexcept override;
    std::vector<std::size_t> requested;

private:
    std::function<bool(std::size_t)> refuse_;
};

class ScopedAllocator {
public:
    explicit ScopedAllocator(wave::Allocator& allocator);
    ~ScopedAllocator();
    ScopedAllocator(const ScopedAllocator&) = delete;
    ScopedAllocator& operator=(const ScopedAllocator&) = delete;
};

// A handle that is closed when it goes out of scope.
class WaveHandle {
public:
    WaveHandle(const std::string& path, std::uint32_t mode) : handle_(WaveOpen(path.c_str(), mode)) {}
    ~WaveHandle() { Close(); }
    WaveHandle(const WaveHandle&) = delete;
    WaveHandle& operator=(const WaveHandle&) = delete;
    operator std::uint32_t() const { return handle_; }
    void Close() {
        if (handle_ != 0) WaveClose(handle_);
        handle_ = 0;
    }

private:
    std::uint32_t handle_;
};

// Format blocks as callers pass them (18 bytes for PCM, cbSize included).
ByteVector PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
// IMA ADPCM: 4-bit, cbSize 2, samples per block from the block size.
ByteVector ImaAdpcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign = 256);
// Microsoft ADPCM: cbSize 32 (samples per block, 7 coefficient pairs).
ByteVector MsAdpcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign = 256);
// GSM 6.10: 65-byte blocks of 320 samples, cbSize 2.
ByteVector Gsm610Format(std::uint32_t rate = 8000);

std::uint32_t SetFormat(std::uint32_t handle, const ByteVector& format);
// Writes all of `bytes` (as offered; the library rounds).
std::uint32_t Write(std::uint32_t handle, const ByteVector& bytes, std::uint32_t durationMs = 0,
                    std::uint32_t* lengthOut = nullptr);
std::uint32_t DataLength(std::uint32_t handle);
std::uint32_t SampleCount(std::uint32_t handle);
// All audio from the start, through WaveSetPosition(0) and WaveReadData.
ByteVector ReadAllAudio(std::uint32_t handle);

struct InfoItem {
    std::string id;
    ByteVector data;
};

// The file a commit must leave: RIFF/WAVE, `fmt ` (16 bytes for PCM, else
// 18 + cbSize), `fact` for compressed formats with a count, `data`, LIST/INFO
// with the items, then the DISP chunks.
ByteVector CanonicalFile(const ByteVector& format, std::uint32_t sampleCount, const ByteVector& audio,
                         const std::vector<InfoItem>& items = {}, const std::vector<ByteVector>& displays = {});
// Where the audio starts in that file.
std::uint32_t CanonicalHeaderSize(const ByteVector& format, std::uint32_t sampleCount);

// Empty when equal, else where and how they differ (with a short hex dump).
std::string CompareBytes(const ByteVector& actual, const ByteVector& expected);

}  // namespace wavetest

// EXPECT that two byte strings are equal, printing only the first difference.
#define EXPECT_BYTES_EQ(actual, expected)                                   \
    do {                                                                    \
        const std::string difference_ = ::wavetest::CompareBytes((actual), (expected)); \
        EXPECT_TRUE(difference_.empty()) << difference_;                    \
    } while (0)
