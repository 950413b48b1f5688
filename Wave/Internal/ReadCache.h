// A per-handle read window, so that reads of a few bytes per call do not
// cost a system call each. Reads of a window's size or more go straight to
// the file. The owner drops the window whenever the file changes under it
// (its own writes, commits, resets, a new file).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace wave {

class ReadCache {
public:
    static constexpr std::uint32_t kWindowSize = 64 * 1024;

    // Reads like platform::ReadFull, through the window for small requests.
    // A request the window holds is copied here, inline, so that a read of
    // a few bytes costs little more than the copy.
    bool Read(platform::File& file, std::uint64_t offset, std::span<std::byte> out, std::uint32_t& done) noexcept {
        if (out.size() < kWindowSize && offset >= start_ && offset - start_ < valid_ &&
            out.size() <= valid_ - (offset - start_)) {
            std::memcpy(out.data(), window_.data() + (offset - start_), out.size());
            done = static_cast<std::uint32_t>(out.size());
            return true;
        }
        return ReadThrough(file, offset, out, done);
    }
    // Forgets what the window holds if it overlaps [offset, offset + length).
    void Invalidate(std::uint64_t offset, std::uint64_t length) noexcept;
    void InvalidateAll() noexcept { valid_ = 0; }

private:
    bool ReadThrough(platform::File& file, std::uint64_t offset, std::span<std::byte> out, std::uint32_t& done) noexcept;

    Bytes window_;
    std::uint64_t start_ = 0;
    std::uint32_t valid_ = 0;  // bytes of the window that hold file content
};

}  // namespace wave
