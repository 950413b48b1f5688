// The record's format block (WAVEFORMATEX bytes, little-endian), owned
// through the allocation seam. Always at least 18 bytes and at least
// FormatSize bytes when present.
#pragma once

#include <cstdint>
#include <span>

#include "Wave/Platform/LittleEndian.h"
#include "Wave/Platform/Memory.h"

namespace wave {

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint32_t kFormatHeaderSize = 18;

// 18 for PCM (whatever cbSize says), otherwise 18 + cbSize. Needs 18 bytes.
std::uint32_t FormatSize(const std::byte* block) noexcept;

class FormatBlock {
public:
    bool Present() const noexcept { return static_cast<bool>(block_); }
    std::span<const std::byte> Bytes() const noexcept { return block_.span(); }
    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(block_.size()); }

    std::uint16_t Tag() const noexcept { return LoadU16(block_.data()); }
    std::uint16_t Channels() const noexcept { return LoadU16(block_.data() + 2); }
    std::uint32_t SamplesPerSec() const noexcept { return LoadU32(block_.data() + 4); }
    std::uint32_t AvgBytesPerSec() const noexcept { return LoadU32(block_.data() + 8); }
    std::uint16_t BlockAlign() const noexcept { return LoadU16(block_.data() + 12); }
    std::uint16_t BitsPerSample() const noexcept { return LoadU16(block_.data() + 14); }
    std::uint16_t CbSize() const noexcept { return LoadU16(block_.data() + 16); }
    bool IsPcm() const noexcept { return Tag() == WAVE_FORMAT_PCM; }
    std::uint32_t FormatSize() const noexcept { return wave::FormatSize(block_.data()); }

    // The 16-bit field at a byte offset, if the block holds it.
    bool FieldU16(std::uint32_t offset, std::uint16_t& value) const noexcept;

    // Takes a block that is at least 18 and at least FormatSize bytes.
    void Replace(wave::Bytes block) noexcept { block_ = std::move(block); }
    void Clear() noexcept { block_ = {}; }

private:
    wave::Bytes block_;
};

}  // namespace wave
