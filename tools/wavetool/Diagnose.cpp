#include "Diagnose.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "RiffScan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace wavetool {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxNameBytes = 259;  // the library keeps names in 260 bytes
constexpr std::uint64_t MaxFileSize = 0xFFFFFFFFull;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::optional<std::string> RequireFolderFor(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    std::error_code error;
    if (parent.empty() || fs::is_directory(parent, error)) return std::nullopt;
    if (fs::exists(parent, error)) return path + ": " + Quoted(parent) + " is not a folder";
    return path + ": folder " + Quoted(parent) + " does not exist";
}

std::optional<std::string> RequireExistingFile(const std::string& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        if (auto folder = RequireFolderFor(path)) return folder;
        return path + ": no such file";
    }
    if (error) return path + ": " + error.message();
    if (status.type() == fs::file_type::directory) return path + ": is a folder, not a file";
    return std::nullopt;
}

std::optional<std::string> RequireWaveContent(const std::string& path) {
    const auto layout = ScanRiff(path);
    if (!layout) return std::nullopt;  // unreadable: the open will tell why
    if (layout->problem != RiffProblem::None) return path + ": " + DescribeProblem(*layout);
    if (layout->fileSize > MaxFileSize) return path + ": too large (files of 4 GiB or more cannot be opened)";
    return std::nullopt;
}

#ifdef _WIN32
bool HeldByAnotherProgram(const std::string& path, bool forWriting) {
    const DWORD access = GENERIC_READ | (forWriting ? GENERIC_WRITE : 0);
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}
#else
bool HeldByAnotherProgram(const std::string& path, bool forWriting) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // closing drops a lock we may have taken
    return held;
}
#endif

std::string WhyOpenFailed(const std::string& path, bool forWriting) {
    if (path.empty()) return "empty file name";
    if (path.size() > MaxNameBytes) return path + ": file name too long (at most 259 bytes)";
    std::error_code error;
    const bool exists = fs::exists(path, error);
    if (!exists) {
        if (auto folder = RequireFolderFor(path)) return *folder;
        if (!forWriting) return path + ": no such file";
    } else if (fs::is_directory(path, error)) {
        return path + ": is a folder, not a file";
    }
    if (exists && HeldByAnotherProgram(path, forWriting)) return path + ": held open by another program";

    // Try the access the library asked for; errno says what the system refused.
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), forWriting ? (exists ? "r+b" : "ab") : "rb");
    if (!probe) {
        const int cause = errno;
        if (cause == EACCES || cause == EPERM) return path + ": permission denied";
        if (cause == EROFS) return path + ": read-only file system";
        if (cause != 0) return path + ": " + std::strerror(cause);
    } else {
        std::fclose(probe);
        if (!exists) fs::remove(path, error);  // the probe must not leave a file behind
    }
    if (auto content = RequireWaveContent(path)) return *content;
    return path + ": the library could not open it";
}

}  // namespace wavetool
