#include "Replace.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "Diagnose.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wavetool {
namespace fs = std::filesystem;

namespace {

constexpr int MaxLinkHops = 40;  // as the system's own limit on link chains
constexpr int CreateAttempts = 100;

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i) suffix += Digits[generator() % (sizeof Digits - 1)];
    return suffix;
}

// Creates `path` only if nothing has that name; errno-style code on failure.
int CreateExclusive(const std::string& path) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return EEXIST;
        if (error == ERROR_ACCESS_DENIED) return EACCES;
        if (error == ERROR_PATH_NOT_FOUND) return ENOENT;
        return EIO;
    }
    CloseHandle(file);
    return 0;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
#endif
}

// Flushes a file (or a folder, for the names in it) to the disk.
bool SyncPath(const char* path, bool folder) {
#ifdef _WIN32
    if (folder) return true;  // folders need no flush there
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
#else
    // Read-only: fsync needs no write access, and the file may already have a read-only mode.
    const int fd = ::open(path, O_RDONLY | (folder ? O_DIRECTORY : 0) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    ::close(fd);
    return synced;
#endif
}

#ifndef _WIN32
// The permission bits a file created now would get.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#endif

}  // namespace

std::string ResolveLinks(const std::string& path) {
    fs::path current = path;
    std::error_code error;
    for (int hop = 0; hop < MaxLinkHops && fs::is_symlink(current, error); ++hop) {
        const fs::path link = fs::read_symlink(current, error);
        if (error) break;
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current.string();
}

std::optional<std::string> RequireReplaceable(const std::string& path) {
    std::error_code error;
    const auto status = fs::status(ResolveLinks(path), error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::regular) return std::nullopt;
    if (status.type() == fs::file_type::directory) return path + ": is a folder, not a file";
    if (error) return path + ": " + DescribeCause(error);
    return path + ": is not a regular file (a device, pipe or socket); not replacing it";
}

std::optional<std::string> RequireReplaceableWave(const std::string& path, bool force) {
    if (auto folder = RequireFolderFor(path)) return folder;
    if (auto problem = RequireReplaceable(path)) return problem;
    const std::string target = ResolveLinks(path);
    std::error_code error;
    if (!fs::exists(target, error)) return std::nullopt;
    if (!force && fs::file_size(target, error) > 0) {
        if (auto content = RequireWaveContent(path)) return *content + "; not replacing it (--force would)";
    }
    if (HeldByAnotherProgram(target, false)) return path + ": held open by another program";
    return std::nullopt;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        Discard();
        target_ = std::move(other.target_);
        temporary_ = std::exchange(other.temporary_, {});
    }
    return *this;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
    if (temporary_.empty()) return;
    std::error_code error;
    fs::remove(temporary_, error);
    temporary_.clear();
}

std::optional<std::string> ReplacementFile::Create(const std::string& target) {
    Discard();
    if (auto problem = RequireReplaceable(target)) return problem;
    target_ = ResolveLinks(target);
    // A short name, so that the temporary file's path is never much longer
    // than the target's own folder.
    const fs::path folder = fs::path(target_).parent_path();
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        const std::string name = (folder / (".wavetool-" + RandomSuffix() + ".tmp")).string();
        const int cause = CreateExclusive(name);
        if (cause == 0) {
            temporary_ = name;
            return std::nullopt;
        }
        if (cause != EEXIST) {
            const std::string shown = folder.empty() ? std::string(".") : folder.string();
            return target + ": cannot create a file in '" + shown + "': " + DescribeCause(cause);
        }
    }
    return target + ": cannot find a free temporary name beside it";
}

std::optional<std::string> ReplacementFile::Commit() {
    if (temporary_.empty()) return target_ + ": nothing to commit";
#ifndef _WIN32
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        // Owner and group first: changing them may clear set-id bits that the mode then restores.
        if (::chown(temporary_.c_str(), existing.st_uid, existing.st_gid) != 0) {
            // Only the superuser may give a file away; the file then stays ours.
        }
        if (::chmod(temporary_.c_str(), existing.st_mode & 07777) != 0) return target_ + ": cannot set the permissions: " + DescribeCause(errno);
    } else if (::chmod(temporary_.c_str(), NewFileMode()) != 0) {
        return target_ + ": cannot set the permissions: " + DescribeCause(errno);
    }
#endif
    // The new content reaches the disk before its name does, and the name
    // after the rename: a power cut leaves the old file or the new one.
    if (!SyncPath(temporary_.c_str(), false)) return target_ + ": cannot write the file to disk: " + DescribeCause(errno);
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) return target_ + ": cannot replace the file: " + DescribeCause(error);
    temporary_.clear();
    const fs::path folder = fs::path(target_).parent_path();
    SyncPath(folder.empty() ? "." : folder.string().c_str(), true);
    return std::nullopt;
}

}  // namespace wavetool
