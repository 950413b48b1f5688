/*
 * Builds format blocks in memory, wraps the Wave calls, and assembles the bytes a committed file
 * should hold for comparison with the real one. A block from the format builders can go both to
 * the library through SetFormat and to CanonicalFile, so both sides start from the same bytes.
 * FmtBody and HasFact shape the header for CanonicalFile and CanonicalHeaderSize alike, which
 * keeps the expected contents and the expected audio offset in step.
 */
#include "WriteSupport.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace wavetest {

ByteVector PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return FormatBytes(1, channels, rate, bits);
}

ByteVector ImaAdpcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign) {
    // The block header takes 4 bytes per channel and yields one sample; the rest holds 4 bits per
    // sample. 256 bytes give 252 * 8 / 4 + 1 = 505 in mono and 248 * 8 / 8 + 1 = 249 in stereo.
    const std::uint16_t samplesPerBlock = static_cast<std::uint16_t>((blockAlign - 4 * channels) * 8 / (4 * channels) + 1);
    return FormatBytes(0x0011, channels, rate, 4, blockAlign,
                       {static_cast<std::uint8_t>(samplesPerBlock), static_cast<std::uint8_t>(samplesPerBlock >> 8)});
}

ByteVector MsAdpcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign) {
    // The header of 7 bytes per channel carries two samples, hence the + 2: 256 bytes in mono give
    // 249 * 8 / 4 + 2 = 500.
    const std::uint16_t samplesPerBlock =
        static_cast<std::uint16_t>((blockAlign - 7 * channels) * 8 / (4 * channels) + 2);
    ByteVector extra;
    AppendU16(extra, samplesPerBlock);
    AppendU16(extra, 7);
    const std::int16_t coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                             {240, 0}, {460, -208}, {392, -232}};
    for (const auto& pair : coefficients) {
        AppendU16(extra, static_cast<std::uint16_t>(pair[0]));
        AppendU16(extra, static_cast<std::uint16_t>(pair[1]));
    }
    ByteVector format = FormatBytes(0x0002, channels, rate, 4, blockAlign);
    // Sets the low byte of cbSize once the extra bytes are known: 2 + 2 + 7 * 4 = 32, which fits
    // in one byte.
    format[16] = static_cast<std::uint8_t>(extra.size());
    format.insert(format.end(), extra.begin(), extra.end());
    return format;
}

ByteVector Gsm610Format(std::uint32_t rate) { return FormatBytes(0x0031, 1, rate, 0, 65, {0x40, 0x01}); }

std::uint32_t SetFormat(std::uint32_t handle, const ByteVector& format) {
    return WaveSetFormat(handle, reinterpret_cast<const WAVEFORMATEX*>(format.data()));
}

std::uint32_t Write(std::uint32_t handle, const ByteVector& bytes, std::uint32_t durationMs,
                    std::uint32_t* lengthOut) {
    std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    // The length goes in as offered and comes back as the library left it. It is handed on even
    // when the call fails, so a test can check the rounding of a refused write.
    const std::uint32_t result = WaveWriteData(handle, bytes.data(), &length, durationMs);
    if (lengthOut != nullptr) *lengthOut = length;
    return result;
}

std::uint32_t DataLength(std::uint32_t handle) {
    // A failed query returns this marker rather than a plausible length, so it shows up in the
    // caller's comparison.
    std::uint32_t length = 0xDEADBEEF;
    return WaveGetDataLength(handle, &length) ? length : 0xDEADBEEF;
}

std::uint32_t SampleCount(std::uint32_t handle) {
    std::uint32_t count = 0xDEADBEEF;
    return WaveGetSampleCount(handle, &count) ? count : 0xDEADBEEF;
}

ByteVector ReadAllAudio(std::uint32_t handle) {
    std::uint32_t start = 0;
    if (!WaveSetPosition(handle, &start)) return {};
    ByteVector audio;
    ByteVector buffer(64 * 1024);
    for (;;) {
        std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
        // A zero result ends the loop whether the audio ran out or a read failed; a failure
        // therefore appears as audio shorter than expected.
        if (!WaveReadData(handle, buffer.data(), &length)) break;
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + length);
    }
    return audio;
}

namespace {

bool IsPcm(const ByteVector& format) { return ReadU16(format, 0) == 1; }

ByteVector FmtBody(const ByteVector& format) {
    // PCM drops the trailing cbSize field. Other formats keep it with the bytes it counts, so IMA
    // ADPCM gives 18 + 2 = 20.
    const std::size_t size = IsPcm(format) ? 16 : 18 + ReadU16(format, 16);
    return ByteVector(format.begin(), format.begin() + static_cast<std::ptrdiff_t>(size));
}

bool HasFact(const ByteVector& format, std::uint32_t sampleCount) { return !IsPcm(format) && sampleCount != 0; }

}  // namespace

ByteVector CanonicalFile(const ByteVector& format, std::uint32_t sampleCount, const ByteVector& audio,
                         const std::vector<InfoItem>& items, const std::vector<ByteVector>& displays,
                         const std::vector<Chunk>& keptBefore, const std::vector<Chunk>& keptAfter) {
    ByteVector body;
    AppendId(body, "WAVE");
    auto append = [&](const Chunk& chunk) {
        const ByteVector bytes = chunk.Bytes();
        body.insert(body.end(), bytes.begin(), bytes.end());
    };
    append(Chunk("fmt ", FmtBody(format)));
    if (HasFact(format, sampleCount)) {
        ByteVector count;
        AppendU32(count, sampleCount);
        append(Chunk("fact", count));
    }
    for (const Chunk& chunk : keptBefore) append(chunk);
    append(Chunk("data", audio));
    if (!items.empty()) {
        ByteVector list;
        AppendId(list, "INFO");
        for (const InfoItem& item : items) {
            const ByteVector bytes = Chunk(item.id, item.data).Bytes();
            list.insert(list.end(), bytes.begin(), bytes.end());
        }
        append(Chunk("LIST", list));
    }
    for (const ByteVector& display : displays) append(Chunk("DISP", display));
    for (const Chunk& chunk : keptAfter) append(chunk);
    ByteVector file;
    AppendId(file, "RIFF");
    // The RIFF size covers what follows it, "WAVE" included, so the body has to be complete before
    // this header is written.
    AppendU32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

std::uint32_t CanonicalHeaderSize(const ByteVector& format, std::uint32_t sampleCount) {
    const std::uint32_t fmtSize = static_cast<std::uint32_t>(FmtBody(format).size());
    // RIFF header, fmt header, fmt body with its pad byte, optional fact, data header: 12 + 8 + 16
    // + 8 = 44 for PCM, 12 + 8 + 20 + 12 + 8 = 60 for IMA ADPCM with a count. Chunks kept in front
    // of the audio are not counted.
    return 12 + 8 + fmtSize + (fmtSize & 1) + (HasFact(format, sampleCount) ? 12 : 0) + 8;
}

std::string CompareBytes(const ByteVector& actual, const ByteVector& expected) {
    const std::size_t common = std::min(actual.size(), expected.size());
    std::size_t at = 0;
    while (at < common && actual[at] == expected[at]) ++at;
    if (at == common && actual.size() == expected.size()) return {};

    std::ostringstream out;
    out << "sizes " << actual.size() << " (actual) vs " << expected.size() << " (expected); first difference at "
        << at << "\n";
    auto dump = [&](const char* label, const ByteVector& bytes) {
        out << label;
        // Shows up to 8 bytes before the difference and 24 in total: a difference at 400 dumps 392
        // to 415. If one string is a prefix of the other, the shorter one has no bracketed byte.
        const std::size_t from = at >= 8 ? at - 8 : 0;
        for (std::size_t i = from; i < std::min(bytes.size(), from + 24); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, i == at ? "[%02X]" : " %02X", bytes[i]);
            out << hex;
        }
        out << "  (from " << from << ")\n";
    };
    dump("actual:  ", actual);
    dump("expected:", expected);
    return out.str();
}

}  // namespace wavetest
