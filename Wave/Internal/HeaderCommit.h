// Turns a file into the canonical layout: audio behind a header of canonical
// size, then RIFF/fmt/fact/data, LIST/INFO with the info items, the DISP
// chunks, and the file cut off after the last chunk.
#pragma once

#include <cstdint>

#include "Wave/Internal/Limits.h"
#include "Wave/Internal/WaveFile.h"

namespace wave {

// Where the audio starts in the canonical layout. Needs a format.
std::uint32_t CanonicalHeaderSize(const WaveFile& record) noexcept;
// The size of the committed file if the audio were dataLength bytes and the
// sample count sampleCount (which decides whether a `fact` chunk is written).
std::uint64_t CommittedFileSize(const WaveFile& record, std::uint64_t dataLength, std::uint32_t sampleCount) noexcept;

// Commits the header; true only when every byte of it reached the file.
bool WriteWaveHeader(WaveFile& record) noexcept;

}  // namespace wave
