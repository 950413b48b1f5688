// wavetool record: a sine tone written through WaveWriteData into a new PCM
// file, named and committed.
#include <cmath>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <system_error>
#include <vector>

#include <Wave/Wave.hpp>

#include "Diagnose.h"
#include "Options.h"
#include "Text.h"
#include "Tool.h"

namespace wavetool {
namespace fs = std::filesystem;

const std::string_view RecordHelp =
    "usage: wavetool record FILE [--seconds S] [--rate R] [--channels C]\n"
    "                            [--bits B] [--tone HZ] [--title TEXT]\n"
    "\n"
    "Records a sine tone at half of full scale into FILE as PCM audio, sets the\n"
    "info items INAM (the title) and ISFT (naming wavetool), and commits.\n"
    "An existing WAVE file is replaced as a whole; any other existing file is\n"
    "left alone and the command fails.\n"
    "\n"
    "options:\n"
    "  --seconds S   length in seconds, fractions allowed (default 1)\n"
    "  --rate R      samples per second, 1 to 768000 (default 44100)\n"
    "  --channels C  1 to 16; every channel gets the tone (default 1)\n"
    "  --bits B      8, 16, 24 or 32 bits per sample (default 16)\n"
    "  --tone HZ     tone frequency, 0 to half the rate (default 440)\n"
    "  --title TEXT  the INAM item (default \"Sine tone HZ Hz\")\n";

namespace {

constexpr double Amplitude = 0.5;
constexpr std::uint64_t MaxAudioBytes = 0xFFFFFFFFull - 4096;  // room for the header and items
constexpr std::size_t FramesPerWrite = 4096;

struct Recording {
    double seconds = 1.0;
    std::uint32_t rate = 44100;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    double toneHz = 440.0;
    std::string title;
};

// One sample at amplitude `value` (-1..1) in little-endian PCM of `bits`.
void AppendSample(std::vector<std::byte>& out, double value, std::uint16_t bits) {
    if (bits == 8) {  // 8-bit PCM is unsigned, silence at 128
        out.push_back(static_cast<std::byte>(128 + std::lround(value * 127.0)));
        return;
    }
    const double scale = std::ldexp(1.0, bits - 1) - 1.0;
    const auto sample = static_cast<std::int64_t>(std::llround(value * scale));
    for (int byte = 0; byte < bits / 8; ++byte) out.push_back(static_cast<std::byte>((sample >> (8 * byte)) & 0xFF));
}

std::optional<std::string> ReadOptions(const ParsedArguments& parsed, Recording& r) {
    if (const auto* text = parsed.Value("--seconds")) {
        const auto value = ParseNumber(*text, 0.0, 1e9);
        if (!value || *value <= 0) return "--seconds must be a number greater than 0";
        r.seconds = *value;
    }
    if (const auto* text = parsed.Value("--rate")) {
        const auto value = ParseWhole(*text, 1, 768000);
        if (!value) return "--rate must be a whole number from 1 to 768000";
        r.rate = static_cast<std::uint32_t>(*value);
    }
    if (const auto* text = parsed.Value("--channels")) {
        const auto value = ParseWhole(*text, 1, 16);
        if (!value) return "--channels must be a whole number from 1 to 16";
        r.channels = static_cast<std::uint16_t>(*value);
    }
    if (const auto* text = parsed.Value("--bits")) {
        const auto value = ParseWhole(*text, 8, 32);
        if (!value || *value % 8 != 0) return "--bits must be 8, 16, 24 or 32";
        r.bits = static_cast<std::uint16_t>(*value);
    }
    if (const auto* text = parsed.Value("--tone")) {
        const auto value = ParseNumber(*text, 0.0, r.rate / 2.0);
        if (!value) return "--tone must be a frequency from 0 to half the rate (" + Fixed(r.rate / 2.0, 1) + " Hz)";
        r.toneHz = *value;
    }
    r.title = parsed.Value("--title") ? *parsed.Value("--title") : "Sine tone " + Fixed(r.toneHz, r.toneHz == std::floor(r.toneHz) ? 0 : 2) + " Hz";
    return std::nullopt;
}

// Writes the tone and the items into `path`, which the call creates; a message on failure.
std::optional<std::string> RecordInto(const std::string& path, const Recording& r, std::uint64_t frames) {
    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return WhyOpenFailed(path, true);
    const WAVEFORMATEX format = Wave::PcmFormat(r.channels, r.rate, r.bits);
    if (!file.SetFormat(format)) return path + ": could not set the format";

    std::vector<std::byte> buffer;
    buffer.reserve(FramesPerWrite * format.nBlockAlign);
    for (std::uint64_t frame = 0; frame < frames;) {
        buffer.clear();
        const std::uint64_t end = std::min<std::uint64_t>(frames, frame + FramesPerWrite);
        for (; frame < end; ++frame) {
            // The phase in whole turns, reduced before sin() so long recordings keep their precision.
            const double turns = std::fmod(r.toneHz * static_cast<double>(frame) / r.rate, 1.0);
            const double value = Amplitude * std::sin(2.0 * std::numbers::pi * turns);
            for (std::uint16_t channel = 0; channel < r.channels; ++channel) AppendSample(buffer, value, r.bits);
        }
        const auto written = file.Write(buffer);
        if (!written || *written != buffer.size()) return path + ": could not write the audio (disk full or write error)";
    }
    const std::string software = std::string(ToolName) + " " + std::string(ToolVersion);
    if (!file.SetItem("INAM", r.title) || !file.SetItem("ISFT", software)) return path + ": could not store the info items";
    if (!file.Flush()) return path + ": could not commit the header (write error or disk full)";
    if (!file.Close()) return path + ": could not close the file";
    return std::nullopt;
}

}  // namespace

int RunRecord(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {"--seconds", "--rate", "--channels", "--bits", "--tone", "--title"}, {}, parsed)) {
        return UsageError("record", *error);
    }
    if (parsed.positional.size() != 1) return UsageError("record", parsed.positional.empty() ? "no file given" : "too many arguments");
    Recording recording;
    if (auto error = ReadOptions(parsed, recording)) return UsageError("record", *error);

    const std::string& path = parsed.positional[0];
    const std::uint32_t blockAlign = recording.channels * (recording.bits / 8u);
    const auto frames = static_cast<std::uint64_t>(std::llround(recording.seconds * recording.rate));
    if (frames * blockAlign > MaxAudioBytes) return Fail(path + ": recording too long (a WAVE file holds less than 4 GiB)");

    // Only a WAVE file (or an empty one) may be replaced; anything else is someone's data.
    std::error_code error;
    if (auto folder = RequireFolderFor(path)) return Fail(*folder);
    const bool exists = fs::exists(path, error);
    if (exists) {
        if (fs::is_directory(path, error)) return Fail(path + ": is a folder, not a file");
        if (fs::file_size(path, error) > 0) {
            if (auto content = RequireWaveContent(path)) return Fail(*content + "; not overwriting it");
        }
        if (HeldByAnotherProgram(path, true)) return Fail(path + ": held open by another program");
    }

    // Record beside the target and rename it over the target when complete,
    // so a failed recording leaves an existing file as it was.
    const std::string partial = path + ".wavetool-partial";
    if (auto problem = RecordInto(exists ? partial : path, recording, frames)) {
        fs::remove(exists ? partial : path, error);
        return Fail(*problem);
    }
    if (exists) {
        fs::rename(partial, path, error);
        if (error) {
            fs::remove(partial, error);
            return Fail(path + ": could not replace the file: " + error.message());
        }
    }
    std::cout << "recorded " << path << ": " << Fixed(static_cast<double>(frames) / recording.rate, 3) << " s, "
              << recording.rate << " Hz, " << recording.channels << (recording.channels == 1 ? " channel, " : " channels, ")
              << recording.bits << "-bit PCM, " << Fixed(recording.toneHz, 1) << " Hz tone\n";
    return ExitOk;
}

}  // namespace wavetool
