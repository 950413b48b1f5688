/*
 * Serves reads the inline path could not: it copies what the window holds, refills the window from
 * where the request continues, then copies the rest. One refill is enough, since such a request is
 * shorter than the window.
 */
#include "Wave/Internal/ReadCache.h"

#include <algorithm>
#include <cstring>

namespace wave {

bool ReadCache::ReadThrough(platform::File& file, std::uint64_t offset, std::span<std::byte> out,
                            std::uint32_t& done) noexcept {
    done = 0;
    if (out.size() >= kWindowSize) return platform::ReadFull(file, offset, out, done);
    if (!window_) {
        window_ = Bytes::Allocate(kWindowSize);
        // Without memory for a window, read unbuffered.
        if (!window_) return platform::ReadFull(file, offset, out, done);
    }

    const auto copyFromWindow = [&] {
        if (offset < start_ || offset >= start_ + valid_) return false;
        const std::uint64_t inWindow = start_ + valid_ - offset;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(inWindow, out.size() - done));
        std::memcpy(out.data() + done, window_.data() + (offset - start_), count);
        done += static_cast<std::uint32_t>(count);
        offset += count;
        return true;
    };

    // With bytes 0 to 65535 in the window, a 10-byte read at 65530 takes 6 here and 4 after the
    // refill at 65536.
    copyFromWindow();
    if (done == out.size()) return true;

    // Refill from where the request continues.
    std::uint32_t filled = 0;
    // Emptied first, so that a failed read leaves no half-overwritten window for later reads to
    // use.
    valid_ = 0;
    if (!platform::ReadFull(file, offset, window_.span(), filled)) return false;
    start_ = offset;
    valid_ = filled;
    copyFromWindow();
    return true;
}

void ReadCache::Invalidate(std::uint64_t offset, std::uint64_t length) noexcept {
    if (valid_ == 0) return;
    if (offset < start_ + valid_ && start_ < offset + length) valid_ = 0;
}

}  // namespace wave

