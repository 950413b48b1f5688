#include "Wave/Internal/DataMover.h"

#include <algorithm>
#include <utility>

#include "Wave/Internal/Trace.h"

namespace wave {
namespace {

// The largest buffer up to the piece size that memory allows, halving when
// short; empty once a halved size would not exceed the minimum.
Bytes AllocatePieceBuffer(std::uint32_t length) noexcept {
    std::uint32_t wanted = std::min(length, kMovePieceSize);
    for (;;) {
        if (Bytes buffer = Bytes::Allocate(wanted)) return buffer;
        wanted /= 2;
        if (wanted <= kMoveMinimumPiece) return {};
    }
}

// Trace arguments are printed with %d; the conversion says so.
int AsTraced(std::uint64_t value) noexcept { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// Writes back source bytes a broken-off piece overwrote; true when none are
// left to write.
bool RestoreStranded(platform::File& file, FileMove& move) noexcept {
    if (move.strandedSize == 0) return true;
    std::uint32_t done = 0;
    const auto bytes = move.stranded.span().subspan(move.strandedFrom, move.strandedSize);
    if (!platform::WriteFull(file, move.strandedAt, bytes, done)) return false;
    move.stranded = {};
    move.strandedFrom = move.strandedSize = 0;
    move.strandedAt = 0;
    return true;
}

}  // namespace

bool MoveFileData(platform::File& file, std::uint32_t target, std::uint32_t source, std::uint32_t length) noexcept {
    FileMove move{target, source, length};
    return ContinueMove(file, move);
}

bool ContinueMove(platform::File& file, FileMove& move) noexcept {
    if (move.target == move.source) return true;
    if (!RestoreStranded(file, move)) return false;
    const std::uint32_t length = move.length - move.moved;

    if (length == 0) {
        Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", 0, AsTraced(move.source), AsTraced(move.target), 0);
        Trace("MoveFileData() allocated %d bytes.", 0);
        return true;
    }

    Bytes buffer = AllocatePieceBuffer(length);
    const std::uint32_t pieceSize = buffer ? static_cast<std::uint32_t>(buffer.size()) : std::min(length, kMovePieceSize);

    // Moving down, pieces go front to back; moving up, back to front: either
    // way no byte is overwritten before it has been read, and the bytes still
    // to move are one run at the source (the rest of the range, or its front).
    const bool downwards = move.target < move.source;
    const std::uint64_t shift = downwards ? move.source - move.target : move.target - move.source;
    std::uint32_t piece = std::min(pieceSize, length);
    const auto place = [&](std::uint64_t& readAt, std::uint64_t& writeAt) {
        const std::uint64_t first = downwards ? move.moved : std::uint64_t{move.length} - move.moved - piece;
        readAt = move.source + first;
        writeAt = move.target + first;
    };
    std::uint64_t readAt = 0, writeAt = 0;
    place(readAt, writeAt);

    Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", 0, AsTraced(readAt), AsTraced(writeAt), AsTraced(length));
    if (!buffer) {
        TraceError("malloc() failed");
        return false;
    }
    Trace("MoveFileData() allocated %d bytes.", AsTraced(pieceSize));

    for (std::uint32_t pieceNumber = 1;; ++pieceNumber) {
        const std::span<std::byte> bytes = buffer.span().first(piece);
        std::uint32_t done = 0;

        Trace("Setting Source FilePtr to: %d", AsTraced(readAt));
        Trace("Reading %d bytes", AsTraced(piece));
        if (!platform::ReadFull(file, readAt, bytes, done)) {
            TraceError("ReadFile() Error: %d", AsTraced(file.LastError()));
            return false;
        }
        if (done < piece) {
            TraceError("ReadFile() didn't read enough bytes! (%d of %d)", AsTraced(done), AsTraced(piece));
            return false;
        }

        Trace("Setting Target FilePtr to: %d", AsTraced(writeAt));
        Trace("Writing %d bytes", AsTraced(piece));
        if (!platform::WriteFull(file, writeAt, bytes, done)) {
            // A failed write reports the bytes that did reach the file.
            if (done > 0)
                TraceError("WriteFile() didn't write enough bytes! (%d of %d)", AsTraced(done), AsTraced(piece));
            else
                TraceError("WriteFile() Error: %d", AsTraced(file.LastError()));
            if (downwards) {
                // The written front of the piece is at its target, and what
                // it overwrote of the source had been written already.
                move.moved += done;
            } else if (shift < piece && done > 0) {
                // Moving up, the written front of the piece overwrote source
                // bytes behind it that had not reached their target yet.
                move.strandedFrom = static_cast<std::uint32_t>(shift);
                move.strandedSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(done, piece - shift));
                move.strandedAt = readAt + shift;
                move.stranded = std::move(buffer);
                RestoreStranded(file, move);
            }
            return false;
        }

        move.moved += piece;
        const std::uint32_t remaining = move.length - move.moved;
        if (remaining == 0) {
            Trace("Done");
            return true;
        }
        piece = std::min(pieceSize, remaining);
        place(readAt, writeAt);
        Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", AsTraced(pieceNumber), AsTraced(readAt), AsTraced(writeAt),
              AsTraced(remaining));
    }
}

}  // namespace wave
