// What people look for in other programs' chunks: broadcast info (bext),
// cue points, their labels (LIST/adtl), sampler loops (smpl) and tempo (acid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wavetool {

struct DecodedField {
    std::string key;                 // the JSON member name
    std::string label;               // for the text listing
    std::vector<std::string> lines;  // the value for people, one or more lines
    std::string json;                // the value as a JSON literal
};

// Enough of a chunk's data to decode any of the chunks above.
inline constexpr std::uint64_t MaxDecodedBytes = 1 << 20;

// Whether DecodeChunk has anything to say about chunks of this id and list type.
bool IsDecoded(std::uint32_t id, std::uint32_t listType);

// The decoded fields of a chunk, or none when the tool does not decode its
// id. `sampleRate` turns sample positions into times (0: unknown).
std::vector<DecodedField> DecodeChunk(std::uint32_t id, std::uint32_t listType, std::span<const std::byte> data,
                                      std::uint32_t sampleRate);

}  // namespace wavetool
