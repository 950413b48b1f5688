// Shared pieces of wavetool: how commands report, and the commands themselves.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace wavetool {

inline constexpr std::string_view ToolName = "wavetool";
inline constexpr std::string_view ToolVersion = WAVETOOL_VERSION;

// Exit codes: 0 success, 1 the operation failed, 2 the command line is wrong.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;

// Prints "wavetool: <message>" on standard error and returns ExitFailed.
int Fail(std::string_view message);
// Prints the message and a pointer to the command's help; returns ExitUsage.
int UsageError(std::string_view command, std::string_view message);

using Arguments = std::span<const std::string>;

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for the tool's help
    std::string_view help;     // the command's own --help
    int (*run)(Arguments args);
};

int RunInfo(Arguments args);
int RunTag(Arguments args);
int RunRecord(Arguments args);
int RunCopy(Arguments args);
int RunEmpty(Arguments args);
int RunPlot(Arguments args);

extern const std::string_view InfoHelp;
extern const std::string_view TagHelp;
extern const std::string_view RecordHelp;
extern const std::string_view CopyHelp;
extern const std::string_view EmptyHelp;
extern const std::string_view PlotHelp;

}  // namespace wavetool
