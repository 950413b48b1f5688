// Sample numbers to byte counts and back, through the format's samples per
// block. Computed in 64 bits and saturated at 0xFFFFFFFF, never wrapped.
#pragma once

#include <cstdint>

#include "Wave/Internal/WaveFile.h"

namespace wave {

inline constexpr std::uint32_t SPB_UNKNOWN = 0xFFFFFFFF;

// Needs a format.
std::uint32_t GetSamplesPerBlock(const WaveFile& record) noexcept;
std::uint32_t SamplesToBytes(const WaveFile& record, std::uint32_t samples) noexcept;
std::uint32_t BytesToSamples(const WaveFile& record, std::uint32_t bytes) noexcept;

}  // namespace wave
