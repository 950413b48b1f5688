// The library says only that an open failed; these find out why, by looking
// at the file system and the file's content.
#pragma once

#include <optional>
#include <string>

namespace wavetool {

// "<path>: <reason>" for a WaveOpen that returned 0.
std::string WhyOpenFailed(const std::string& path, bool forWriting);

// A message when `path` is not an existing regular file. Used before a
// read-write open, which would otherwise create the file.
std::optional<std::string> RequireExistingFile(const std::string& path);

// A message when `path` exists but is not a WAVE file the library can open.
std::optional<std::string> RequireWaveContent(const std::string& path);

// A message when the folder that would hold a new file `path` is missing.
std::optional<std::string> RequireFolderFor(const std::string& path);

// True when another program holds the file open in a way that conflicts with
// opening it for reading (or for writing): the library lets readers share
// and gives a writer the file to itself.
bool HeldByAnotherProgram(const std::string& path, bool forWriting);

}  // namespace wavetool
