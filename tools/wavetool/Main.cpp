// wavetool: look at, record, tag, copy, empty and plot wave files from the
// command line, through the public API of the wave library.
#include <csignal>
#include <array>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Tool.h"

namespace wavetool {

namespace {

// The help shows the commands in this order, and Main looks them up here by name. The array size
// has to grow with a new entry, or the extra initializer does not compile.
const std::array<Command, 6> Commands{{
    {"info", "show format, totals, data offset and items of wave files", InfoHelp, RunInfo},
    {"tag", "list, set or delete the info items (INAM, ICMT, ...) of a file", TagHelp, RunTag},
    {"record", "record a sine tone into a new PCM wave file", RecordHelp, RunRecord},
    {"copy", "save a wave file under a new name", CopyHelp, RunCopy},
    {"empty", "remove all audio from a file, keeping format and items", EmptyHelp, RunEmpty},
    {"plot", "draw the waveform of a PCM file as an SVG picture", PlotHelp, RunPlot},
}};

void PrintToolHelp() {
    std::cout << "usage: wavetool COMMAND [ARGUMENTS]\n"
                 "       wavetool COMMAND --help\n"
                 "\n"
                 "Works with RIFF WAVE files through the wave library.\n"
                 "\n"
                 "commands:\n";
    for (const auto& command : Commands) {
        std::string name(command.name);
        // Pads the name to a column: "tag" gets five spaces. A name longer than eight characters
        // would be cut, and one of exactly eight would touch its summary.
        name.resize(8, ' ');
        std::cout << "  " << name << command.summary << "\n";
    }
    std::cout << "\n"
                 "options:\n"
                 "  --help     show this help, or a command's help after the command\n"
                 "  --version  show the version\n"
                 "\n"
                 "Exit status: 0 on success, 1 when the operation failed, 2 for a wrong\n"
                 "command line, 130, 143 or 129 when Ctrl-C (SIGINT), SIGTERM or a hangup\n"
                 "(SIGHUP) stopped it.\n"
                 "Failures are reported in one line on standard error.\n";
}

// Looks through the arguments before the command parses them, so help is shown even when the rest
// of the line is wrong. After "--" the word --help is plain data, such as a tag value.
bool WantsHelp(Arguments args) {
    for (const auto& arg : args) {
        if (arg == "--") return false;
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

}  // namespace

// Returns the exit status along with printing, so a command can report and leave in one statement:
// return Fail(...).
int Fail(std::string_view message) {
    std::cerr << ToolName << ": " << message << std::endl;
    return ExitFailed;
}

// The counterpart of Fail for a wrong command line: it points to the command's help and returns
// ExitUsage.
int UsageError(std::string_view command, std::string_view message) {
    std::cerr << ToolName << " " << command << ": " << message << " (see: wavetool " << command << " --help)" << std::endl;
    return ExitUsage;
}

int Main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file-size limit a write must fail and be reported like a full
    // disk, not end the process in the middle of replacing or committing a file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Skips the program name. The test on argc keeps the range valid when the system passes no
    // arguments at all, not even that name.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Running without a command prints the same help as --help but counts as a wrong command line,
    // hence the different status.
    if (args.empty()) {
        PrintToolHelp();
        return ExitUsage;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        // "help tag" prints the help of tag, and "help" alone falls through to the general help.
        // The dashed forms give the general help whatever follows them.
        if (first == "help" && args.size() > 1) {
            for (const auto& command : Commands) {
                if (command.name == args[1]) {
                    std::cout << command.help;
                    return ExitOk;
                }
            }
            std::cerr << ToolName << ": unknown command '" << args[1] << "' (see: wavetool --help)" << std::endl;
            return ExitUsage;
        }
        PrintToolHelp();
        return ExitOk;
    }
    if (first == "--version") {
        std::cout << ToolName << " " << ToolVersion << "\n";
        return ExitOk;
    }
    for (const auto& command : Commands) {
        if (command.name != first) continue;
        // `args` is not empty here, so the subtraction cannot wrap; a command given alone gets
        // zero arguments. The words belong to `args`, which lives until the command has returned.
        const Arguments rest(args.data() + 1, args.size() - 1);
        if (WantsHelp(rest)) {
            std::cout << command.help;
            return ExitOk;
        }
        // Turns an exception into the usual one-line message and ExitFailed, where it would
        // otherwise end the process through std::terminate.
        try {
            return command.run(rest);
        } catch (const std::exception& error) {
            return Fail(error.what());  // only allocation failures can get here
        }
    }
    std::cerr << ToolName << ": unknown command '" << first << "' (see: wavetool --help)" << std::endl;
    return ExitUsage;
}

}  // namespace wavetool

int main(int argc, char** argv) { return wavetool::Main(argc, argv); }
