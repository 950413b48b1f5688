// Helpers for the write side: the shared test doubles (the wrapping file
// system that logs and breaks transfers, the test allocator), handles that
// close themselves, and the canonical file a commit must produce, built
// independently of the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "RiffBuilder.h"
#include "TestAllocator.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Wave.h"

namespace wavetest {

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
// Other programs' chunks go byte for byte in front of `data` (keptBefore)
// and after the DISP chunks (keptAfter).
ByteVector CanonicalFile(const ByteVector& format, std::uint32_t sampleCount, const ByteVector& audio,
                         const std::vector<InfoItem>& items = {}, const std::vector<ByteVector>& displays = {},
                         const std::vector<Chunk>& keptBefore = {}, const std::vector<Chunk>& keptAfter = {});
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
