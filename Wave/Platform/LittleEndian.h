// Little-endian loads and stores of the 16- and 32-bit fields RIFF files are
// made of. Header-only and free of OS headers, so the engine, the platform
// layer and the tools share them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wave {

inline std::uint16_t LoadU16(const std::byte* bytes) noexcept {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) | (std::to_integer<unsigned>(bytes[1]) << 8));
}

inline std::uint32_t LoadU32(const std::byte* bytes) noexcept {
    return std::to_integer<std::uint32_t>(bytes[0]) | (std::to_integer<std::uint32_t>(bytes[1]) << 8) |
           (std::to_integer<std::uint32_t>(bytes[2]) << 16) | (std::to_integer<std::uint32_t>(bytes[3]) << 24);
}

inline void StoreU16(std::byte* bytes, std::uint16_t value) noexcept {
    bytes[0] = static_cast<std::byte>(value & 0xFFu);
    bytes[1] = static_cast<std::byte>(value >> 8);
}

inline void StoreU32(std::byte* bytes, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

}  // namespace wave
