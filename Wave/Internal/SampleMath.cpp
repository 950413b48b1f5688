/*
 * Converts between samples and bytes in whole blocks, using the block alignment and samples per
 * block held in the format. One table of tags decides both where the samples-per-block field is
 * and how many leading bytes count as read, so the two agree. A result of 0 can mean a zero input,
 * less than one block, or a format without a usable block structure.
 */
#include "Wave/Internal/SampleMath.h"

#include <algorithm>

namespace wave {
namespace {

// Where the samples-per-block field of a compressed format lives; 0 when the
// format has no known block structure.
std::uint32_t SamplesPerBlockOffset(std::uint16_t tag) noexcept {
    switch (tag) {
        case 0x0002:  // Microsoft ADPCM
        case 0x0011:  // IMA ADPCM
        case 0x0031:  // GSM 6.10
        case 0x0033:
        case 0x0034:
        case 0x0035:
        case 0x0036:
        case 0x0037:
        case 0x0038:
        case 0x0040:  // G.721 ADPCM
        case 0x1500:
            return 18;
        case 0x0022:  // TrueSpeech
        case 0x1501:
            return 20;
        default:
            return 0;
    }
}

std::uint32_t Saturate(std::uint64_t value) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFF));
}

}  // namespace

std::uint32_t FormatBytesRead(std::uint16_t tag) noexcept {
    const std::uint32_t offset = tag == WAVE_FORMAT_PCM ? 0 : SamplesPerBlockOffset(tag);
    // Offset 18 gives 20 bytes and offset 20 gives 22; PCM and unlisted tags give the bare 18.
    return offset == 0 ? kFormatHeaderSize : std::max(kFormatHeaderSize, offset + 2);
}

std::uint32_t GetSamplesPerBlock(const WaveFile& record) noexcept {
    const std::uint16_t tag = record.format.Tag();
    if (tag == WAVE_FORMAT_PCM) return 1;
    const std::uint32_t offset = SamplesPerBlockOffset(tag);
    std::uint16_t samplesPerBlock = 0;
    // A block too short to hold the field has no known block structure.
    if (offset == 0 || !record.format.FieldU16(offset, samplesPerBlock)) return SPB_UNKNOWN;
    return samplesPerBlock;
}

std::uint32_t SamplesToBytes(const WaveFile& record, std::uint32_t samples) noexcept {
    if (samples == 0) return 0;
    const std::uint32_t samplesPerBlock = GetSamplesPerBlock(record);
    // The field comes from the format block and may hold 0, which would divide by zero below.
    if (samplesPerBlock == SPB_UNKNOWN || samplesPerBlock == 0) return 0;
    // Divides first, so a partial block is dropped: 1000 samples at 505 per 256-byte block give
    // 256 bytes.
    return Saturate(std::uint64_t{samples / samplesPerBlock} * record.format.BlockAlign());
}

std::uint32_t BytesToSamples(const WaveFile& record, std::uint32_t bytes) noexcept {
    if (bytes == 0) return 0;
    const std::uint32_t blockAlign = record.format.BlockAlign();
    if (blockAlign == 0) return 0;
    const std::uint32_t samplesPerBlock = GetSamplesPerBlock(record);
    if (samplesPerBlock == SPB_UNKNOWN || samplesPerBlock == 0) return 0;
    // 1000 bytes in 256-byte blocks of 505 samples hold 3 whole blocks, so 1515 samples.
    return Saturate(std::uint64_t{bytes / blockAlign} * samplesPerBlock);
}

}  // namespace wave
