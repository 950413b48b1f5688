// wavetool copy (WaveSetFilename) and wavetool empty (WaveReset).
#include <iostream>

#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Replace.h"
#include "Stop.h"
#include "Tool.h"

namespace wavetool {

// The promises made here rest on the order of steps in RunCopy and on the checks it calls, so a
// change there may need a change in this text.
const std::string_view CopyHelp =
    "usage: wavetool copy FILE NEWNAME\n"
    "\n"
    "Saves FILE under NEWNAME through the library's save-as. FILE itself is\n"
    "left as it is. FILE must be writable, since the library saves copies only\n"
    "from files opened for writing.\n"
    "\n"
    "An existing WAVE file NEWNAME is replaced as a whole; any other existing\n"
    "file is left alone and the command fails, unless --force is given. NEWNAME\n"
    "is never FILE itself. The copy is made under a temporary name in NEWNAME's\n"
    "folder and takes its place only when complete. A replaced file keeps its\n"
    "permissions (and its owner and group where the system allows); a symbolic\n"
    "link is followed and the file it names is replaced; other hard links to a\n"
    "replaced file keep the old content.\n"
    "\n"
    "options:\n"
    "  --force   replace NEWNAME even when it is not a WAVE file\n";

// The exit codes named at the end are 128 plus the signal number: 2 for Ctrl-C, 15 for SIGTERM and
// 1 for a hangup.
const std::string_view EmptyHelp =
    "usage: wavetool empty FILE\n"
    "\n"
    "Removes all audio from FILE and commits: the format, the info items, the\n"
    "display items and other programs' chunks stay. Before it drops anything\n"
    "(padding chunks, a second INFO list, bytes past the end of the RIFF\n"
    "chunk), wavetool says so in a note. Ctrl-C (or SIGTERM, or a hangup)\n"
    "lets the commit finish and then exits with 130 (143, 129).\n";

// Checks everything it can before creating any file, then writes the copy to a temporary name and
// commits it as the last step that can fail.
int RunCopy(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {"--force"}, parsed)) return UsageError("copy", *error);
    if (parsed.positional.size() != 2) return UsageError("copy", "needs FILE and NEWNAME");
    const std::string& path = parsed.positional[0];
    const std::string& target = parsed.positional[1];
    if (target.empty()) return UsageError("copy", "NEWNAME is empty");

    // The source is checked first, so a bad FILE is reported before anything about the target.
    if (auto problem = RequireExistingWave(path)) return Fail(*problem);
    // FILE itself is refused as such, before the checks of what a target may be.
    if (SameFile(path, target)) return Fail(target + ": is FILE itself; not writing over it");
    if (auto problem = RequireReplaceableWave(target, parsed.Has("--force"))) return Fail(*problem);

    // The copy is made under a temporary name beside the target and renamed
    // over it when complete: a failed or interrupted copy changes nothing.
    ReplacementFile output;
    // From here on, a return without Commit leaves the target as it was.
    if (auto problem = output.Create(target)) return Fail(*problem);
    CatchStopSignals();
    // Opened for writing although FILE is not changed, because the library saves copies only from
    // such files.
    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    if (!file.SaveAs(output.TemporaryPath())) return Fail(target + ": could not write the copy (disk full or write error)");
    // The library's file is closed before the copy is renamed into place.
    file.Close();
    // The last look at stop requests comes before Commit. One that arrives later does not turn a
    // finished copy into a failure.
    if (const int signal = StopRequested()) return ExitStatusFor(signal);
    if (auto problem = output.Commit()) return Fail(*problem);
    std::cout << "copied " << path << " to " << target << "\n";
    return ExitOk;
}

// Changes FILE in place, with no temporary copy, which is why stop requests are held back until
// the header is committed.
int RunEmpty(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {}, parsed)) return UsageError("empty", *error);
    if (parsed.positional.size() != 1) return UsageError("empty", parsed.positional.empty() ? "no file given" : "too many arguments");
    const std::string& path = parsed.positional[0];
    if (auto problem = RequireExistingWave(path)) return Fail(*problem);
    // Scanned before the reset, while the chunks that the commit will drop are still in the file.
    // If the scan fails, just the note is lost; the command goes on.
    const auto layout = ScanRiff(path);

    // A stop request waits for the commit: cut off while it moves the audio,
    // it would leave the file damaged.
    CatchStopSignals();
    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    const auto format = file.Format();
    // Read before Reset, since the message at the end reports how much audio there was.
    const auto removed = file.DataLength().value_or(0);
    if (!format) return Fail(path + ": has no audio format");
    // The note comes before the commit, so the user learns of the loss even if the commit then
    // fails.
    if (layout) NoteDroppedChunks(path, ChunksDroppedByCommit(*layout));
    if (!file.Reset()) return Fail(path + ": could not commit the header (write error or disk full)");
    file.Close();
    std::cout << "emptied " << path << ": removed " << removed << " bytes of audio\n";
    // Looked at after the message: the work is done and reported, and the exit status still tells
    // that a stop was asked for.
    if (const int signal = StopRequested()) return ExitStatusFor(signal);
    return ExitOk;
}

}  // namespace wavetool
