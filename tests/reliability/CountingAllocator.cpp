/*
 * Numbers every request, refused ones included, and returns null for those the armed mode selects.
 * Only blocks really handed out raise the live count, and releasing null leaves it alone.
 */
#include "CountingAllocator.h"

#include <cstdlib>

namespace wavetest {

CountingAllocator::~CountingAllocator() {
    if (installed_) wave::SetAllocatorForTesting(nullptr);
}

void CountingAllocator::Install() {
    wave::SetAllocatorForTesting(this);
    installed_ = true;
}

void CountingAllocator::Arm(Mode mode, std::uint32_t k) {
    // Counting mode is set first, so that no request can meet the old failure while the counters
    // change; the new mode goes in last.
    mode_.store(Mode::Count);
    allocations_.store(0);
    fired_.store(false);
    armedAt_.store(k);
    mode_.store(mode);
}

void* CountingAllocator::Allocate(std::size_t size) noexcept {
    const std::uint32_t n = allocations_.fetch_add(1) + 1;
    const Mode mode = mode_.load();
    const std::uint32_t k = armedAt_.load();
    if ((mode == Mode::FailOnce && n == k) || (mode == Mode::FailFrom && n >= k)) {
        fired_.store(true);
        return nullptr;
    }
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block != nullptr) live_.fetch_add(1);
    return block;
}

void CountingAllocator::Release(void* block) noexcept {
    if (block == nullptr) return;
    live_.fetch_sub(1);
    std::free(block);
}

}  // namespace wavetest
