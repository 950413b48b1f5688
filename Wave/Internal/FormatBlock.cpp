/*
 * Works out a format block's length and reads its 16-bit fields within bounds.
 */
#include "Wave/Internal/FormatBlock.h"

namespace wave {

std::uint32_t FormatSize(const std::byte* block) noexcept {
    if (LoadU16(block) == WAVE_FORMAT_PCM) return kFormatHeaderSize;
    return kFormatHeaderSize + LoadU16(block + 16);
}

bool FormatBlock::FieldU16(std::uint32_t offset, std::uint16_t& value) const noexcept {
    // The sum is 64-bit: offset 0xFFFFFFFF plus 2 would wrap to 1.
    if (!Present() || std::uint64_t{offset} + 2 > block_.size()) return false;
    value = LoadU16(block_.data() + offset);
    return true;
}

}  // namespace wave
