// Reads a file that the library has committed and checks that it has the
// canonical layout to the byte: RIFF/WAVE, `fmt ` of canonical size, `fact`
// only for a compressed format with a count, other programs' chunks, `data`
// where the header ends, LIST/INFO with the items, DISP chunks, other
// programs' chunks, nothing after them.
// Free of any test framework, so the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wavetest {

struct CanonicalFile {
    std::vector<std::uint8_t> fmt;  // the `fmt ` chunk's body
    bool hasFact = false;
    std::uint32_t fact = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataLength = 0;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> info;  // ckid, data
    std::vector<std::vector<std::uint8_t>> disp;
    // Other programs' chunks before and after the audio: ckid, data.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> keptBefore, keptAfter;
};

// Empty when the bytes are canonical; otherwise what is wrong.
std::string ParseCanonical(const std::vector<std::uint8_t>& bytes, CanonicalFile& out);

std::uint32_t FourccOf(const char* id);

}  // namespace wavetest
