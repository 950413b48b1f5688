// Reads a file that the library has committed and checks that it has the
// canonical layout to the byte: RIFF/WAVE, `fmt ` of canonical size, `fact`
// only for a compressed format with a count, `data` where the canonical
// header ends, LIST/INFO with the items, DISP chunks, nothing after them.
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
};

// Empty when the bytes are canonical; otherwise what is wrong.
std::string ParseCanonical(const std::vector<std::uint8_t>& bytes, CanonicalFile& out);

std::uint32_t FourccOf(const char* id);

}  // namespace wavetest
