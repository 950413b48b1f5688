// Turning bytes from a file into text for people and for JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wavetool {

// A FOURCC as its four characters, unprintable bytes as '?'.
std::string FourccText(std::uint32_t fourcc);

// The FOURCC in single quotes, "'fmt '", as messages show ids.
std::string QuotedId(std::uint32_t fourcc);

// Item bytes as text: trailing zero bytes (the usual terminator) removed.
std::string StripTrailingZeros(std::span<const std::byte> bytes);

// Bytes as UTF-8: valid UTF-8 sequences are kept, other bytes are taken as
// Latin-1, the usual encoding of old INFO strings.
std::string ToUtf8(std::string_view text);

// Text for a terminal, in UTF-8: control characters shown as \xNN.
std::string Printable(std::string_view text);

// A JSON string literal with quotes, in UTF-8 as ToUtf8 makes it.
std::string JsonString(std::string_view text);

// "PCM", "IMA ADPCM", ... or an empty view for an unknown tag.
std::string_view FormatTagName(std::uint16_t tag);

// The clipboard-format name of a display item's type, "CF_TEXT" and so on.
std::string_view DisplayTypeName(std::uint32_t type);

// A number with a fixed count of decimals and no locale.
std::string Fixed(double value, int decimals);

}  // namespace wavetool
