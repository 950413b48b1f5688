#include "Wave/Internal/DataMover.h"

#include <algorithm>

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

}  // namespace

bool MoveFileData(platform::File& file, std::uint32_t target, std::uint32_t source, std::uint32_t length) noexcept {
    if (target == source) return true;

    if (length == 0) {
        Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", 0, source, target, 0);
        Trace("MoveFileData() allocated %d bytes.", 0);
        return true;
    }

    Bytes buffer = AllocatePieceBuffer(length);
    const std::uint32_t pieceSize = buffer ? static_cast<std::uint32_t>(buffer.size()) : std::min(length, kMovePieceSize);

    // Moving down, pieces go front to back; moving up, back to front: either
    // way no byte is overwritten before it has been read.
    const bool downwards = target < source;
    std::uint64_t remaining = length;
    std::uint32_t piece = std::min(pieceSize, length);
    std::uint64_t readAt = downwards ? source : std::uint64_t{source} + length - piece;
    std::uint64_t writeAt = downwards ? target : std::uint64_t{target} + length - piece;

    Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", 0, static_cast<std::uint32_t>(readAt),
          static_cast<std::uint32_t>(writeAt), length);
    if (!buffer) {
        TraceError("malloc() failed");
        return false;
    }
    Trace("MoveFileData() allocated %d bytes.", pieceSize);

    for (std::uint32_t pieceNumber = 1; remaining > 0; ++pieceNumber) {
        const std::span<std::byte> bytes = buffer.span().first(piece);
        std::uint32_t done = 0;

        Trace("Setting Source FilePtr to: %d", static_cast<std::uint32_t>(readAt));
        Trace("Reading %d bytes", piece);
        if (!platform::ReadFull(file, readAt, bytes, done)) {
            TraceError("ReadFile() Error: %d", file.LastError());
            return false;
        }
        if (done < piece) {
            TraceError("ReadFile() didn't read enough bytes! (%d of %d)", done, piece);
            return false;
        }

        Trace("Setting Target FilePtr to: %d", static_cast<std::uint32_t>(writeAt));
        Trace("Writing %d bytes", piece);
        if (!platform::WriteFull(file, writeAt, bytes, done)) {
            if (done < piece && done > 0)
                TraceError("WriteFile() didn't write enough bytes! (%d of %d)", done, piece);
            else
                TraceError("WriteFile() Error: %d", file.LastError());
            return false;
        }

        remaining -= piece;
        if (remaining == 0) {
            Trace("Done");
            break;
        }
        if (downwards) {
            readAt += piece;
            writeAt += piece;
            piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceSize, remaining));
        } else {
            piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceSize, remaining));
            readAt = source + remaining - piece;
            writeAt = target + remaining - piece;
        }
        Trace("[%d] Src: %d  Trg: %d  BytesLeft: %d", pieceNumber, static_cast<std::uint32_t>(readAt),
              static_cast<std::uint32_t>(writeAt), static_cast<std::uint32_t>(remaining));
    }
    return true;
}

}  // namespace wave
