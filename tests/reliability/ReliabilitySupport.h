// Helpers shared by the reliability tests: descriptor counting, fixture
// files, reading a committed file's audio, and the shape a move leaves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RiffBuilder.h"
#include "Wave/Wave.h"

namespace wavetest {

// Open file descriptors of this process (entries of /proc/self/fd; on
// Windows the process's handle count).
int OpenDescriptors();

// The file as the data mover leaves it after `pieces` whole pieces of a move
// of `length` bytes from `source` to `target` (moving up, the file first grows
// to hold the moved audio).
ByteVector AfterMovedPieces(ByteVector file, std::uint32_t target, std::uint32_t source, std::uint32_t length,
                            std::uint32_t pieces);

// The whole file, in one read (the tests read megabytes at every k).
ByteVector ReadWhole(const std::string& path);

ByteVector Slice(const ByteVector& bytes, std::size_t offset, std::size_t length);

// 16-bit mono PCM at 8 kHz, the format most reliability tests record in.
WAVEFORMATEX Pcm16Mono();

// Info items as (id, text) for building and comparing.
using Items = std::vector<std::pair<std::string, std::string>>;

}  // namespace wavetest
