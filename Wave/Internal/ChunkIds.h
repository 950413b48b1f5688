// The chunk identifiers of a WAVE file, and the room a chunk takes in it.
#pragma once

#include "Wave/Platform/Platform.h"

namespace wave {

using platform::FOURCC;
using platform::MakeFourcc;

inline constexpr FOURCC kWaveForm = MakeFourcc('W', 'A', 'V', 'E');
inline constexpr FOURCC kInfoList = MakeFourcc('I', 'N', 'F', 'O');
inline constexpr FOURCC kFmtId = MakeFourcc('f', 'm', 't', ' ');
inline constexpr FOURCC kFactId = MakeFourcc('f', 'a', 'c', 't');
inline constexpr FOURCC kDataId = MakeFourcc('d', 'a', 't', 'a');
inline constexpr FOURCC kDispId = MakeFourcc('D', 'I', 'S', 'P');
// Padding that other programs reserve to be overwritten.
inline constexpr FOURCC kJunkId = MakeFourcc('J', 'U', 'N', 'K');
inline constexpr FOURCC kLowerJunkId = MakeFourcc('j', 'u', 'n', 'k');
inline constexpr FOURCC kPadId = MakeFourcc('P', 'A', 'D', ' ');
inline constexpr FOURCC kFillerId = MakeFourcc('F', 'L', 'L', 'R');

// Padding is there to be overwritten: a commit drops it.
constexpr bool IsPaddingChunk(FOURCC id) noexcept {
    return id == kJunkId || id == kLowerJunkId || id == kPadId || id == kFillerId;
}

// The bytes a chunk with this much data takes in a file: header, data and pad byte.
constexpr std::uint64_t ChunkBytesFor(std::uint32_t size) noexcept {
    return 8ull + size + (size & 1u);
}

// One character of an id, in file order (for traces).
constexpr char IdChar(FOURCC id, int index) noexcept { return static_cast<char>((id >> (8 * index)) & 0xFF); }

}  // namespace wave
