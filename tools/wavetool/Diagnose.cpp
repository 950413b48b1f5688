/*
 * Works out why a file cannot be used and words the reason as a message. The Require functions
 * return nullopt when they have no objection, so callers chain them and return the first message.
 * They rest on Probe, which looks a path up, and on ScanRiff, which judges the content.
 * WhyOpenFailed runs after a failed open and goes from the name to the path, the system's access,
 * the content and finally a file held elsewhere.
 */
#include "Diagnose.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "RiffScan.h"
#include "Wave/Internal/HeaderCommit.h"

#include <Wave/Wave.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace wavetool {
namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& path) {
    std::string text(1, '\'');
    text += path.string();
    text += '\'';
    return text;
}

// `cause` is an errno value and has meaning only while `exists` is false. Links are followed, so a
// link whose target is gone counts as not existing.
struct PathState {
    bool exists = false;
    bool directory = false;
    int cause = 0;  // why it could not be looked at, when it does not exist
};

PathState Probe(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    const auto status = fs::status(path, error);
    // Tested before `error`, so a missing file is reported as ENOENT whatever code came with it;
    // callers compare `cause` with that value.
    if (status.type() == fs::file_type::not_found) return {false, false, ENOENT};
    // Maps the system's own code to its portable counterpart, because the number is later read as
    // an errno value.
    if (error) return {false, false, error.default_error_condition().value()};
    return {true, status.type() == fs::file_type::directory, 0};
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return {true, S_ISDIR(info.st_mode), 0};
    return {false, false, errno};
#endif
}

std::optional<std::string> RequireShortName(const std::string& path) {
    if (path.empty()) return std::string("empty file name");
    if (path.size() > MaxNameBytes) return path + ": file name too long (at most " + std::to_string(MaxNameBytes) + " bytes)";
    return std::nullopt;
}

// Why a name that does not exist could not be looked at.
std::string WhyMissing(const std::string& path, int cause) {
    // ENOENT covers both a missing file and a missing folder on the way to it. For music/a.wav
    // without a music folder, the folder is named instead of the file.
    if (cause == ENOENT) {
        if (auto folder = RequireFolderFor(path)) return *folder;
        return path + ": no such file";
    }
    return path + ": " + DescribeCause(cause);
}

}  // namespace

// Comparing with an error condition goes through the error's category, so an errno value and a
// native system code for the same cause get the same words. Codes not listed here keep the
// system's message.
std::string DescribeCause(const std::error_code& error) {
    const auto is = [&](std::errc value) { return error == std::make_error_condition(value); };
    if (is(std::errc::no_such_file_or_directory)) return "no such file";
    if (is(std::errc::permission_denied) || is(std::errc::operation_not_permitted)) return "permission denied";
    if (is(std::errc::filename_too_long)) return "file name too long";
    if (is(std::errc::not_a_directory)) return "a part of the path is not a folder";
    if (is(std::errc::is_a_directory)) return "is a folder, not a file";
    if (is(std::errc::read_only_file_system)) return "read-only file system";
    if (is(std::errc::no_space_on_device)) return "disk full";
    if (is(std::errc::too_many_symbolic_link_levels)) return "too many levels of symbolic links";
    if (is(std::errc::device_or_resource_busy) || is(std::errc::text_file_busy)) return "held open by another program";
    return error.message();
}

std::string DescribeCause(int errorNumber) { return DescribeCause(std::error_code(errorNumber, std::generic_category())); }

std::optional<std::string> RequireFolderFor(const std::string& path) {
    if (auto name = RequireShortName(path)) return name;
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent part and means the current folder; probing an empty path
    // would wrongly report a missing folder.
    if (!parent.empty()) {
        const PathState folder = Probe(parent.string());
        if (folder.exists && !folder.directory) return path + ": " + Quoted(parent) + " is not a folder";
        if (!folder.exists && folder.cause == ENOENT) return path + ": folder " + Quoted(parent) + " does not exist";
        if (!folder.exists) return path + ": " + DescribeCause(folder.cause);
    }
    // The folder can exist and still not let names in it be looked up, which shows only when the
    // file itself is probed. ENOENT is accepted because the file may be about to be created.
    const PathState self = Probe(path);
    if (!self.exists && self.cause != ENOENT) return path + ": " + DescribeCause(self.cause);
    return std::nullopt;
}

std::optional<std::string> RequireExistingFile(const std::string& path) {
    if (auto name = RequireShortName(path)) return name;
    const PathState state = Probe(path);
    if (!state.exists) return WhyMissing(path, state.cause);
    if (state.directory) return path + ": is a folder, not a file";
    return std::nullopt;
}

std::optional<std::string> RequireWaveContent(const std::string& path) {
    const auto layout = ScanRiff(path);
    if (!layout) return std::nullopt;  // unreadable: the open will tell why
    if (layout->problem != RiffProblem::None) return path + ": " + DescribeProblem(*layout);
    // The limit itself is still accepted; one byte more is refused.
    if (layout->fileSize > wave::kMaxRiffFileSize) return path + ": too large (files of 4 GiB or more cannot be opened)";
    return std::nullopt;
}

std::optional<std::string> RequireExistingWave(const std::string& path) {
    if (auto missing = RequireExistingFile(path)) return missing;
    return RequireWaveContent(path);
}

// Decides by elimination: the content is a WAVE file the library takes, the system grants the same
// access, and yet the library's open fails. The probe is closed before that open so that its own
// handle cannot be the cause.
bool HeldByAnotherProgram(const std::string& path, bool forWriting) {
    // The sharing rules are the library's: a readable WAVE file that it still
    // will not open is held by another program.
    if (RequireExistingWave(path)) return false;
    std::FILE* probe = std::fopen(path.c_str(), forWriting ? "r+b" : "rb");
    if (!probe) return false;
    std::fclose(probe);
    return !Wave::File::Open(path, forWriting ? Wave::Mode::ReadWrite : Wave::Mode::Read);
}

std::string WhyOpenFailed(const std::string& path, bool forWriting) {
    if (auto name = RequireShortName(path)) return *name;
    const PathState state = Probe(path);
    if (!state.exists) {
        // When writing, a missing file is no reason by itself, since the open would create it. Its
        // folder is checked instead, and the probe below tries to create the file.
        if (!forWriting || state.cause != ENOENT) return WhyMissing(path, state.cause);
        if (auto folder = RequireFolderFor(path)) return *folder;
    } else if (state.directory) {
        return path + ": is a folder, not a file";
    }

    // Try the access the library asked for; errno says what the system refused.
    errno = 0;
    // "r+b" leaves existing content alone, and "ab" creates the missing file. errno was cleared
    // because fopen need not set it on failure; if it is still zero, the search for a reason goes
    // on below.
    std::FILE* probe = std::fopen(path.c_str(), forWriting ? (state.exists ? "r+b" : "ab") : "rb");
    if (!probe) {
        if (errno != 0) return path + ": " + DescribeCause(errno);
    } else {
        std::fclose(probe);
        std::error_code error;
        if (!state.exists) fs::remove(path, error);  // the probe must not leave a file behind
    }
    if (auto content = RequireWaveContent(path)) return *content;
    if (state.exists && HeldByAnotherProgram(path, forWriting)) return path + ": held open by another program";
    return path + ": the library could not open it";
}

}  // namespace wavetool
