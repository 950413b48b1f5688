// wavetool record: a sine tone written through WaveWriteData into a new PCM
// file, named and committed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>
#include <vector>

#include <Wave/Wave.hpp>

#include "Wave/Internal/HeaderCommit.h"

#include "Diagnose.h"
#include "Options.h"
#include "Replace.h"
#include "Stop.h"
#include "Text.h"
#include "Tool.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace wavetool {

// The defaults repeat the initial values in Recording and the ranges repeat the checks in
// ReadOptions, so they have to change together.
const std::string_view RecordHelp =
    "usage: wavetool record FILE [--seconds S] [--rate R] [--channels C]\n"
    "                            [--bits B] [--tone HZ] [--title TEXT]\n"
    "\n"
    "Records a sine tone at half of full scale into FILE as PCM audio, sets the\n"
    "info items INAM (the title) and ISFT (naming wavetool), and commits.\n"
    "An existing WAVE file is replaced as a whole; any other existing file is\n"
    "left alone and the command fails, unless --force is given.\n"
    "\n"
    "The recording is made under a temporary name in FILE's folder and takes\n"
    "FILE's place only when it is complete, so a failed recording changes\n"
    "nothing. A replaced file keeps its permissions (and its owner and group\n"
    "where the system allows); a symbolic link is followed and the file it\n"
    "names is replaced; other hard links to a replaced file keep the old\n"
    "content. Ctrl-C (or SIGTERM, or a hangup) ends the tone early: what was\n"
    "recorded so far is kept as a valid file, and the exit status is 130 (or\n"
    "143, or 129).\n"
    "While standard error is a terminal, the progress is shown there.\n"
    "\n"
    "options:\n"
    "  --seconds S   length in seconds, fractions allowed (default 1)\n"
    "  --rate R      samples per second, 1 to 768000 (default 44100)\n"
    "  --channels C  1 to 16; every channel gets the tone (default 1)\n"
    "  --bits B      8, 16, 24 or 32 bits per sample (default 16)\n"
    "  --tone HZ     tone frequency, above 0 and below half the rate (default 440)\n"
    "  --title TEXT  the INAM item (default \"Sine tone HZ Hz\")\n"
    "  --force       replace FILE even when it is not a WAVE file\n";

namespace {

// A peak of 0.5 becomes 16384 in 16-bit audio.
constexpr double Amplitude = 0.5;
constexpr std::uint64_t MaxAudioBytes = wave::kMaxRiffFileSize - 4096;  // room for the header and items
// Also sets how soon a stop request is noticed, since RecordInto polls once per write: 4096 frames
// are about 93 ms of audio at 44100 Hz.
constexpr std::size_t FramesPerWrite = 4096;

// The initial values are the defaults for options not given. The title has none here, because
// ReadOptions derives it from the tone.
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
        // Scaling by 127 keeps the result between 1 and 255. A value of 0.5 is 63.5, rounded away
        // from zero to 64 and stored as 192; -0.5 is stored as 64.
        out.push_back(static_cast<std::byte>(128 + std::lround(value * 127.0)));
        return;
    }
    // One less than the power of two, so that a value of 1 still fits: for 16 bits the range is
    // -32767 to 32767.
    const double scale = std::ldexp(1.0, bits - 1) - 1.0;
    const auto sample = static_cast<std::int64_t>(std::llround(value * scale));
    // Low byte first. The shift of a negative number carries its sign, so -16384 in 16 bits is
    // written as 00 C0.
    for (int byte = 0; byte < bits / 8; ++byte) out.push_back(static_cast<std::byte>((sample >> (8 * byte)) & 0xFF));
}

// Returns a message at the first bad option, leaving `r` partly filled. The tone is checked last
// because its limit depends on the rate, and it is checked even when not given: --rate 800 alone
// is refused, as the default 440 Hz is above 400.
std::optional<std::string> ReadOptions(const ParsedArguments& parsed, Recording& r) {
    if (const auto* text = parsed.Value("--seconds")) {
        const auto value = ParseNumber(*text, 0.0, 1e9);
        // The range passed to ParseNumber starts at 0, so a length of zero needs its own test.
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
        // Within 8 to 32, the multiples of 8 are exactly the four sizes AppendSample is given.
        if (!value || *value % 8 != 0) return "--bits must be 8, 16, 24 or 32";
        r.bits = static_cast<std::uint16_t>(*value);
    }
    if (const auto* text = parsed.Value("--tone")) {
        const auto value = ParseNumber(*text, 0.0, 1e9);
        if (!value) return "--tone must be a frequency in Hz";
        r.toneHz = *value;
    }
    // At half the rate or above, a sine sampled this way is silence or an alias.
    if (r.toneHz <= 0 || r.toneHz >= r.rate / 2.0) {
        return "--tone must be above 0 and below half the rate (" + Fixed(r.rate / 2.0, 1) + " Hz), not " + Fixed(r.toneHz, 1) + " Hz";
    }
    // A whole frequency is shown without decimals, as in "Sine tone 440 Hz"; 440.5 becomes "Sine
    // tone 440.50 Hz".
    r.title = parsed.Value("--title") ? *parsed.Value("--title") : "Sine tone " + Fixed(r.toneHz, r.toneHz == std::floor(r.toneHz) ? 0 : 2) + " Hz";
    return std::nullopt;
}

// While standard error is a terminal, one line that says how far it got.
class Progress {
public:
    // Whether to show anything is decided once, here, and the clock behind the MB/s figure starts
    // here too, so the object is best made right before the first write.
    Progress(const std::string& path, std::uint64_t totalFrames, std::uint32_t rate, std::uint32_t bytesPerFrame)
        : path_(path), total_(totalFrames), rate_(rate), bytesPerFrame_(bytesPerFrame), shown_(StandardErrorIsTerminal()) {}
    // Ends the line that Update keeps redrawing. It runs on each return from RecordInto, so
    // whatever RunRecord prints next starts on a fresh line.
    ~Progress() {
        if (drawn_) std::cerr << "\n" << std::flush;
    }

    void Update(std::uint64_t frames) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most once in 200 ms, except for the first call and the one that reaches the
        // total, so a finished recording ends with its full length on display.
        if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(200) && frames < total_) return;
        lastDrawn_ = now;
        drawn_ = true;
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        const double megabytes = static_cast<double>(frames) * bytesPerFrame_ / 1e6;
        // The carriage return overwrites the previous text, and the trailing spaces cover what is
        // left of a slightly longer one.
        std::cerr << "\rrecording " << path_ << ": " << Fixed(static_cast<double>(frames) / rate_, 1) << " of "
                  << Fixed(static_cast<double>(total_) / rate_, 1) << " s, "
                  << (elapsed > 0 ? Fixed(megabytes / elapsed, 1) : std::string("-")) << " MB/s   " << std::flush;
    }

private:
    static bool StandardErrorIsTerminal() {
#ifdef _WIN32
        return _isatty(_fileno(stderr)) != 0;
#else
        return ::isatty(STDERR_FILENO) != 0;
#endif
    }

    std::string path_;
    std::uint64_t total_;
    std::uint32_t rate_;
    std::uint32_t bytesPerFrame_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_{};
};

// Filled in by RecordInto as it goes. `frames` counts only what was written in full, so it falls
// short of the requested number after a stop.
struct Recorded {
    std::uint64_t frames = 0;
    int stoppedBy = 0;  // the signal that ended the recording early, or 0
};

// Writes the tone and the items into `path`, an empty file; a message on
// failure. A stop request ends the tone after the last whole write, and what
// was written is committed as a valid file.
std::optional<std::string> RecordInto(const std::string& path, const std::string& shownPath, const Recording& r,
                                      std::uint64_t frames, Recorded& recorded) {
    // `path` is the temporary file; `shownPath` is the name the user gave, used for the progress
    // line and the messages built here.
    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return WhyOpenFailed(path, true);
    const WAVEFORMATEX format = Wave::PcmFormat(r.channels, r.rate, r.bits);
    if (!file.SetFormat(format)) return shownPath + ": could not set the format";

    Progress progress(shownPath, frames, r.rate, format.nBlockAlign);
    std::vector<std::byte> buffer;
    // Room for one full write, so appending samples does not reallocate: 16 channels of 32 bits
    // need 4096 * 64 = 262144 bytes.
    buffer.reserve(FramesPerWrite * format.nBlockAlign);
    // The loop header has no step because the inner loop advances `frame`.
    for (std::uint64_t frame = 0; frame < frames;) {
        // Leaves only the loop, not the function, so the items, the header and the close below
        // still make a valid file of what was recorded, even if that is no audio at all.
        if ((recorded.stoppedBy = StopRequested()) != 0) break;
        buffer.clear();
        // The last write may be shorter: 44100 frames make ten writes of 4096 and one of 3140.
        const std::uint64_t end = std::min<std::uint64_t>(frames, frame + FramesPerWrite);
        for (; frame < end; ++frame) {
            // The phase in whole turns, reduced before sin() so long recordings keep their precision.
            const double turns = std::fmod(r.toneHz * static_cast<double>(frame) / r.rate, 1.0);
            const double value = Amplitude * std::sin(2.0 * std::numbers::pi * turns);
            // The sine is computed once per frame and repeated for each channel, which gives the
            // interleaved order PCM needs.
            for (std::uint16_t channel = 0; channel < r.channels; ++channel) AppendSample(buffer, value, r.bits);
        }
        const auto written = file.Write(buffer);
        // A short write counts as a failure too, so the frame count below is raised only for
        // blocks that were stored whole.
        if (!written || *written != buffer.size()) return shownPath + ": could not write the audio (disk full or write error)";
        recorded.frames = frame;
        progress.Update(frame);
    }
    const std::string software = std::string(ToolName) + " " + std::string(ToolVersion);
    // The items are set before Flush so that the commit includes them.
    if (!file.SetItem("INAM", r.title) || !file.SetItem("ISFT", software)) return shownPath + ": could not store the info items";
    if (!file.Flush()) return shownPath + ": could not commit the header (write error or disk full)";
    // The result is checked because closing can fail as well, and the file has to be closed before
    // RunRecord renames it into place.
    if (!file.Close()) return shownPath + ": could not close the file";
    return std::nullopt;
}

}  // namespace

// Everything that can be refused from the arguments or the existing file is refused before the
// temporary file is created.
int RunRecord(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {"--seconds", "--rate", "--channels", "--bits", "--tone", "--title"}, {"--force"}, parsed)) {
        return UsageError("record", *error);
    }
    if (parsed.positional.size() != 1) return UsageError("record", parsed.positional.empty() ? "no file given" : "too many arguments");
    Recording recording;
    if (auto error = ReadOptions(parsed, recording)) return UsageError("record", *error);

    const std::string& path = parsed.positional[0];
    // Two channels of 24 bits make 2 * 3 = 6 bytes per frame.
    const std::uint32_t blockAlign = recording.channels * (recording.bits / 8u);
    // Rounded to the nearest frame. The option limits cap this at 1e9 * 768000 = 7.68e14 frames,
    // so the product with at most 64 bytes per frame in the next test cannot overflow 64 bits.
    const auto frames = static_cast<std::uint64_t>(std::llround(recording.seconds * recording.rate));
    if (frames * blockAlign > MaxAudioBytes) return UsageError("record", "recording too long (a WAVE file holds less than 4 GiB)");
    // Rounding can reach zero: 0.00001 seconds at 44100 Hz is 0.441 of a frame.
    if (frames == 0) return UsageError("record", "--seconds is shorter than one sample");

    // Only a WAVE file (or an empty one) may be replaced; anything else is someone's data.
    if (auto problem = RequireReplaceableWave(path, parsed.Has("--force"))) return Fail(*problem);

    // Record under a temporary name beside the target and rename it over the
    // target when complete, so that a failed recording leaves an existing file
    // as it was and never leaves a half-made one.
    ReplacementFile output;
    if (auto problem = output.Create(path)) return Fail(*problem);
    // Has to come before RecordInto, whose loop polls for the stop request.
    CatchStopSignals();
    Recorded recorded;
    if (auto problem = RecordInto(output.TemporaryPath(), path, recording, frames, recorded)) return Fail(*problem);
    // Reached after an early stop as well, since a shortened recording is kept.
    if (auto problem = output.Commit()) return Fail(*problem);
    // The length comes from the frames written, not from --seconds, so it is right after an early
    // stop too.
    std::cout << "recorded " << path << ": " << Fixed(static_cast<double>(recorded.frames) / recording.rate, 3) << " s, "
              << recording.rate << " Hz, " << recording.channels << (recording.channels == 1 ? " channel, " : " channels, ")
              << recording.bits << "-bit PCM, " << Fixed(recording.toneHz, 1) << " Hz tone";
    if (recorded.stoppedBy) std::cout << " (stopped early)";
    std::cout << "\n" << std::flush;
    // An early stop is reported in the exit status even though the file was committed.
    return recorded.stoppedBy ? ExitStatusFor(recorded.stoppedBy) : ExitOk;
}

}  // namespace wavetool
