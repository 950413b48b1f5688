// Reads a file's RIFF structure into its record.
#pragma once

#include "Wave/Internal/WaveFile.h"

namespace wave {

// True when the file was parsed far enough to know where its audio is.
bool ReadWaveHeader(WaveFile& record) noexcept;

}  // namespace wave
