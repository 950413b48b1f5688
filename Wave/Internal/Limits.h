// The limits of the library that programs built beside it (wavetool) check
// against too, so that they refuse what the library would refuse, with the
// same numbers. Header-only; nothing else of the engine comes with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave {

// Longest file name a handle keeps, including the terminating zero.
inline constexpr std::size_t kMaxFileName = 260;

// Largest file a 32-bit RIFF size can describe.
inline constexpr std::uint64_t kMaxRiffFileSize = 0xFFFFFFFFull;

}  // namespace wave
