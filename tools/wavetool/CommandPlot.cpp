// wavetool plot: the waveform of a PCM file as an SVG picture, one lane per
// channel, with the minimum and maximum of each pixel column and a time axis.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include <Wave/Wave.hpp>

#include "Diagnose.h"
#include "Options.h"
#include "Replace.h"
#include "Stop.h"
#include "Text.h"
#include "Tool.h"
#include "Wave/Platform/LittleEndian.h"

namespace wavetool {
namespace fs = std::filesystem;

// The ranges and defaults in this text repeat the ones RunPlot enforces, so a change to either
// must be made in both places.
const std::string_view PlotHelp =
    "usage: wavetool plot FILE OUT.svg [--width W] [--height H] [--force]\n"
    "\n"
    "Draws the waveform of FILE into the SVG picture OUT.svg: one lane per\n"
    "channel showing the lowest and highest sample of each pixel column, and a\n"
    "time axis in seconds. For PCM audio (8 to 32 bits), 32/64-bit float, and\n"
    "extensible formats that hold either.\n"
    "\n"
    "OUT.svg must end in .svg and is never FILE itself. An existing SVG picture\n"
    "is replaced; any other existing file is left alone and the command fails,\n"
    "unless --force is given. The picture is written under a temporary name in\n"
    "the folder of OUT.svg and takes its place only when complete; a replaced\n"
    "file keeps its permissions, a symbolic link is followed, and other hard\n"
    "links to a replaced file keep the old content.\n"
    "\n"
    "options:\n"
    "  --width W   width of the waveform in pixels, 16 to 20000 (default 1200)\n"
    "  --height H  height of each channel lane, 32 to 2000 (default 160)\n"
    "  --force     replace OUT.svg even when it is not an SVG picture\n";

namespace {

// All of these are pixels. The left margin holds the lane labels, which end 8 pixels before the
// lane, so a waveform 1200 wide makes a picture 80 + 1200 + 24 = 1304 wide.
constexpr int MarginLeft = 80;
constexpr int MarginRight = 24;
constexpr int MarginTop = 36;
// Stands between lanes only, so n lanes have n - 1 gaps.
constexpr int LaneGap = 12;
// Must cover what WriteSvg draws below the last lane: the axis line at offset 4, the tick labels
// at 24 and the "time (s)" caption at 40.
constexpr int AxisHeight = 44;
// An upper limit for one read. RunPlot rounds it down to whole frames, which cannot reach zero
// because a 16-bit block align is at most 65535.
constexpr std::size_t ReadBytes = 1 << 20;

enum class SampleKind { Integer, Float };

// Filled in by LayoutOf, whose checks Decode depends on: an integer sample has 1 to 4 bytes, a
// float sample 4 or 8.
struct SampleLayout {
    SampleKind kind = SampleKind::Integer;
    unsigned bytes = 0;  // container bytes of one sample
    unsigned channels = 0;
};

// How to decode the samples, or a message naming why the format cannot be drawn.
std::optional<std::string> LayoutOf(const std::vector<std::byte>& block, const WAVEFORMATEX& f, SampleLayout& out) {
    std::uint16_t tag = f.wFormatTag;
    // An extensible format keeps its real tag in the SubFormat GUID, which follows the 18-byte
    // base structure and 6 bytes of extension fields, hence offset 24. A block too short for the
    // 22-byte extension keeps the tag 0xFFFE and is refused below.
    if (tag == 0xFFFE && block.size() >= 18 + 22) {
        tag = wave::LoadU16(block.data() + 24);  // the first bytes of the SubFormat GUID
    }
    // 1 is integer PCM and 3 is IEEE float. The message names the outer tag, not the one taken
    // from the SubFormat.
    if (tag != 1 && tag != 3) {
        const auto name = FormatTagName(f.wFormatTag);
        return "plot draws PCM audio only; this file holds " + (name.empty() ? std::string("an unknown format") : std::string(name));
    }
    // The zero tests must come before the remainder, and RunPlot later divides by nBlockAlign on
    // the strength of them. Two channels with a block align of 6 give 3-byte samples; a block
    // align of 5 is refused.
    if (f.nChannels == 0 || f.nBlockAlign == 0 || f.nBlockAlign % f.nChannels != 0) return "the format's block align does not fit its channels";
    out.channels = f.nChannels;
    out.bytes = f.nBlockAlign / f.nChannels;
    out.kind = tag == 3 ? SampleKind::Float : SampleKind::Integer;
    // The container size decides here; wBitsPerSample plays no part in decoding and only appears
    // in the picture's title.
    const bool fits = out.kind == SampleKind::Float ? (out.bytes == 4 || out.bytes == 8) : (out.bytes >= 1 && out.bytes <= 4);
    if (!fits) return "samples of " + std::to_string(out.bytes) + " bytes cannot be drawn";
    return std::nullopt;
}

// One sample as a value from -1 to 1.
double Decode(const std::byte* p, const SampleLayout& layout) {
    if (layout.kind == SampleKind::Float) {
        // Little-endian IEEE values, whatever the host's byte order.
        const double value = layout.bytes == 4
                                 ? static_cast<double>(std::bit_cast<float>(wave::LoadU32(p)))
                                 : std::bit_cast<double>(std::uint64_t{wave::LoadU32(p)} | std::uint64_t{wave::LoadU32(p + 4)} << 32);
        // NaN and infinities are drawn as silence, so they never reach the minimum and maximum of
        // a column. Float samples beyond full scale are cut off at the edge of the lane.
        return std::isfinite(value) ? std::clamp(value, -1.0, 1.0) : 0.0;
    }
    // Byte 0 becomes -1, 128 becomes 0 and 255 becomes 127/128.
    if (layout.bytes == 1) return (static_cast<int>(p[0]) - 128) / 128.0;  // 8-bit PCM is unsigned
    std::uint32_t raw = 0;
    // The bytes go to the top of the word so that the sample's sign bit lands in bit 31 at each
    // width. For 16 bits the shifts are 16 and 24, so 0x4000 becomes 0x40000000, which is 0.5
    // after the division.
    for (unsigned i = 0; i < layout.bytes; ++i) raw |= std::uint32_t(p[i]) << (8 * (i + 4 - layout.bytes));
    return static_cast<std::int32_t>(raw) / 2147483648.0;  // left-justified to 32 bits
}

// Starts inverted, with low above high, so the first sample sets both ends without a special case.
// Until then Used() is false and WriteSvg leaves the column out.
struct Column {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool Used() const { return low <= high; }
};

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double TickStep(double duration, int count) {
    // Keeps log10 away from zero; WriteSvg then draws a single tick at 0.
    if (duration <= 0) return 1.0;
    // The step is rounded up from the exact spacing. For 10 seconds and 8 ticks the spacing is
    // 1.25 and the power 1; 1 is too small, so the step is 2 and the ticks run 0, 2, 4 up to 10.
    const double rough = duration / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) return factor * power;
    }
    // Reached when the spacing exceeds 5 times the power: 48 seconds over 8 ticks is 6, which
    // gives a step of 10.
    return 10.0 * power;
}

// Makes text fit for both XML content and quoted attributes. Control characters below 0x20, tabs
// and line breaks included, are dropped, since XML 1.0 forbids most of them. The cast to unsigned
// keeps UTF-8 bytes above 0x7F, which would compare as negative where char is signed.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

// Letter case does not matter, so "A.SVG" passes. The cast is needed because std::tolower is
// undefined for negative values other than EOF.
bool HasSvgExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".svg";
}

// A message when `path` is an existing file other than an SVG picture (an
// empty file counts as nothing), which plot must not replace.
std::optional<std::string> RequireSvgOrNothing(const std::string& path) {
    std::error_code error;
    // The checks look at the file behind a symbolic link, while the messages name the path as the
    // user gave it.
    const std::string target = ResolveLinks(path);
    if (!fs::exists(target, error)) return std::nullopt;
    if (fs::is_directory(target, error)) return path + ": is a folder, not a file";
    std::ifstream in(target, std::ios::binary);
    if (!in) return std::nullopt;  // unreadable: creating the picture will say why
    // Only the first 1024 bytes are examined, so the "<svg" tag has to begin within them for the
    // file to count as a picture.
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.empty()) return std::nullopt;
    std::size_t start = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a UTF-8 byte order mark
    while (start < head.size() && std::isspace(static_cast<unsigned char>(head[start]))) ++start;
    const std::string_view text = std::string_view(head).substr(start);
    // Both halves are needed: an XML or HTML file can open with "<?xml" or "<!" without being a
    // picture, and a text file may merely mention "<svg" further on.
    const bool svg = (text.starts_with("<?xml") || text.starts_with("<svg") || text.starts_with("<!")) && head.find("<svg") != std::string::npos;
    if (svg) return std::nullopt;
    return path + ": exists and is not an SVG picture; not replacing it (--force would)";
}

// Builds the whole document in memory and expects `width` columns in each lane. Two lanes of
// height 160 have their tops at 36 and 208; the axis area starts at 36 + 320 + 12 = 368 and the
// picture is 412 high.
std::string WriteSvg(const std::string& title, const std::vector<std::vector<Column>>& lanes, double duration, int width, int height) {
    const int channels = static_cast<int>(lanes.size());
    const int totalWidth = MarginLeft + width + MarginRight;
    const int axisTop = MarginTop + channels * height + (channels - 1) * LaneGap;
    const int totalHeight = axisTop + AxisHeight;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << totalWidth << "\" height=\"" << totalHeight
        << "\" viewBox=\"0 0 " << totalWidth << " " << totalHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << Escape(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text class=\"title\" x=\"" << MarginLeft << "\" y=\"22\" font-size=\"14\">" << Escape(title) << "</text>\n";
    for (int c = 0; c < channels; ++c) {
        const int top = MarginTop + c * (height + LaneGap);
        const double middle = top + height / 2.0;
        const double half = height / 2.0;
        svg << "<g class=\"channel\" data-channel=\"" << (c + 1) << "\" data-top=\"" << top << "\" data-height=\"" << height << "\">\n"
            << "<rect x=\"" << MarginLeft << "\" y=\"" << top << "\" width=\"" << width << "\" height=\"" << height
            << "\" fill=\"#f4f6fa\" stroke=\"#c8ccd4\"/>\n"
            << "<line class=\"zero\" x1=\"" << MarginLeft << "\" y1=\"" << Fixed(middle, 1) << "\" x2=\"" << (MarginLeft + width)
            << "\" y2=\"" << Fixed(middle, 1) << "\" stroke=\"#c8ccd4\"/>\n"
            << "<text x=\"" << (MarginLeft - 8) << "\" y=\"" << Fixed(middle + 4, 1) << "\" text-anchor=\"end\">ch " << (c + 1) << "</text>\n"
            << "<path class=\"wave\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\" d=\"";
        for (int x = 0; x < width; ++x) {
            const Column& column = lanes[c][x];
            // A file with fewer frames than pixels leaves columns empty: 100 frames over 1200
            // pixels fill only every twelfth one. Their infinities must not get into the path
            // data.
            if (!column.Used()) continue;
            // Higher values go up; a flat column still gets one pixel of ink.
            double yTop = middle - column.high * half;
            double yBottom = middle - column.low * half;
            // In silence both ends sit on the middle line, and a stroke of zero length would not
            // show.
            if (yBottom - yTop < 1.0) {
                yTop -= 0.5;
                yBottom += 0.5;
            }
            // The half pixel centres the stroke, which is one pixel wide, on its column. Each
            // column is a separate move and vertical line, so neighbours are not joined and gaps
            // stay open.
            const double px = MarginLeft + x + 0.5;
            svg << "M" << Fixed(px, 1) << " " << Fixed(yTop, 2) << "V" << Fixed(yBottom, 2);
        }
        svg << "\"/>\n</g>\n";
    }
    // The time axis: ticks at 1, 2 or 5 times a power of ten seconds.
    const double step = TickStep(duration, 8);
    // Just enough decimals to tell the ticks apart: a step of 0.05 gives 2, a step of 2 gives 0.
    // The small addend keeps a logarithm that lands a hair below a whole number from adding a
    // digit.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    svg << "<g class=\"time-axis\" data-duration=\"" << Fixed(duration, 6) << "\">\n"
        << "<line x1=\"" << MarginLeft << "\" y1=\"" << (axisTop + 4) << "\" x2=\"" << (MarginLeft + width) << "\" y2=\"" << (axisTop + 4)
        << "\" stroke=\"black\"/>\n";
    // The addend saves the last tick when rounding leaves the quotient just under a whole number.
    // A zero duration gives a count of 0, and the loop still draws the tick at 0.
    const long long tickCount = duration > 0 ? static_cast<long long>(std::floor(duration / step + 1e-9)) : 0;
    for (long long i = 0; i <= tickCount; ++i) {
        // Multiplied out each time rather than summed, so rounding errors do not build up along
        // the axis.
        const double t = i * step;
        // With 10 seconds over 1200 pixels, the tick at 2 seconds lies at 80 + 240 = 320.
        const double x = MarginLeft + (duration > 0 ? t / duration * width : 0.0);
        svg << "<line class=\"tick\" x1=\"" << Fixed(x, 1) << "\" y1=\"" << (axisTop + 4) << "\" x2=\"" << Fixed(x, 1) << "\" y2=\""
            << (axisTop + 10) << "\" stroke=\"black\"/>\n"
            << "<text class=\"tick-label\" x=\"" << Fixed(x, 1) << "\" y=\"" << (axisTop + 24) << "\" text-anchor=\"middle\">"
            << Fixed(t, decimals) << "</text>\n";
    }
    svg << "<text x=\"" << (MarginLeft + width) << "\" y=\"" << (axisTop + 40) << "\" text-anchor=\"end\">time (s)</text>\n"
        << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace

// Arguments, input format and target are all checked before any audio is decoded, and the
// temporary picture is created only after the last sample is in. A failure on the way therefore
// leaves OUT.svg as it was.
int RunPlot(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {"--width", "--height"}, {"--force"}, parsed)) return UsageError("plot", *error);
    if (parsed.positional.size() != 2) return UsageError("plot", "needs FILE and OUT.svg");
    int width = 1200;
    int height = 160;
    if (const auto* text = parsed.Value("--width")) {
        const auto value = ParseWhole(*text, 16, 20000);
        if (!value) return UsageError("plot", "--width must be a whole number from 16 to 20000");
        width = static_cast<int>(*value);
    }
    if (const auto* text = parsed.Value("--height")) {
        const auto value = ParseWhole(*text, 32, 2000);
        if (!value) return UsageError("plot", "--height must be a whole number from 32 to 2000");
        height = static_cast<int>(*value);
    }
    const std::string& path = parsed.positional[0];
    const std::string& output = parsed.positional[1];
    // Applies with --force too, because the picture would otherwise replace its own source.
    if (SameFile(path, output)) return Fail(output + ": is the file being drawn; not writing over it");
    if (!HasSvgExtension(output)) return UsageError("plot", "the picture is SVG: OUT.svg must end in .svg");

    Wave::File file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return Fail(WhyOpenFailed(path, false));
    const auto block = file.FormatBlock();
    // Prefers the more specific reason from RequireWaveContent and falls back to the general
    // message when it has none.
    if (!block) return Fail(RequireWaveContent(path).value_or(path + ": has no audio format"));
    const WAVEFORMATEX format = *file.Format();
    SampleLayout layout;
    if (auto problem = LayoutOf(*block, format, layout)) return Fail(path + ": " + *problem);
    if (auto folder = RequireFolderFor(output)) return Fail(*folder);
    if (auto problem = RequireReplaceable(output)) return Fail(*problem);
    // --force lifts only this look at the content; the folder and replaceability checks above
    // still hold.
    if (!parsed.Has("--force")) {
        if (auto problem = RequireSvgOrNothing(output)) return Fail(*problem);
    }
    // From here on a stop request is polled through StopRequested: before each block is decoded,
    // after the loop and just before the commit.
    CatchStopSignals();

    // The division drops an incomplete frame at the end of the data. Without a data length the
    // count is 0, and the picture has lanes but no waveform.
    const std::uint64_t frames = file.DataLength().value_or(0) / format.nBlockAlign;
    // Memory for the result depends on channels and width, not on the length of the audio.
    std::vector<std::vector<Column>> lanes(layout.channels, std::vector<Column>(width));
    // Rounded down so that a full buffer ends on a frame boundary: with 6-byte frames it holds
    // 1048572 of the 1048576 bytes.
    std::vector<std::byte> buffer(ReadBytes - ReadBytes % format.nBlockAlign);
    std::uint64_t frame = 0;
    while (frame < frames) {
        const auto got = file.Read(buffer);
        if (got.empty()) break;
        if (StopRequested()) break;
        // The test on `frame` also keeps x below width, since audio past the counted frames would
        // index beyond the lane.
        for (std::size_t at = 0; at + format.nBlockAlign <= got.size() && frame < frames; at += format.nBlockAlign, ++frame) {
            // Multiplying first spreads the frames evenly when they do not divide by the width.
            // For 44100 frames over 1200 pixels, frame 36 falls in column 0, frame 37 in column 1
            // and the last frame in column 1199.
            const auto x = static_cast<std::size_t>(frame * width / frames);
            for (unsigned c = 0; c < layout.channels; ++c) {
                const double value = Decode(got.data() + at + c * layout.bytes, layout);
                Column& column = lanes[c][x];
                column.low = std::min(column.low, value);
                column.high = std::max(column.high, value);
            }
        }
    }
    // Must precede the frame count test, because a stop also leaves frames undecoded and would be
    // reported as a read error.
    if (const int signal = StopRequested()) return ExitStatusFor(signal);
    // An empty read ends the loop whatever its cause; too few frames means failure, not a picture
    // of part of the audio.
    if (frame < frames) return Fail(path + ": could not read the audio");

    // A sample rate of 0 gives a duration of 0, which TickStep and the axis code handle.
    const double duration = format.nSamplesPerSec ? static_cast<double>(frames) / format.nSamplesPerSec : 0.0;
    const auto name = FormatTagName(format.wFormatTag);
    const std::string title = path + " - " + std::to_string(format.nChannels) + " ch, " + std::to_string(format.nSamplesPerSec) + " Hz, " +
                              std::to_string(format.wBitsPerSample) + "-bit " + std::string(name.empty() ? "audio" : name) + ", " +
                              Fixed(duration, 3) + " s";
    // Drawn under a temporary name and renamed over OUT.svg when complete.
    ReplacementFile picture;
    if (auto problem = picture.Create(output)) return Fail(*problem);
    std::ofstream out(picture.TemporaryPath(), std::ios::binary | std::ios::trunc);
    if (!out) return Fail(output + ": cannot create the picture");
    out << WriteSvg(title, lanes, duration, width, height);
    // Closed before the test so that an error in writing out the last buffered bytes is still
    // seen, and before the commit moves the file into place.
    out.close();
    if (!out) return Fail(output + ": could not write the picture (disk full?)");
    // The last point at which a stop request still leaves OUT.svg untouched.
    if (const int signal = StopRequested()) return ExitStatusFor(signal);
    if (auto problem = picture.Commit()) return Fail(*problem);
    std::cout << "plotted " << path << " into " << output << "\n";
    return ExitOk;
}

}  // namespace wavetool
