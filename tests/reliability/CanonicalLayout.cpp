/*
 * Walks the bytes of a RIFF file once from front to back and stops at the first departure from the
 * canonical order, which it returns as text. A single offset, `at`, moves from chunk to chunk.
 * Each step first has the header checked against the file size and only then reads fields, since
 * the little-endian readers check no bounds themselves. The result is filled along the way, so
 * after an error it holds only what was read up to that point.
 */
#include "CanonicalLayout.h"

#include <cstring>

namespace wavetest {
namespace {

// The caller must know that at + 3 lies inside the vector. Each byte is widened before its shift,
// so a top byte of 0x80 or more does not reach a sign bit.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Where a format's samples-per-block field ends (0: it has none).
std::uint32_t SamplesPerBlockEnd(std::uint16_t tag) {
    // Ends are counted from the start of the chunk's body: 20 is the 18-byte basic format plus one
    // 2-byte field.
    switch (tag) {
        case 0x02: case 0x11: case 0x31: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: case 0x38:
        case 0x40: case 0x1500:
            return 20;
        case 0x22: case 0x1501:
            return 22;
        default:
            return 0;
    }
}

// A chunk a commit writes back as another program's: none of the chunks it
// writes itself, and no padding.
bool IsKeptId(std::uint32_t id) {
    // LIST is not in this table, because a LIST of another type is kept. Callers have to single
    // out the INFO list themselves.
    for (const char* own : {"fmt ", "fact", "data", "DISP", "JUNK", "junk", "PAD ", "FLLR"})
        if (id == FourccOf(own)) return false;
    return true;
}

}  // namespace

std::uint32_t FourccOf(const char* id) {
    std::uint32_t value = 0;
    // The first character goes into the lowest byte, as U32 reads it from a file: "RIFF" becomes
    // 0x46464952. The cast to unsigned char keeps characters above 127 from setting the higher
    // bytes.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(id[i])) << (8 * i);
    return value;
}

std::string ParseCanonical(const std::vector<std::uint8_t>& bytes, CanonicalFile& out) {
    out = CanonicalFile{};
    const std::size_t size = bytes.size();
    if (size < 12 + 8 + 16 + 8) return "shorter than a header";
    if (U32(bytes, 0) != FourccOf("RIFF") || U32(bytes, 8) != FourccOf("WAVE")) return "no RIFF/WAVE";
    // The size field leaves out its own 8 header bytes, so a 44-byte file must say 36. Both a
    // cut-off file and stray bytes at the end fail here.
    if (U32(bytes, 4) != size - 8) return "RIFF size " + std::to_string(U32(bytes, 4)) + " for a file of " +
                                          std::to_string(size);
    std::size_t at = 12;
    // Reads one chunk header at `at`; false when it does not fit.
    auto header = [&](std::uint32_t& id, std::uint32_t& chunkSize) {
        if (at + 8 > size) return false;
        id = U32(bytes, at);
        chunkSize = U32(bytes, at + 4);
        // The pad byte must fit too: a 3-byte body at 12 needs 12 + 8 + 3 + 1 = 24 bytes.
        // padIsZero relies on this when it reads the byte behind an odd body.
        return at + 8 + chunkSize + (chunkSize & 1u) <= size;
    };
    auto padIsZero = [&](std::size_t end, std::uint32_t chunkSize) {
        return (chunkSize & 1u) == 0 || bytes[end] == 0;
    };

    std::uint32_t id = 0, chunkSize = 0;
    if (!header(id, chunkSize) || id != FourccOf("fmt ")) return "no fmt chunk at 12";
    if (chunkSize < 16) return "fmt chunk too small";
    const std::uint16_t tag = U16(bytes, at + 8);
    // cbSize sits at body offset 16 and may be read only when the body has 18 bytes. A shorter
    // non-PCM format gets 0, which no chunk size passing the check above can equal, so it is
    // refused.
    const std::uint32_t expectedFmt = tag == 1 ? 16u : (chunkSize >= 18 ? 18u + U16(bytes, at + 24) : 0u);
    // The samples per block stay even where cbSize does not count them.
    const bool keepsSamplesPerBlock = tag != 1 && chunkSize == SamplesPerBlockEnd(tag) && expectedFmt < chunkSize;
    // Tag 0x11 with a 20-byte body and a cbSize of 0 expects 18, yet passes because its samples
    // per block end at 20.
    if (chunkSize != expectedFmt && !keepsSamplesPerBlock)
        return "fmt chunk size " + std::to_string(chunkSize) + " not canonical";
    out.fmt.assign(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(at + 8 + chunkSize));
    if (!padIsZero(at + 8 + chunkSize, chunkSize)) return "fmt pad byte not zero";
    at += 8 + chunkSize + (chunkSize & 1u);

    if (!header(id, chunkSize)) return "no chunk after fmt";
    if (id == FourccOf("fact")) {
        if (tag == 1) return "fact chunk in a PCM file";
        if (chunkSize != 4) return "fact chunk size not 4";
        out.hasFact = true;
        out.fact = U32(bytes, at + 8);
        if (out.fact == 0) return "fact chunk holding 0";
        at += 12;
        if (!header(id, chunkSize)) return "no chunk after fact";
    }
    // Other programs' chunks that stood before the audio. A LIST here is one
    // (the INFO list goes after the audio).
    while (id != FourccOf("data") && IsKeptId(id)) {
        if (id == FourccOf("LIST") && chunkSize >= 4 && U32(bytes, at + 8) == FourccOf("INFO"))
            return "INFO list before the audio";
        out.keptBefore.emplace_back(id, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at + 8),
                                                                  bytes.begin() + static_cast<long>(at + 8 + chunkSize)));
        if (!padIsZero(at + 8 + chunkSize, chunkSize)) return "kept chunk's pad byte not zero";
        at += 8 + chunkSize + (chunkSize & 1u);
        if (!header(id, chunkSize)) return "no data chunk after the kept chunks";
    }
    if (id != FourccOf("data")) return "no data chunk after the format";
    out.dataOffset = static_cast<std::uint32_t>(at + 8);
    out.dataLength = chunkSize;
    if (!padIsZero(at + 8 + chunkSize, chunkSize)) return "data pad byte not zero";
    at += 8 + chunkSize + (chunkSize & 1u);

    // When the next chunk is anything else, `at` stays where it is and the loop further down reads
    // the same header again.
    if (at < size && header(id, chunkSize) && id == FourccOf("LIST") && chunkSize >= 4 &&
        U32(bytes, at + 8) == FourccOf("INFO")) {
        const std::size_t listEnd = at + 8 + chunkSize;
        // Items are padded to even lengths, a 3-byte one taking 8 + 3 + 1 = 12 bytes, so their sum
        // plus the 4 bytes of "INFO" is even.
        if ((chunkSize & 1u) != 0) return "LIST size odd";
        std::size_t sub = at + 12;
        while (sub < listEnd) {
            if (sub + 8 > listEnd) return "info item header runs past the LIST";
            const std::uint32_t subId = U32(bytes, sub);
            const std::uint32_t subSize = U32(bytes, sub + 4);
            if (sub + 8 + subSize + (subSize & 1u) > listEnd) return "info item runs past the LIST";
            out.info.emplace_back(subId, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(sub + 8),
                                                                   bytes.begin() + static_cast<long>(sub + 8 + subSize)));
            if (!padIsZero(sub + 8 + subSize, subSize)) return "info pad byte not zero";
            sub += 8 + subSize + (subSize & 1u);
        }
        if (out.info.empty()) return "empty LIST written";
        at = listEnd;
    }
    while (at < size) {
        if (!header(id, chunkSize)) return "chunk runs past the end at " + std::to_string(at);
        const std::vector<std::uint8_t> body(bytes.begin() + static_cast<long>(at + 8),
                                             bytes.begin() + static_cast<long>(at + 8 + chunkSize));
        if (id == FourccOf("DISP")) {
            // Fixes the order of the tail: once a kept chunk has been seen, no DISP may follow.
            if (!out.keptAfter.empty()) return "DISP chunk after other programs' chunks at " + std::to_string(at);
            out.disp.push_back(body);
        } else if (IsKeptId(id) && !(id == FourccOf("LIST") && chunkSize >= 4 && U32(bytes, at + 8) == FourccOf("INFO"))) {
            out.keptAfter.emplace_back(id, body);
        } else {
            return "unexpected chunk at " + std::to_string(at);
        }
        if (!padIsZero(at + 8 + chunkSize, chunkSize)) return "pad byte not zero at " + std::to_string(at);
        at += 8 + chunkSize + (chunkSize & 1u);
    }
    return {};
}

}  // namespace wavetest
