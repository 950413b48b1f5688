// A per-handle read window, so that reads of a few bytes per call do not
// cost a system call each. Reads of a window's size or more go straight to
// the file. The owner drops the window whenever the file changes under it
// (its own writes, commits, resets, a new file).
#pragma once

#include <cstdint>
#include <span>

#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace wave {

class ReadCache {
public:
    static constexpr std::uint32_t kWindowSize = 64 * 1024;

    // Reads like platform::ReadFull, through the window for small requests.
    bool Read(platform::File& file, std::uint64_t offset, std::span<std::byte> out, std::uint32_t& done) noexcept;
    // Forgets what the window holds if it overlaps [offset, offset + length).
    void Invalidate(std::uint64_t offset, std::uint64_t length) noexcept;
    void InvalidateAll() noexcept { valid_ = 0; }

private:
    Bytes window_;
    std::uint64_t start_ = 0;
    std::uint32_t valid_ = 0;  // bytes of the window that hold file content
};

}  // namespace wave
