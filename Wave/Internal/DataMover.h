// Moves a run of bytes inside a file through a bounded buffer, in the order
// that never overwrites a byte before it has been read.
#pragma once

#include <cstdint>

#include "Wave/Platform/Platform.h"

namespace wave {

inline constexpr std::uint32_t kMovePieceSize = 0xFFFFF;    // 1,048,575 bytes
inline constexpr std::uint32_t kMoveMinimumPiece = 0xFFFF;  // halving stops above this

// Copies length bytes from offset source so that they end up at target.
bool MoveFileData(platform::File& file, std::uint32_t target, std::uint32_t source, std::uint32_t length) noexcept;

}  // namespace wave
