// wavetool info: what a wave file holds, for people or (--json) for scripts.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ChunkDecode.h"
#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Replace.h"
#include "Stop.h"
#include "Text.h"
#include "Tool.h"
#include "Wave/Internal/HeaderCommit.h"
#include "Wave/Platform/LittleEndian.h"

namespace wavetool {

// The names listed under --field must agree with IsField, which accepts them, and FieldValue,
// which answers them.
const std::string_view InfoHelp =
    "usage: wavetool info FILE... [--json | --field NAME]\n"
    "\n"
    "Shows, for each file: the format (tag and its name, channels, sample rate,\n"
    "bits per sample, block align, bytes per second, extra format bytes; for\n"
    "extensible files also the sub-format, valid bits and channel mask), the\n"
    "audio data length, the sample count and where it comes from, the\n"
    "duration, the offset of the first audio byte, the info items (id and\n"
    "text), the display (DISP) items, and every chunk of the file: its id,\n"
    "offset and size, and whether a commit keeps it byte for byte, rewrites it\n"
    "or drops it. Broadcast info (bext), cue points, their labels (LIST adtl),\n"
    "sampler loops (smpl) and tempo (acid) are decoded. A warning line names\n"
    "each stated size that differs from what the file holds. FILE - reads\n"
    "standard input.\n"
    "\n"
    "options:\n"
    "  --json        print a JSON array with one object per file; a file that\n"
    "                cannot be read appears as {\"file\": ..., \"error\": ...}\n"
    "  --field NAME  print only one value per file, for scripts: format,\n"
    "                format_tag, channels, sample_rate, bits, block_align,\n"
    "                bytes_per_second, data_length, sample_count, duration\n"
    "                (seconds), data_offset, sub_format, valid_bits, channel_mask\n";

namespace {

// The format tag saying that the real format is named by a sub-format GUID further on in the
// block.
constexpr std::uint16_t FormatExtensible = 0xFFFE;

// One DISP item as shown. The type stays 0 when the chunk is too short to hold one, and the size
// counts the whole chunk data, including the four type bytes.
struct DisplayView {
    std::uint32_t type = 0;
    std::uint64_t size = 0;
    std::optional<std::string> text;  // for CF_TEXT items
};

// The part of the format block beyond the plain WAVEFORMATEX, filled by ReadExtensible.
struct Extensible {
    std::uint16_t validBits = 0;
    std::uint32_t channelMask = 0;
    std::uint16_t subFormat = 0;  // the tag in the sub-format GUID's first bytes
    std::string guid;
};

// A chunk from the scan with its decoded fields, which stay empty for chunks that are not decoded.
struct ChunkView {
    TopChunk chunk;
    std::vector<DecodedField> decoded;
};

// Everything the printers need about one file. Inspect fills it and PrintText, PrintJson and
// FieldValue just read it, so the three outputs agree and none of them opens the file again.
struct FileReport {
    std::string path;  // as given ("-" for standard input)
    std::vector<std::byte> formatBlock;
    WAVEFORMATEX format{};
    std::optional<Extensible> extensible;
    std::uint32_t dataLength = 0;
    std::optional<std::uint32_t> sampleCount;  // empty when nothing says it
    std::string countSource;                   // "data length", "fact chunk" or why it is unknown
    // Stays 0 when the scan finds no data chunk.
    std::uint64_t dataOffset = 0;
    std::vector<ItemView> items;
    std::vector<DisplayView> displays;
    std::vector<ChunkView> chunks;
    std::vector<std::string> warnings;

    std::optional<double> DurationSeconds() const {
        // A zero rate would divide by zero and an unknown count has no duration; both give no
        // value. Otherwise 88200 samples at 44100 Hz give 2.0.
        if (format.nSamplesPerSec == 0 || !sampleCount) return std::nullopt;
        return static_cast<double>(*sampleCount) / format.nSamplesPerSec;
    }
    std::string TagName() const { return std::string(FormatTagName(format.wFormatTag)); }
};

// `digits` is a minimum width, filled with zeros: Hex(1, 4) gives "0x0001". The buffer has room
// for the prefix and 13 digits.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Names are listed from the lowest bit up, so the order in the table is the order of the mask
// bits: 0x3 gives "FL FR". Bits beyond the table are shown by number, such as "bit18", and an
// empty mask gives empty text.
std::string SpeakerNames(std::uint32_t mask) {
    static constexpr std::array<std::string_view, 18> names{"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                                            "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    std::string text;
    for (std::size_t bit = 0; bit < 32; ++bit) {
        if ((mask >> bit & 1u) == 0) continue;
        if (!text.empty()) text += ' ';
        text += bit < names.size() ? std::string(names[bit]) : "bit" + std::to_string(bit);
    }
    return text;
}

std::optional<Extensible> ReadExtensible(const std::vector<std::byte>& block) {
    // 18 bytes of WAVEFORMATEX and 22 of extension make 40. A shorter block gives no value, and
    // this check covers all the fixed offsets below.
    if (block.size() < 40) return std::nullopt;
    const std::byte* bytes = block.data();
    const auto byte = [&](std::size_t at) { return std::to_integer<unsigned>(bytes[at]); };
    Extensible e;
    e.validBits = wave::LoadU16(bytes + 18);
    e.channelMask = wave::LoadU32(bytes + 20);
    // The first two bytes of the GUID double as a plain format tag, which lets the sub-format be
    // named and counted like any other tag.
    e.subFormat = wave::LoadU16(bytes + 24);
    char guid[40];
    // The first three groups are little-endian numbers and the last eight bytes are printed in
    // stored order. Bytes 01 00 00 00, 00 00, 10 00, 80 00 00 AA 00 38 9B 71 give
    // 00000001-0000-0010-8000-00AA00389B71. That is 36 characters, which fit the buffer with the
    // closing zero.
    std::snprintf(guid, sizeof guid, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", wave::LoadU32(bytes + 24),
                  wave::LoadU16(bytes + 28), wave::LoadU16(bytes + 30), byte(32), byte(33), byte(34), byte(35), byte(36),
                  byte(37), byte(38), byte(39));
    e.guid = guid;
    return e;
}

// Formats whose sample count follows from the bytes: one sample frame per block.
bool CountFollowsFromBytes(std::uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// Decides both the sample count and the words that explain it. The order of the tests matters:
// plain PCM goes by its data, then a fact chunk has its say, and division by the block size comes
// last.
void CountSamples(const Wave::File& file, const RiffLayout& layout, FileReport& report) {
    const std::uint16_t tag = report.format.wFormatTag;
    // An extensible file is judged by its sub-format. If its block was too short to read, the
    // extensible tag itself stays, which is not among the tags that can be counted from bytes.
    const std::uint16_t effective = tag == FormatExtensible && report.extensible ? report.extensible->subFormat : tag;
    const std::uint32_t libraryCount = file.SampleCount().value_or(0);
    if (tag == 1) {
        report.sampleCount = libraryCount;
        report.countSource = "data length";
    } else if (layout.fact && layout.fact->size >= 4) {
        report.sampleCount = libraryCount;
        report.countSource = "fact chunk";
    } else if (CountFollowsFromBytes(effective) && report.format.nBlockAlign > 0) {
        // Example: extensible PCM without a fact chunk, 1000 bytes of data and a block align of 4
        // give 250. The division drops an incomplete last block, and the condition above rules out
        // a block align of 0.
        report.sampleCount = report.dataLength / report.format.nBlockAlign;
        report.countSource = "data length";
    } else {
        // The count stays empty here, and the source text then serves as the explanation in the
        // listing.
        report.countSource = "unknown: no 'fact' chunk";
    }
}

// Compares stated sizes with the real ones. The layout must have a RIFF chunk, which Inspect makes
// sure of before calling.
void CollectWarnings(const RiffLayout& layout, FileReport& report) {
    const auto& riff = *layout.riff;
    // At most one of the three RIFF warnings is given. The placeholder is tested first so that it
    // is explained as such and not reported as a file cut short.
    if (layout.riffSizeIsPlaceholder) {
        report.warnings.push_back("the RIFF chunk states " + std::to_string(riff.statedSize) +
                                  " bytes (a placeholder): taken to run to the end of the file");
    } else if (riff.CutShort()) {
        report.warnings.push_back("the RIFF chunk states " + std::to_string(riff.statedSize) + " bytes, the file holds " +
                                  std::to_string(riff.size));
    } else if (layout.riffEnd < layout.fileSize) {
        report.warnings.push_back(std::to_string(layout.fileSize - layout.riffEnd) +
                                  " bytes follow the end of the RIFF chunk (a commit drops them)");
    }
    // Checked apart from the RIFF size, so a file cut off in its last chunk can get two warnings,
    // one for the RIFF chunk and one for that chunk.
    for (const auto& top : layout.chunks) {
        if (!top.span.CutShort()) continue;
        report.warnings.push_back(QuotedId(top.span.id) + " at " + std::to_string(top.span.headerOffset) + " states " +
                                  std::to_string(top.span.statedSize) + " bytes, the file holds " + std::to_string(top.span.size));
    }
}

// Opens and reads everything; a message on failure. `path` is the file to
// read, report.path the name to show.
std::optional<std::string> Inspect(const std::string& path, FileReport& report) {
    const std::string& shown = report.path;
    // For standard input, `path` is a temporary file whose name means nothing to the user. A
    // message that begins with that name gets "-" in its place; other messages pass unchanged.
    const auto named = [&](std::string message) {
        if (path != shown && message.starts_with(path)) message.replace(0, path.size(), shown);
        return message;
    };
    Wave::File file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return named(WhyOpenFailed(path, false));
    auto block = file.FormatBlock();
    if (!block) {
        // A missing format block has two explanations: content that is not a wave file at all,
        // with its own message, or a wave file without a format.
        if (auto content = RequireWaveContent(path)) return named(*content);
        return shown + ": has no audio format";
    }
    report.formatBlock = std::move(*block);
    // Relies on Format() having a value whenever FormatBlock() has one.
    report.format = *file.Format();
    // Stays empty when the block is too short, so an extensible tag alone does not guarantee these
    // fields.
    if (report.format.wFormatTag == FormatExtensible) report.extensible = ReadExtensible(report.formatBlock);
    report.dataLength = file.DataLength().value_or(0);

    // The library supplies the format and the data length; this separate scan supplies the
    // offsets, the stated sizes and what a commit does with each chunk.
    const auto layout = ScanRiff(path);
    if (!layout || !layout->riff) return shown + ": cannot read the file";
    // Needs the format, the extensible part and the data length, so these must be filled in before
    // this call.
    CountSamples(file, *layout, report);
    CollectWarnings(*layout, report);
    if (layout->data) report.dataOffset = layout->data->dataOffset;
    report.items = ListItems(file, *layout);
    for (const auto& stored : layout->displayItems) {
        DisplayView display;
        display.size = stored.chunk.size;
        // The first four bytes are the clipboard format and the rest is the content. Type 1 is
        // CF_TEXT, the one kind whose content is shown.
        if (stored.bytes.size() >= 4) {
            display.type = wave::LoadU32(stored.bytes.data());
            if (display.type == 1) display.text = StripTrailingZeros(std::span(stored.bytes).subspan(4));
        }
        report.displays.push_back(std::move(display));
    }
    for (const auto& top : layout->chunks) {
        ChunkView view{top, {}};
        if (IsDecoded(top.span.id, top.listType)) {
            // Data is read just for chunks that can be decoded, and at most MaxDecodedBytes of it,
            // so a huge chunk does not have to fit in memory.
            const auto data = ReadChunkData(path, top.span, MaxDecodedBytes);
            view.decoded = DecodeChunk(top.span.id, top.listType, data, report.format.nSamplesPerSec);
        }
        report.chunks.push_back(std::move(view));
    }
    return std::nullopt;
}

// Adds the list type where there is one, which tells a LIST of labels from a LIST of info items.
std::string ChunkName(const ChunkView& view) {
    std::string name = QuotedId(view.chunk.span.id);
    if (view.chunk.listType) {
        name += ' ';
        name += QuotedId(view.chunk.listType);
    }
    return name;
}

// Writes the listing for people. Text taken from the file goes through Printable here or was
// passed through it by the decoders.
void PrintText(const FileReport& r, std::ostream& out) {
    const auto& f = r.format;
    const std::string name = r.TagName();
    const auto duration = r.DurationSeconds();
    out << r.path << "\n";
    out << "  format         " << (name.empty() ? "unknown" : name) << " (" << Hex(f.wFormatTag, 4) << ")\n";
    if (r.extensible) {
        const auto subName = FormatTagName(r.extensible->subFormat);
        out << "  sub-format     " << (subName.empty() ? "unknown" : std::string(subName)) << " (" << r.extensible->guid << ")\n";
        out << "  valid bits     " << r.extensible->validBits << "\n";
        out << "  channel mask   " << Hex(r.extensible->channelMask, 8) << " (" << SpeakerNames(r.extensible->channelMask) << ")\n";
    }
    out << "  channels       " << f.nChannels << "\n";
    out << "  sample rate    " << f.nSamplesPerSec << " Hz\n";
    out << "  bits           " << f.wBitsPerSample << "\n";
    out << "  block align    " << f.nBlockAlign << " bytes\n";
    out << "  bytes/second   " << f.nAvgBytesPerSec << "\n";
    out << "  extra bytes    " << f.cbSize << "\n";
    out << "  data length    " << r.dataLength << " bytes\n";
    // When the count is unknown, countSource holds the whole explanation and is printed in place
    // of the number.
    out << "  samples        " << (r.sampleCount ? std::to_string(*r.sampleCount) + " (from the " + r.countSource + ")" : r.countSource)
        << "\n";
    out << "  duration       " << (duration ? Fixed(*duration, 3) + " s" : std::string("unknown")) << "\n";
    out << "  data offset    " << r.dataOffset << "\n";
    out << "  info items     " << r.items.size() << "\n";
    for (const auto& item : r.items) out << "    " << item.id << "  " << Printable(item.text) << "\n";
    out << "  display items  " << r.displays.size() << "\n";
    for (const auto& d : r.displays) {
        out << "    " << DisplayTypeName(d.type) << " (" << d.type << "), " << d.size << " bytes";
        if (d.text) out << ": " << Printable(*d.text);
        out << "\n";
    }
    out << "  chunks         " << r.chunks.size() << "\n";
    for (const auto& view : r.chunks) {
        const auto& span = view.chunk.span;
        out << "    " << ChunkName(view) << " at " << span.headerOffset << ", " << span.size << " bytes";
        if (span.CutShort()) out << " (states " << span.statedSize << ")";
        out << ": " << FateName(view.chunk.fate);
        if (!view.chunk.why.empty()) out << " (" << view.chunk.why << ")";
        out << "\n";
        for (const auto& field : view.decoded) {
            std::string label = field.label;
            // Labels are padded to 18 columns, or to one space more than their length if they are
            // longer, so label and value do not touch. "version" gets 11 spaces.
            label.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
            for (std::size_t i = 0; i < field.lines.size(); ++i) {
                // Further lines of a field are indented by the label's width, so that they line up
                // under the first. Trailing spaces are then cut, which matters when the value is
                // empty.
                std::string line = (i == 0 ? label : std::string(label.size(), ' ')) + field.lines[i];
                while (!line.empty() && line.back() == ' ') line.pop_back();
                out << "        " << line << "\n";
            }
        }
    }
    for (const auto& warning : r.warnings) out << "  warning: " << warning << "\n";
}

// Writes one object without a line break after it, since RunInfo places the separators between
// files. Values that are not known appear as null, while the extensible, list_type, why and
// decoded members are left out when there is nothing to put in them.
void PrintJson(const FileReport& r, std::ostream& out) {
    const auto& f = r.format;
    const std::string name = r.TagName();
    const auto duration = r.DurationSeconds();
    out << "{\"file\": " << JsonString(r.path) << ", \"format\": {"
        << "\"tag\": " << f.wFormatTag << ", \"name\": " << (name.empty() ? "null" : JsonString(name))
        << ", \"channels\": " << f.nChannels << ", \"sample_rate\": " << f.nSamplesPerSec
        << ", \"bits_per_sample\": " << f.wBitsPerSample << ", \"block_align\": " << f.nBlockAlign
        << ", \"bytes_per_second\": " << f.nAvgBytesPerSec << ", \"extra_bytes\": " << f.cbSize;
    if (r.extensible) {
        const auto subName = FormatTagName(r.extensible->subFormat);
        out << ", \"extensible\": {\"sub_format\": " << r.extensible->subFormat
            << ", \"sub_format_name\": " << (subName.empty() ? "null" : JsonString(subName))
            << ", \"sub_format_guid\": " << JsonString(r.extensible->guid) << ", \"valid_bits\": " << r.extensible->validBits
            << ", \"channel_mask\": " << r.extensible->channelMask << ", \"speakers\": " << JsonString(SpeakerNames(r.extensible->channelMask))
            << "}";
    }
    out << "}, \"data_length\": " << r.dataLength
        << ", \"sample_count\": " << (r.sampleCount ? std::to_string(*r.sampleCount) : std::string("null"))
        << ", \"sample_count_source\": " << JsonString(r.countSource)
        << ", \"duration_seconds\": " << (duration ? Fixed(*duration, 6) : std::string("null"))
        << ", \"data_offset\": " << r.dataOffset << ", \"items\": [";
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        out << (i ? ", " : "") << "{\"id\": " << JsonString(r.items[i].id) << ", \"text\": " << JsonString(r.items[i].text) << "}";
    }
    out << "], \"display_items\": [";
    for (std::size_t i = 0; i < r.displays.size(); ++i) {
        const auto& d = r.displays[i];
        out << (i ? ", " : "") << "{\"type\": " << d.type << ", \"type_name\": " << JsonString(DisplayTypeName(d.type))
            << ", \"size\": " << d.size;
        if (d.text) out << ", \"text\": " << JsonString(*d.text);
        out << "}";
    }
    out << "], \"chunks\": [";
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
        const auto& view = r.chunks[i];
        const auto& span = view.chunk.span;
        out << (i ? ", " : "") << "{\"id\": " << JsonString(FourccText(span.id));
        if (view.chunk.listType) out << ", \"list_type\": " << JsonString(FourccText(view.chunk.listType));
        out << ", \"offset\": " << span.headerOffset << ", \"size\": " << span.size << ", \"stated_size\": " << span.statedSize
            << ", \"commit\": " << JsonString(FateName(view.chunk.fate));
        if (!view.chunk.why.empty()) out << ", \"why\": " << JsonString(view.chunk.why);
        if (!view.decoded.empty()) {
            out << ", \"decoded\": {";
            for (std::size_t k = 0; k < view.decoded.size(); ++k) {
                // The value goes out as it is because the decoder already made it a JSON literal;
                // quoting it again would turn numbers and arrays into strings.
                out << (k ? ", " : "") << JsonString(view.decoded[k].key) << ": " << view.decoded[k].json;
            }
            out << "}";
        }
        out << "}";
    }
    out << "], \"warnings\": [";
    for (std::size_t i = 0; i < r.warnings.size(); ++i) out << (i ? ", " : "") << JsonString(r.warnings[i]);
    out << "]}";
}

// One value for --field, or nothing for a field the file does not have.
std::optional<std::string> FieldValue(const FileReport& r, std::string_view field) {
    const auto& f = r.format;
    // A tag without a known name is given in hex, so this field always has a value.
    if (field == "format") return r.TagName().empty() ? Hex(f.wFormatTag, 4) : r.TagName();
    if (field == "format_tag") return std::to_string(f.wFormatTag);
    if (field == "channels") return std::to_string(f.nChannels);
    if (field == "sample_rate") return std::to_string(f.nSamplesPerSec);
    if (field == "bits") return std::to_string(f.wBitsPerSample);
    if (field == "block_align") return std::to_string(f.nBlockAlign);
    if (field == "bytes_per_second") return std::to_string(f.nAvgBytesPerSec);
    if (field == "data_length") return std::to_string(r.dataLength);
    if (field == "data_offset") return std::to_string(r.dataOffset);
    // No value makes RunInfo report a failure for this file, so a script does not mistake an
    // unknown count for 0.
    if (field == "sample_count") return r.sampleCount ? std::optional(std::to_string(*r.sampleCount)) : std::nullopt;
    if (field == "duration") {
        const auto duration = r.DurationSeconds();
        return duration ? std::optional(Fixed(*duration, 6)) : std::nullopt;
    }
    // The names left from here on exist only in extensible files, so this test must stay below the
    // general fields.
    if (!r.extensible) return std::nullopt;
    if (field == "sub_format") return std::to_string(r.extensible->subFormat);
    if (field == "valid_bits") return std::to_string(r.extensible->validBits);
    // In hex with eight digits, as in the listing, while format_tag and sub_format are decimal:
    // the extensible tag prints as 65534.
    if (field == "channel_mask") return Hex(r.extensible->channelMask, 8);
    return std::nullopt;
}

// Lets RunInfo refuse a misspelled name before any file is opened. A name accepted here but not
// handled in FieldValue would be reported as missing from the file.
bool IsField(std::string_view name) {
    // The array size must equal the number of names. A larger one would leave empty entries at the
    // end, and an empty field name would then be accepted.
    static constexpr std::array<std::string_view, 14> fields{"format", "format_tag", "channels", "sample_rate", "bits",
                                                             "block_align", "bytes_per_second", "data_length", "sample_count",
                                                             "duration", "data_offset", "sub_format", "valid_bits", "channel_mask"};
    for (const auto field : fields) {
        if (field == name) return true;
    }
    return false;
}

// Standard input copied into a temporary file, since the library reads files
// by name and seeks in them; a message on failure.
std::optional<std::string> SpoolStandardInput(ReplacementFile& spool) {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) return "-: no folder for temporary files";
    if (auto problem = spool.Create((folder / "standard-input").string())) return "-: " + *problem;
    // Opens the temporary file that Create has set up. The spool is never committed; it serves as
    // a seekable copy for Inspect.
    std::ofstream out(spool.TemporaryPath(), std::ios::binary | std::ios::trunc);
    std::array<char, 1 << 16> buffer{};
    std::uint64_t total = 0;
    CatchStopSignals();  // so that an interrupted read still removes the spool file
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // count, hence the test of gcount. An input of 100000 bytes arrives as 65536, then 34464, then
    // nothing.
    while (std::cin.read(buffer.data(), buffer.size()) || std::cin.gcount() > 0) {
        if (StopRequested()) return "-: stopped";
        total += static_cast<std::uint64_t>(std::cin.gcount());
        // Checked before writing, so an endless input stops at the limit instead of filling the
        // disk.
        if (total > wave::kMaxRiffFileSize) return "-: too large (files of 4 GiB or more cannot be opened)";
        out.write(buffer.data(), std::cin.gcount());
    }
    // Closed before the test below, because closing writes out the buffered rest and that may fail
    // too.
    out.close();
    if (!out) return "-: could not store standard input in a temporary file (disk full?)";
    return std::nullopt;
}

}  // namespace

// Goes through the files in order and carries on after one that fails, so the exit status reports
// a failure even when later files succeed. Usage errors are all found before the first output.
int RunInfo(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {"--field"}, {"--json"}, parsed)) return UsageError("info", *error);
    if (parsed.positional.empty()) return UsageError("info", "no file given");
    const bool json = parsed.Has("--json");
    const std::string* field = parsed.Value("--field");
    if (field && json) return UsageError("info", "--field and --json do not go together");
    if (field && !IsField(*field)) return UsageError("info", "no field '" + Printable(*field) + "'");
    std::size_t fromStdin = 0;
    // Adds 1 for each "-" among the arguments. A second one would find the input already used up.
    for (const auto& path : parsed.positional) fromStdin += path == "-";
    if (fromStdin > 1) return UsageError("info", "standard input (-) can be read only once");

    // Untied so that reading standard input does not flush standard output each time.
    std::cin.tie(nullptr);
    int status = ExitOk;
    bool printedAny = false;
    if (json) std::cout << "[";
    for (std::size_t i = 0; i < parsed.positional.size(); ++i) {
        FileReport report;
        report.path = parsed.positional[i];
        // Declared inside the loop so that the temporary copy lasts until its report is printed
        // and no longer.
        ReplacementFile spool;
        std::optional<std::string> error;
        if (report.path == "-") {
            error = SpoolStandardInput(spool);
            // Tested before the error is reported: after a stop request the command ends with the
            // signal's status, without a message about the unfinished read.
            if (const int signal = StopRequested()) return ExitStatusFor(signal);
            if (!error) error = Inspect(spool.TemporaryPath(), report);
        } else {
            error = Inspect(report.path, report);
        }
        // A success does not set the status back, so one bad file is enough to make the whole run
        // fail.
        if (error) status = Fail(*error);
        if (json) {
            std::cout << (i ? ",\n " : "");
            // In JSON a failed file still gets an object, so the array has one entry per argument
            // in the order given.
            if (error) {
                std::cout << "{\"file\": " << JsonString(report.path) << ", \"error\": " << JsonString(*error) << "}";
            } else {
                PrintJson(report, std::cout);
            }
        } else if (field) {
            // With --field a failed file prints no line, so the output can have fewer lines than
            // there are arguments; the exit status tells.
            if (error) continue;
            if (const auto value = FieldValue(report, *field)) {
                std::cout << *value << "\n";
            } else {
                status = Fail(report.path + ": has no " + *field);
            }
        } else if (!error) {
            // The blank line goes before a report and not after it, so failed files leave no stray
            // gaps.
            if (printedAny) std::cout << "\n";
            PrintText(report, std::cout);
            printedAny = true;
        }
    }
    if (json) std::cout << "]\n";
    std::cout.flush();
    return status;
}

}  // namespace wavetool
