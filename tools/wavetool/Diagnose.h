// The library says only that an open failed; these find out why, by looking
// at the file system and the file's content, and word each cause the same
// way in every command.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "Wave/Internal/WaveFile.h"

namespace wavetool {

// The longest file name the library takes, in bytes (its buffer holds a
// terminating zero too).
inline constexpr std::size_t MaxNameBytes = wave::kMaxFileName - 1;

// A system error in the tool's words: "permission denied", "no such file", ...
std::string DescribeCause(int errorNumber);
std::string DescribeCause(const std::error_code& error);

// "<path>: <reason>" for a WaveOpen that returned 0.
std::string WhyOpenFailed(const std::string& path, bool forWriting);

// A message when `path` is not an existing regular file. Used before a
// read-write open, which would otherwise create the file.
std::optional<std::string> RequireExistingFile(const std::string& path);

// A message when `path` exists but is not a WAVE file the library can open.
std::optional<std::string> RequireWaveContent(const std::string& path);

// A message when `path` is not an existing WAVE file the library can open.
// Checked before a read-write open, which would create a missing file.
std::optional<std::string> RequireExistingWave(const std::string& path);

// A message when `path` could not name a new file: its folder is missing or
// cannot be reached, or the name is too long.
std::optional<std::string> RequireFolderFor(const std::string& path);

// True when another program holds the file open in a way that keeps the
// library from opening it for reading (or for writing).
bool HeldByAnotherProgram(const std::string& path, bool forWriting);

}  // namespace wavetool
