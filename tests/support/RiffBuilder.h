// Builds RIFF files in memory, chunk by chunk, so that a test states the
// file it needs in a few readable lines - including wrong sizes on purpose.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wavetest {

using ByteVector = std::vector<std::uint8_t>;

void AppendU16(ByteVector& out, std::uint16_t value);
void AppendU32(ByteVector& out, std::uint32_t value);
void AppendId(ByteVector& out, std::string_view id);  // four characters
std::uint32_t ReadU32(const ByteVector& bytes, std::size_t offset);
std::uint16_t ReadU16(const ByteVector& bytes, std::size_t offset);

// A format block (WAVEFORMATEX layout) with optional extra bytes.
ByteVector FormatBytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint16_t blockAlign = 0, std::initializer_list<std::uint8_t> extra = {});
// 16 bytes: the PCM `fmt ` body without cbSize.
ByteVector PcmFmtBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

// Counting bytes 0, 1, 2, ... (mod 251, so runs do not repeat on powers of 2).
ByteVector PatternBytes(std::size_t count, std::uint32_t seed = 0);

class Chunk {
public:
    // A chunk with its true size; pad byte added when the size is odd.
    Chunk(std::string_view id, ByteVector body);
    // Claims `statedSize` in the header whatever the body holds.
    Chunk& StatedSize(std::uint32_t statedSize);
    // Leaves the pad byte out even for an odd body.
    Chunk& NoPad();
    ByteVector Bytes() const;

private:
    std::string id_;
    ByteVector body_;
    std::optional<std::uint32_t> statedSize_;
    bool pad_ = true;
};

// LIST chunk of a type ("INFO", "adtl") holding sub-chunks.
Chunk List(std::string_view type, std::initializer_list<Chunk> children);
// An info sub-chunk holding text (without a terminating zero unless given).
Chunk Text(std::string_view id, std::string_view text);

// RIFF/<form> file with the given chunks; riffSize overrides the true size.
ByteVector Riff(std::initializer_list<Chunk> chunks, std::string_view form = "WAVE",
                std::optional<std::uint32_t> riffSize = std::nullopt);
ByteVector Concat(std::initializer_list<ByteVector> parts);

// The classic file: RIFF/WAVE, 16-byte PCM fmt, data.
ByteVector PcmWave(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const ByteVector& audio);

}  // namespace wavetest
