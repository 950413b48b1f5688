// Moves a run of bytes inside a file through a bounded buffer, in the order
// that never overwrites a byte before it has been read, and keeps track of how
// far it got so that a move that breaks off can be continued without moving a
// byte twice.
#pragma once

#include <cstdint>

#include "Wave/Platform/Platform.h"

namespace wave {

inline constexpr std::uint32_t kMovePieceSize = 0xFFFFF;    // 1,048,575 bytes
inline constexpr std::uint32_t kMoveMinimumPiece = 0xFFFF;  // halving stops above this

// One move of length bytes from source to target, and how far it has got.
// Moving down (target < source) the pieces go front to back, so the first
// `moved` bytes of the range are at target and the rest still at source;
// moving up they go back to front, so the last `moved` bytes are at target.
// Either way every byte of the range is in the file at one of the two places.
struct FileMove {
    FileMove() noexcept = default;
    FileMove(std::uint32_t to, std::uint32_t from, std::uint32_t bytes) noexcept
        : target(to), source(from), length(bytes) {}

    std::uint32_t target = 0;
    std::uint32_t source = 0;
    std::uint32_t length = 0;
    std::uint32_t moved = 0;

    // Moving up, a piece whose write stops part-way has overwritten bytes of
    // its own source range that it had not yet written to their target. They
    // are written back from the piece buffer at once; if that fails too, the
    // buffer stays here and the next attempt writes them back first.
    Bytes stranded;
    std::uint32_t strandedFrom = 0;  // where in `stranded` they start
    std::uint32_t strandedSize = 0;
    std::uint64_t strandedAt = 0;    // file offset they belong at

    bool Started() const noexcept { return moved != 0 || strandedSize != 0; }
};

// Copies length bytes from offset source so that they end up at target.
bool MoveFileData(platform::File& file, std::uint32_t target, std::uint32_t source, std::uint32_t length) noexcept;

// Goes on with a move from where it stopped; true once it is complete. On
// failure `move` says how far it got: a read failure leaves it as it was, a
// write failure counts the bytes that reached their target.
bool ContinueMove(platform::File& file, FileMove& move) noexcept;

}  // namespace wave
