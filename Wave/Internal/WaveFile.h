// The record of one open wave file: all state a handle has.
#pragma once

#include <array>
#include <cstdint>

#include "Wave/Internal/ChunkList.h"
#include "Wave/Internal/DataMover.h"
#include "Wave/Internal/FormatBlock.h"
#include "Wave/Internal/KeptChunks.h"
#include "Wave/Internal/Limits.h"
#include "Wave/Internal/ReadCache.h"
#include "Wave/Platform/Platform.h"

namespace wave {

inline constexpr std::uint32_t WF_WRITABLE = 2;  // opened for reading and writing

struct WaveFile {
    std::uint32_t flags = 0;
    std::array<char, kMaxFileName> fileName{};
    Owned<platform::File> file;
    std::uint32_t fileSize = 0;  // at open, and after each commit
    ChunkList infoItems;
    ChunkList dispItems;
    KeptChunks keptChunks;  // other programs' chunks, written back by every commit
    FormatBlock format;
    std::uint32_t dataLength = 0;
    std::uint32_t sampleCount = 0;  // as stored in (or for) the `fact` chunk
    std::uint32_t dataOffset = 0;   // file offset of the first audio byte
    std::uint32_t position = 0;     // file offset of the next read or write
    ReadCache readCache;
    // A commit that broke off in the middle of moving the audio leaves here
    // how far it got; dataOffset is still the old offset. Until a commit
    // completes the move, the audio is split between the two places, so the
    // handle neither reads nor writes it.
    FileMove pendingMove;

    bool Writable() const noexcept { return (flags & WF_WRITABLE) != 0; }
    std::uint64_t DataEnd() const noexcept { return std::uint64_t{dataOffset} + dataLength; }
    bool MovePending() const noexcept { return pendingMove.Started(); }
};

}  // namespace wave
