// Sample numbers to byte counts and back, through the format's samples per
// block. Computed in 64 bits and saturated at 0xFFFFFFFF, never wrapped.
#pragma once

#include <cstdint>

#include "Wave/Internal/WaveFile.h"

namespace wave {

inline constexpr std::uint32_t SPB_UNKNOWN = 0xFFFFFFFF;

// `bytes` rounded down to whole blocks; blockAlign must not be 0. Inline, and
// a mask for the usual power-of-two block sizes: every read and write call
// rounds, and the mask spares it a division.
inline std::uint32_t WholeBlocks(std::uint32_t bytes, std::uint32_t blockAlign) noexcept {
    return (blockAlign & (blockAlign - 1)) == 0 ? bytes & ~(blockAlign - 1) : bytes / blockAlign * blockAlign;
}

// How many leading bytes of a block with this format tag the library reads:
// the 18-byte header, and up to the end of the samples-per-block field where
// the format has one.
std::uint32_t FormatBytesRead(std::uint16_t tag) noexcept;

// Needs a format.
std::uint32_t GetSamplesPerBlock(const WaveFile& record) noexcept;
std::uint32_t SamplesToBytes(const WaveFile& record, std::uint32_t samples) noexcept;
std::uint32_t BytesToSamples(const WaveFile& record, std::uint32_t bytes) noexcept;

}  // namespace wave
