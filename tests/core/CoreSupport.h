// Shared helpers of the core suites: the in-memory file system installed
// through the platform seam, the test allocator, and small format builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MemoryFileSystem.h"
#include "RiffBuilder.h"
#include "TestAllocator.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Wave.h"

namespace coretest {

using wavetest::ByteVector;
using wavetest::TestAllocator;

// The in-memory file system, installed for the lifetime of the object, with
// no size limit. Opens of one name share its bytes whatever their access: the
// core suites hold a file open to write while they open it again to read.
class MemoryFileSystem final : public wavetest::MemoryFileSystem {
public:
    MemoryFileSystem() : wavetest::MemoryFileSystem(kNoSizeLimit, Sharing::Unlimited) { Install(); }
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
