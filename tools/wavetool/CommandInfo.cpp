// wavetool info: what a wave file holds, for people or (--json) for scripts.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Text.h"
#include "Tool.h"

namespace wavetool {

const std::string_view InfoHelp =
    "usage: wavetool info FILE... [--json]\n"
    "\n"
    "Shows, for each file: the format (tag and its name, channels, sample rate,\n"
    "bits per sample, block align, bytes per second, extra format bytes), the\n"
    "audio data length, the sample count, the duration, the offset of the first\n"
    "audio byte, the info items (id and text) and the display (DISP) items.\n"
    "\n"
    "options:\n"
    "  --json   print a JSON array with one object per file; a file that cannot\n"
    "           be read appears as {\"file\": ..., \"error\": ...}\n";

namespace {

struct DisplayView {
    std::uint32_t type = 0;
    std::uint64_t size = 0;
    std::optional<std::string> text;  // for CF_TEXT items
};

struct FileReport {
    std::string path;
    std::vector<std::byte> formatBlock;
    WAVEFORMATEX format{};
    std::uint32_t dataLength = 0;
    std::uint32_t sampleCount = 0;
    std::uint64_t dataOffset = 0;
    std::vector<ItemView> items;
    std::vector<DisplayView> displays;

    std::optional<double> DurationSeconds() const {
        if (format.nSamplesPerSec == 0) return std::nullopt;
        return static_cast<double>(sampleCount) / format.nSamplesPerSec;
    }
    std::string TagName() const { return std::string(FormatTagName(format.wFormatTag)); }
};

std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Opens and reads everything; a message on failure.
std::optional<std::string> Inspect(const std::string& path, FileReport& report) {
    report.path = path;
    Wave::File file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return WhyOpenFailed(path, false);
    auto block = file.FormatBlock();
    if (!block) {
        if (auto content = RequireWaveContent(path)) return content;
        return path + ": has no audio format";
    }
    report.formatBlock = std::move(*block);
    report.format = *file.Format();
    report.dataLength = file.DataLength().value_or(0);
    report.sampleCount = file.SampleCount().value_or(0);

    const auto layout = ScanRiff(path);
    if (!layout) return path + ": cannot read the file";
    if (layout->data) report.dataOffset = layout->data->dataOffset;
    report.items = ListItems(file, *layout);
    for (const auto& stored : layout->displayItems) {
        DisplayView display;
        display.size = stored.chunk.size;
        if (stored.bytes.size() >= 4) {
            display.type = std::uint32_t(stored.bytes[0]) | std::uint32_t(stored.bytes[1]) << 8 |
                           std::uint32_t(stored.bytes[2]) << 16 | std::uint32_t(stored.bytes[3]) << 24;
            if (display.type == 1) display.text = StripTrailingZeros(std::span(stored.bytes).subspan(4));
        }
        report.displays.push_back(std::move(display));
    }
    return std::nullopt;
}

void PrintText(const FileReport& r, std::ostream& out) {
    const auto& f = r.format;
    const std::string name = r.TagName();
    const auto duration = r.DurationSeconds();
    out << r.path << "\n";
    out << "  format         " << (name.empty() ? "unknown" : name) << " (" << Hex16(f.wFormatTag) << ")\n";
    out << "  channels       " << f.nChannels << "\n";
    out << "  sample rate    " << f.nSamplesPerSec << " Hz\n";
    out << "  bits           " << f.wBitsPerSample << "\n";
    out << "  block align    " << f.nBlockAlign << " bytes\n";
    out << "  bytes/second   " << f.nAvgBytesPerSec << "\n";
    out << "  extra bytes    " << f.cbSize << "\n";
    out << "  data length    " << r.dataLength << " bytes\n";
    out << "  samples        " << r.sampleCount << "\n";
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
}

void PrintJson(const FileReport& r, std::ostream& out) {
    const auto& f = r.format;
    const std::string name = r.TagName();
    const auto duration = r.DurationSeconds();
    out << "{\"file\": " << JsonString(r.path) << ", \"format\": {"
        << "\"tag\": " << f.wFormatTag << ", \"name\": " << (name.empty() ? "null" : JsonString(name))
        << ", \"channels\": " << f.nChannels << ", \"sample_rate\": " << f.nSamplesPerSec
        << ", \"bits_per_sample\": " << f.wBitsPerSample << ", \"block_align\": " << f.nBlockAlign
        << ", \"bytes_per_second\": " << f.nAvgBytesPerSec << ", \"extra_bytes\": " << f.cbSize << "}"
        << ", \"data_length\": " << r.dataLength << ", \"sample_count\": " << r.sampleCount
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
    out << "]}";
}

}  // namespace

int RunInfo(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {"--json"}, parsed)) return UsageError("info", *error);
    if (parsed.positional.empty()) return UsageError("info", "no file given");
    const bool json = parsed.Has("--json");

    int status = ExitOk;
    bool printedAny = false;
    if (json) std::cout << "[";
    for (std::size_t i = 0; i < parsed.positional.size(); ++i) {
        FileReport report;
        const auto error = Inspect(parsed.positional[i], report);
        if (error) status = Fail(*error);
        if (json) {
            std::cout << (i ? ",\n " : "");
            if (error) {
                std::cout << "{\"file\": " << JsonString(report.path) << ", \"error\": " << JsonString(*error) << "}";
            } else {
                PrintJson(report, std::cout);
            }
        } else if (!error) {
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
