// Helpers of the tests that run the native file system on real files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "TempDir.h"
#include "Wave/Platform/Platform.h"

namespace wavetest {

inline wave::platform::FileSystem& Native() { return wave::platform::NativeFileSystem(); }

// Opens through the native file system; a successful open reports no error.
inline wave::Owned<wave::platform::File> OpenFile(const std::string& name, wave::platform::Access access,
                                                  std::uint32_t* errorOut = nullptr) {
    std::uint32_t error = 12345;
    wave::Owned<wave::platform::File> file = Native().Open(name.c_str(), access, error);
    if (errorOut != nullptr) *errorOut = error;
    if (file) {
        EXPECT_EQ(error, 0u);
    }
    return file;
}

// The names in the folder (a scratch file left behind shows here).
inline std::set<std::string> Names(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.insert(entry.path().filename().string());
    return names;
}

template <typename Bytes>
std::span<const std::byte> AsBytes(const Bytes& bytes) {
    return std::as_bytes(std::span(bytes));
}

}  // namespace wavetest
