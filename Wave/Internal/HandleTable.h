// Handles name the open records. A handle is (serial << 16) | tag; the table
// is indexed by serial, so finding a handle does not walk the live ones.
// Adding and removing take a lock; lookups are one atomic load, so different
// handles can be used on different threads at once.
#pragma once

#include <cstdint>

#include "Wave/Internal/WaveFile.h"

namespace wave {

inline constexpr std::uint16_t WAVE_HANDLE_TAG = 0x3223;

// A new zero record under a fresh handle; 0 when memory runs out or every
// serial is in use. A serial still in use is never handed out again.
std::uint32_t AllocHandle(std::uint16_t tag) noexcept;
WaveFile* GetHandleData(std::uint32_t handle) noexcept;
// Releases the record; false for an unknown handle.
bool FreeHandle(std::uint32_t handle) noexcept;

}  // namespace wave
