/*
 * Makes text from raw file bytes and numbers for output. Printable and JsonString first pass their
 * input through ToUtf8, which repairs it sequence by sequence, and then escape single bytes; this
 * works because the bytes of a multi-byte UTF-8 sequence are all 0x80 or above and never look like
 * a control character, quote or backslash. The functions share no state and can be called in any
 * order.
 */
#include "Text.h"

#include "Wave/Internal/DisplayTypes.h"

#include <array>
#include <cstdio>
#include <utility>

namespace wavetool {

std::string FourccText(std::uint32_t fourcc) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The low byte comes first: 0x20746D66 gives 'f', 'm', 't' and a space.
        const auto c = static_cast<unsigned char>(fourcc >> (8 * i));
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string QuotedId(std::uint32_t fourcc) {
    std::string text(1, '\'');
    text += FourccText(fourcc);
    text += '\'';
    return text;
}

std::string StripTrailingZeros(std::span<const std::byte> bytes) {
    // Zeros inside the text stay: the bytes a, 0, b, 0, 0 give a string of three characters.
    std::size_t size = bytes.size();
    while (size > 0 && bytes[size - 1] == std::byte{0}) --size;
    return std::string(reinterpret_cast<const char*>(bytes.data()), size);
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 only codes past
    // 0x10FFFF. ASCII also ends in the 0 case, so ToUtf8 handles it before calling.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the loop inside
    // the view.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        code = (code << 6) | (c & 0x3Fu);
    }
    // E0 80 AF has well-formed bytes but decodes to 0x2F, which needs only one. Two-byte forms
    // need no such test because their leads start at 0xC2.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return 0;
    return length;
}

// Writes at most two bytes, so `code` must be below 0x800. ToUtf8 passes single bytes only: 0xE9
// becomes C3 A9.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// Validity is judged at each position, so one stray byte doesn't turn the valid sequences around
// it into Latin-1.
std::string ToUtf8(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = Utf8SequenceLength(text, i); length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendUtf8(out, c);  // Latin-1
            ++i;
        }
    }
    return out;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (const char ch : ToUtf8(text)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            // Room for the four characters of an escape such as \x1B and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : ToUtf8(text)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string_view FormatTagName(std::uint16_t tag) {
    static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 17> names{{
        {0x0001, "PCM"},
        {0x0002, "Microsoft ADPCM"},
        {0x0003, "IEEE float"},
        {0x0006, "A-law"},
        {0x0007, "mu-law"},
        {0x0011, "IMA ADPCM"},
        {0x0022, "DSP Group TrueSpeech"},
        {0x0031, "GSM 6.10"},
        {0x0040, "G.721 ADPCM"},
        {0x0050, "MPEG"},
        {0x0055, "MPEG Layer 3"},
        {0x0092, "Dolby AC-3 SPDIF"},
        {0x0161, "Windows Media Audio"},
        {0x1500, "Voxware"},
        {0x1501, "Voxware"},
        {0x2000, "Dolby AC-3"},
        {0xFFFE, "extensible"},
    }};
    for (const auto& [value, name] : names) {
        if (value == tag) return name;
    }
    // An unknown tag gives an empty view. The names are literals, so a returned view stays valid.
    return {};
}

std::string_view DisplayTypeName(std::uint32_t type) {
    const char* name = wave::DisplayTypeName(type);
    // The null test comes first because a string_view can't be built from a null pointer.
    return name != nullptr ? std::string_view(name) : std::string_view("unknown");
}

// Trailing zeros are kept: 2.5 with three decimals gives 2.500.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace wavetool
