#include "Wave/Internal/FormatBlock.h"

namespace wave {

void StoreU32(std::byte* bytes, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>(value >> (8 * i));
}

std::uint32_t FormatSize(const std::byte* block) noexcept {
    if (LoadU16(block) == WAVE_FORMAT_PCM) return kFormatHeaderSize;
    return kFormatHeaderSize + LoadU16(block + 16);
}

bool FormatBlock::FieldU16(std::uint32_t offset, std::uint16_t& value) const noexcept {
    if (!Present() || std::uint64_t{offset} + 2 > block_.size()) return false;
    value = LoadU16(block_.data() + offset);
    return true;
}

}  // namespace wave
