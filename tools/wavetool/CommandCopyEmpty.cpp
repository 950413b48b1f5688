// wavetool copy (WaveSetFilename) and wavetool empty (WaveReset).
#include <filesystem>
#include <iostream>
#include <system_error>

#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Tool.h"

namespace wavetool {
namespace fs = std::filesystem;

const std::string_view CopyHelp =
    "usage: wavetool copy FILE NEWNAME\n"
    "\n"
    "Saves FILE under NEWNAME (replacing a file of that name) through the\n"
    "library's save-as. FILE itself is left as it is. FILE must be writable,\n"
    "since the library saves copies only from files opened for writing.\n";

const std::string_view EmptyHelp =
    "usage: wavetool empty FILE\n"
    "\n"
    "Removes all audio from FILE and commits: the format, the info items and\n"
    "the display items stay; other chunks are dropped.\n";

namespace {

// A message when `path` cannot be opened for writing as an existing WAVE file.
std::optional<std::string> CheckWritableWave(const std::string& path) {
    if (auto missing = RequireExistingFile(path)) return missing;
    return RequireWaveContent(path);
}

}  // namespace

int RunCopy(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {}, parsed)) return UsageError("copy", *error);
    if (parsed.positional.size() != 2) return UsageError("copy", "needs FILE and NEWNAME");
    const std::string& path = parsed.positional[0];
    const std::string& target = parsed.positional[1];
    if (target.empty()) return UsageError("copy", "NEWNAME is empty");

    if (auto problem = CheckWritableWave(path)) return Fail(*problem);
    if (auto folder = RequireFolderFor(target)) return Fail(*folder);
    std::error_code error;
    if (fs::is_directory(target, error)) return Fail(target + ": is a folder, not a file");
    if (fs::exists(target, error) && HeldByAnotherProgram(target, true)) return Fail(target + ": held open by another program");

    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    if (!file.SaveAs(target)) {
        if (target.size() > 259) return Fail(target + ": file name too long (at most 259 bytes)");
        return Fail(target + ": could not write the copy (permission denied or disk full?)");
    }
    file.Close();
    std::cout << "copied " << path << " to " << target << "\n";
    return ExitOk;
}

int RunEmpty(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {}, parsed)) return UsageError("empty", *error);
    if (parsed.positional.size() != 1) return UsageError("empty", parsed.positional.empty() ? "no file given" : "too many arguments");
    const std::string& path = parsed.positional[0];
    if (auto problem = CheckWritableWave(path)) return Fail(*problem);
    const auto layout = ScanRiff(path);

    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    const auto format = file.Format();
    const auto removed = file.DataLength().value_or(0);
    if (!format) return Fail(path + ": has no audio format");
    if (!file.Reset()) return Fail(path + ": could not commit the header (write error or disk full)");
    file.Close();
    if (layout) NoteDroppedChunks(path, ChunksDroppedByCommit(*layout, format->wFormatTag));
    std::cout << "emptied " << path << ": removed " << removed << " bytes of audio\n";
    return ExitOk;
}

}  // namespace wavetool
