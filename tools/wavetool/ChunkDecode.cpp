/*
 * Turns the raw bytes of five kinds of RIFF chunk into labelled fields, with one value for people
 * and one as JSON. DecodeChunk picks a decoder by chunk id, and for a LIST also by list type;
 * IsDecoded repeats the same tests so that a caller can skip reading chunks with nothing to show.
 * The decoders read little-endian numbers and text at fixed offsets through bounds-checked
 * helpers, so a short chunk gives zeros and empty text instead of a read past its end. Entry
 * counts stated in a chunk are capped by what its bytes can hold. No state is kept between calls.
 */
#include "ChunkDecode.h"

#include <bit>
#include <cstdio>

#include "RiffScan.h"
#include "Wave/Platform/LittleEndian.h"
#include "Text.h"

namespace wavetool {
namespace {

// Text in a fixed-size field: up to its first zero byte.
std::string FixedText(std::span<const std::byte> data, std::size_t offset, std::size_t size) {
    // This test also keeps the subtraction on the next line from wrapping around, since both
    // operands are unsigned.
    if (offset >= data.size()) return {};
    // The field is cut to what is there: with 300 bytes of data, a 32-byte field at offset 288
    // becomes 12 bytes long.
    const auto field = data.subspan(offset, std::min(size, data.size() - offset));
    std::size_t length = 0;
    while (length < field.size() && field[length] != std::byte{0}) ++length;
    // The length is passed along because a field filled to its last byte has no terminating zero.
    return std::string(reinterpret_cast<const char*>(field.data()), length);
}

// Gives 0 when the four bytes are not all there, so a result of 0 may mean either a stored zero or
// a chunk that is too short. Decoders that must tell the two apart check the size first, as
// DecodeAcid does.
std::uint32_t U32(std::span<const std::byte> data, std::size_t offset) {
    return offset + 4 <= data.size() ? wave::LoadU32(data.data() + offset) : 0;
}

std::uint16_t U16(std::span<const std::byte> data, std::size_t offset) {
    return offset + 2 <= data.size() ? wave::LoadU16(data.data() + offset) : 0;
}

// "01:02:03.500" for a sample position at `rate`.
std::string TimeOfDay(std::uint64_t samples, std::uint32_t rate) {
    // The rate must not be 0; DecodeBext checks that before calling. At 48000 Hz, 178728000
    // samples give 3723500 ms, which is split into 1 h, 2 min, 3 s and 500 ms. Hours are not
    // wrapped at 24.
    const std::uint64_t millis = samples * 1000 / rate;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02u:%02u.%03u", static_cast<unsigned long long>(millis / 3600000),
                  static_cast<unsigned>(millis / 60000 % 60), static_cast<unsigned>(millis / 1000 % 60),
                  static_cast<unsigned>(millis % 1000));
    return text;
}

// The two forms are made separately from the same value: Printable for the listing, JsonString for
// a quoted literal.
DecodedField TextField(std::string key, std::string label, const std::string& value) {
    return {std::move(key), std::move(label), {Printable(value)}, JsonString(value)};
}

// A caller may replace the text for people through `shown`; the JSON value stays the bare number
// either way.
DecodedField NumberField(std::string key, std::string label, std::uint64_t value, std::string shown = {}) {
    const std::string number = std::to_string(value);
    return {std::move(key), std::move(label), {shown.empty() ? number : shown}, number};
}

// A count the chunk states, and how many entries it really holds when fewer.
DecodedField CountField(std::string key, std::string label, std::uint32_t stated, std::size_t held) {
    // With 5 stated and 3 held, people see "5 (the chunk holds 3)" while the JSON value stays 5.
    // Callers pass the smaller of the stated and the possible count as `held`, so spare room in
    // the chunk is not reported as a difference.
    std::string shown = std::to_string(stated);
    if (stated != held) shown += " (the chunk holds " + std::to_string(held) + ")";
    return NumberField(std::move(key), std::move(label), stated, shown);
}

// EBU Tech 3285: fixed fields, then loudness (version 2) and the coding history.
std::vector<DecodedField> DecodeBext(std::span<const std::byte> data, std::uint32_t rate) {
    // The fields lie back to back: 256 bytes of description, then 32, 32, 10 and 8 bytes of text
    // up to offset 338, where the numbers begin.
    std::vector<DecodedField> fields;
    fields.push_back(TextField("description", "description", FixedText(data, 0, 256)));
    fields.push_back(TextField("originator", "originator", FixedText(data, 256, 32)));
    fields.push_back(TextField("originator_reference", "reference", FixedText(data, 288, 32)));
    fields.push_back(TextField("origination_date", "date", FixedText(data, 320, 10)));
    fields.push_back(TextField("origination_time", "time", FixedText(data, 330, 8)));
    // The 64-bit position is stored as two 32-bit halves, low half first. The high half is widened
    // before the shift because shifting a 32-bit value by 32 is undefined. A low half of 5 and a
    // high half of 1 give 4294967301.
    const std::uint64_t reference = std::uint64_t(U32(data, 338)) | std::uint64_t(U32(data, 342)) << 32;
    std::string shown = std::to_string(reference) + " samples";
    std::string json = "{\"samples\": " + std::to_string(reference);
    // Without a rate the sample position stands alone, and the JSON object has no time_of_day
    // member.
    if (rate) {
        shown += " (" + TimeOfDay(reference, rate) + ")";
        json += ", \"time_of_day\": " + JsonString(TimeOfDay(reference, rate));
    }
    fields.push_back({"time_reference", "time reference", {shown}, json + "}"});
    fields.push_back(NumberField("version", "version", U16(data, 346)));
    // The fixed part is 602 bytes long and the coding history is whatever follows, so a chunk of
    // exactly 602 bytes gets no such field.
    if (data.size() > 602) {
        fields.push_back(TextField("coding_history", "coding history",
                                   std::string(reinterpret_cast<const char*>(data.data()) + 602, data.size() - 602)));
        auto& history = fields.back();
        while (!history.lines.front().empty() && history.lines.front().back() == '\0') history.lines.front().pop_back();
    }
    return fields;
}

std::vector<DecodedField> DecodeCue(std::span<const std::byte> data, std::uint32_t rate) {
    const std::uint32_t stated = U32(data, 0);
    // A 4-byte count comes first, then 24 bytes per point: a chunk of 52 bytes holds (52 - 4) / 24
    // = 2 points.
    const std::size_t held = data.size() >= 4 ? (data.size() - 4) / 24 : 0;
    // The stated count can be any 32-bit number, so it is capped here before it drives the loop.
    const std::size_t count = std::min<std::size_t>(stated, held);
    DecodedField points{"points", "points", {}, "["};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 4 + i * 24;
        const std::uint32_t id = U32(data, at);
        const std::uint32_t position = U32(data, at + 20);  // the sample offset in the audio
        std::string line = "cue " + std::to_string(id) + " at sample " + std::to_string(position);
        // The cast makes this a floating-point division; at 44100 Hz, position 66150 shows as
        // 1.500 s.
        if (rate) line += " (" + Fixed(static_cast<double>(position) / rate, 3) + " s)";
        points.lines.push_back(line);
        points.json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(id) + ", \"position\": " + std::to_string(position) + "}";
    }
    points.json += "]";
    std::vector<DecodedField> fields;
    fields.push_back(CountField("count", "number of points", stated, count));
    // With no points the count stands alone, rather than beside an empty list.
    if (count) fields.push_back(std::move(points));
    return fields;
}

// The labels and notes of an associated-data list, by cue point.
std::vector<DecodedField> DecodeAdtl(std::span<const std::byte> data) {
    DecodedField labels{"labels", "labels", {}, "["};
    std::size_t shown = 0;
    // Starts at 4 to step over the list type, which is part of the LIST chunk's data. The loop
    // needs room for a whole 8-byte entry header.
    for (std::size_t at = 4; at + 8 <= data.size();) {
        const std::uint32_t id = U32(data, at);
        const std::uint32_t size = U32(data, at + 4);
        // An entry that states more bytes than remain is cut to the rest; the loop condition
        // guarantees that the subtraction does not go below zero.
        const auto body = data.subspan(at + 8, std::min<std::size_t>(size, data.size() - at - 8));
        const std::string kind = FourccText(id);
        if ((kind == "labl" || kind == "note" || kind == "ltxt") && body.size() >= 4) {
            // All three kinds begin with the cue id. In ltxt, 16 more bytes of fixed fields follow
            // before the text, hence 20 instead of 4.
            const std::size_t textAt = kind == "ltxt" ? 20 : 4;
            std::string text = textAt < body.size() ? FixedText(body, textAt, body.size() - textAt) : std::string();
            const std::uint32_t cue = U32(body, 0);
            labels.lines.push_back(kind + " for cue " + std::to_string(cue) + ": " + Printable(text));
            labels.json += (shown++ ? ", " : "") + std::string("{\"type\": ") + JsonString(kind) + ", \"cue\": " + std::to_string(cue) +
                           ", \"text\": " + JsonString(text) + "}";
        }
        // Entries are padded to an even length and the pad byte is not counted in the size: a size
        // of 7 moves on by 8 + 7 + 1 = 16 bytes.
        at += 8 + std::size_t(size) + (size & 1u);
    }
    labels.json += "]";
    // An empty result lets the printers leave out the decoded part for a list without usable
    // entries.
    if (shown == 0) return {};
    return {std::move(labels)};
}

std::vector<DecodedField> DecodeSmpl(std::span<const std::byte> data) {
    std::vector<DecodedField> fields;
    fields.push_back(NumberField("unity_note", "MIDI unity note", U32(data, 12)));
    const std::uint32_t stated = U32(data, 28);
    // The loops follow a 36-byte header and take 24 bytes apiece, so 84 bytes hold two of them.
    // Below 36 bytes the subtraction would wrap, hence the test.
    const std::size_t held = data.size() >= 36 ? (data.size() - 36) / 24 : 0;
    const std::size_t count = std::min<std::size_t>(stated, held);
    DecodedField loops{"loops", "loops", {}, "["};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 36 + i * 24;
        const std::uint32_t type = U32(data, at + 4), start = U32(data, at + 8), end = U32(data, at + 12), plays = U32(data, at + 20);
        // Types above 2 read "other" in the listing; the JSON keeps the number itself.
        const char* typeName = type == 0 ? "forward" : type == 1 ? "alternating" : type == 2 ? "backward" : "other";
        // A play count of 0 means that the loop repeats without end.
        loops.lines.push_back(std::string(typeName) + " loop from sample " + std::to_string(start) + " to " + std::to_string(end) + ", " +
                              (plays == 0 ? std::string("endless") : std::to_string(plays) + " times"));
        loops.json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(U32(data, at)) + ", \"type\": " + std::to_string(type) +
                      ", \"start\": " + std::to_string(start) + ", \"end\": " + std::to_string(end) +
                      ", \"play_count\": " + std::to_string(plays) + "}";
    }
    loops.json += "]";
    fields.push_back(CountField("loop_count", "number of loops", stated, count));
    if (count) fields.push_back(std::move(loops));
    return fields;
}

std::vector<DecodedField> DecodeAcid(std::span<const std::byte> data) {
    // The tempo occupies bytes 20 to 23, the last ones read here, so this one check covers all the
    // reads below.
    if (data.size() < 24) return {};
    const auto tempo = std::bit_cast<float>(U32(data, 20));  // a little-endian IEEE float
    std::vector<DecodedField> fields;
    fields.push_back({"tempo", "tempo", {Fixed(tempo, 3) + " BPM"}, Fixed(tempo, 3)});
    fields.push_back(NumberField("beats", "beats", U32(data, 12)));
    // The denominator is stored before the numerator: 8 at offset 16 and 6 at offset 18 give
    // "6/8".
    const std::string meter = std::to_string(U16(data, 18)) + "/" + std::to_string(U16(data, 16));
    fields.push_back(TextField("meter", "meter", meter));
    fields.push_back(NumberField("root_note", "root note", U16(data, 4)));
    // One-shot is the lowest bit of the flags word; the other bits are not shown.
    const bool oneShot = (U32(data, 0) & 1u) != 0;
    fields.push_back({"one_shot", "one-shot", {oneShot ? "yes" : "no"}, oneShot ? "true" : "false"});
    return fields;
}

}  // namespace

// Must accept the same ids as DecodeChunk: Inspect asks here before it reads a chunk's data, so a
// decoder added only there would not be reached. Ids have four characters, hence the space in "cue
// ".
bool IsDecoded(std::uint32_t id, std::uint32_t listType) {
    return id == MakeFourcc("bext") || id == MakeFourcc("cue ") || (id == MakeFourcc("LIST") && listType == MakeFourcc("adtl")) ||
           id == MakeFourcc("smpl") || id == MakeFourcc("acid");
}

// The rate matters to bext and cue, which turn positions into times. An empty result means either
// an id that is not decoded or a chunk with nothing to show.
std::vector<DecodedField> DecodeChunk(std::uint32_t id, std::uint32_t listType, std::span<const std::byte> data,
                                      std::uint32_t sampleRate) {
    if (id == MakeFourcc("bext")) return DecodeBext(data, sampleRate);
    if (id == MakeFourcc("cue ")) return DecodeCue(data, sampleRate);
    if (id == MakeFourcc("LIST") && listType == MakeFourcc("adtl")) return DecodeAdtl(data);
    if (id == MakeFourcc("smpl")) return DecodeSmpl(data);
    if (id == MakeFourcc("acid")) return DecodeAcid(data);
    return {};
}

}  // namespace wavetool
