// Writing a command's output file without ever leaving a half-written or
// clobbered file behind: the output is made under a unique temporary name in
// the target's folder and renamed over the target only when it is complete.
#pragma once

#include <optional>
#include <string>

namespace wavetool {

// The file a name finally refers to, following symbolic links (also to a
// file that does not exist yet), so that replacing writes through the link.
std::string ResolveLinks(const std::string& path);

// A message when `path` (links followed) exists and is not a regular file: a
// folder, device, pipe or socket is never replaced.
std::optional<std::string> RequireReplaceable(const std::string& path);

// A message when record or copy must not write a WAVE file to `path`: its
// folder is missing, it is not a regular file, it holds something other than
// a WAVE file (an empty file counts as nothing; `force` replaces anything
// regular), or another program holds it open.
std::optional<std::string> RequireReplaceableWave(const std::string& path, bool force);

// True when both names exist and refer to the same file (also through links).
bool SameFile(const std::string& a, const std::string& b);

class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ~ReplacementFile();  // removes the temporary file unless committed

    // Creates an empty temporary file beside the file `target` names; a
    // message on failure.
    std::optional<std::string> Create(const std::string& target);

    const std::string& TemporaryPath() const { return temporary_; }

    // Gives the temporary file the permission bits (and, where allowed, the
    // owner and group) of the file it replaces, or the usual bits of a new
    // file, and renames it over the target.
    std::optional<std::string> Commit();

    // Removes the temporary file now.
    void Discard();

private:
    std::string target_;     // the final file, links resolved
    std::string temporary_;  // empty when there is none
};

}  // namespace wavetool
