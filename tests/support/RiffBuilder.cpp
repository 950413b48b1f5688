/*
 * Builds RIFF/WAVE files as byte vectors for tests, including deliberately inconsistent ones. The
 * append helpers write little-endian fields, Chunk turns an id and body into bytes, and List and
 * Riff join such chunks under a type or form id. Sizes are computed from the real bodies unless
 * the caller states another value, so a wrong size changes the header without moving any data.
 */
#include "RiffBuilder.h"

namespace wavetest {

void AppendU16(ByteVector& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendU32(ByteVector& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Ids are brought to exactly four bytes: "fmt" gains a trailing space and anything after the
// fourth character is dropped.
void AppendId(ByteVector& out, std::string_view id) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? static_cast<std::uint8_t>(id[i]) : ' ');
}

std::uint32_t ReadU32(const ByteVector& bytes, std::size_t offset) {
    // An offset too near the end throws from at() instead of reading past the vector. The top byte
    // is made unsigned before its shift so that a value of 128 or more does not reach the sign bit
    // of an int.
    return bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
           (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

std::uint16_t ReadU16(const ByteVector& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

ByteVector FormatBytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint16_t blockAlign, std::initializer_list<std::uint8_t> extra) {
    // Zero means derive it, with bits rounded up to whole bytes: 2 channels of 12 bits give 2 * 2
    // = 4.
    if (blockAlign == 0) blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    ByteVector out;
    AppendU16(out, tag);
    AppendU16(out, channels);
    AppendU32(out, rate);
    AppendU32(out, rate * blockAlign);
    AppendU16(out, blockAlign);
    AppendU16(out, bits);
    AppendU16(out, static_cast<std::uint16_t>(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

ByteVector PcmFmtBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    ByteVector body = FormatBytes(1, channels, rate, bits);
    // Drops the two-byte extra-size field that FormatBytes writes even when there is no extra
    // data, 18 bytes down to 16.
    body.resize(16);
    return body;
}

ByteVector PatternBytes(std::size_t count, std::uint32_t seed) {
    ByteVector out(count);
    // The period of 251 does not divide a power of two, so data shifted by such a distance shows
    // up: with seed 0, byte 0 is 0 and byte 256 is 5.
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((i + seed) % 251);
    return out;
}

Chunk::Chunk(std::string_view id, ByteVector body) : id_(id), body_(std::move(body)) {}

Chunk& Chunk::StatedSize(std::uint32_t statedSize) {
    statedSize_ = statedSize;
    return *this;
}

Chunk& Chunk::NoPad() {
    pad_ = false;
    return *this;
}

ByteVector Chunk::Bytes() const {
    ByteVector out;
    AppendId(out, id_);
    AppendU32(out, statedSize_.value_or(static_cast<std::uint32_t>(body_.size())));
    out.insert(out.end(), body_.begin(), body_.end());
    // The pad follows the real body length, not the stated one, and is not counted in the size: a
    // 3-byte body gives size 3 and 12 bytes in all.
    if (pad_ && body_.size() % 2 == 1) out.push_back(0);
    return out;
}

Chunk List(std::string_view type, std::initializer_list<Chunk> children) {
    ByteVector body;
    AppendId(body, type);
    for (const Chunk& child : children) {
        ByteVector bytes = child.Bytes();
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return Chunk("LIST", std::move(body));
}

Chunk Text(std::string_view id, std::string_view text) { return Chunk(id, ByteVector(text.begin(), text.end())); }

ByteVector Riff(std::initializer_list<Chunk> chunks, std::string_view form, std::optional<std::uint32_t> riffSize) {
    ByteVector body;
    AppendId(body, form);
    for (const Chunk& chunk : chunks) {
        ByteVector bytes = chunk.Bytes();
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    ByteVector out;
    AppendId(out, "RIFF");
    // The default size covers the form id and the chunks with their pads, but not the 8 header
    // bytes.
    AppendU32(out, riffSize.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

ByteVector PcmWave(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const ByteVector& audio) {
    return Riff({Chunk("fmt ", PcmFmtBody(channels, rate, bits)), Chunk("data", audio)});
}

}  // namespace wavetest
