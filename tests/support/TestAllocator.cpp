/*
 * Decides under one mutex whether to refuse each request, serves the granted ones from calloc and
 * records their sizes by address. Release uses that record to lower the live byte count before it
 * frees. Arm restarts the request count and clears the refusal flag, while the live blocks, the
 * peak and the refusal predicate carry over.
 */
#include "TestAllocator.h"

#include <algorithm>
#include <cstdlib>

namespace wavetest {

TestAllocator::~TestAllocator() { Uninstall(); }

void TestAllocator::Install() {
    wave::SetAllocatorForTesting(this);
    installed_ = true;
}

void TestAllocator::Uninstall() {
    // Only an installed allocator resets the seam, so destroying one that was never installed
    // leaves another's installation alone.
    if (installed_) wave::SetAllocatorForTesting(nullptr);
    installed_ = false;
}

void TestAllocator::Arm(Mode mode, std::uint32_t k) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    armedAt_ = k;
    allocations_ = 0;
    requested_.clear();
    fired_ = false;
}

void TestAllocator::RefuseIf(std::function<bool(std::size_t)> refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(refuse);
}

std::int64_t TestAllocator::Live() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(sizes_.size());
}

std::uint32_t TestAllocator::Allocations() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

std::vector<std::size_t> TestAllocator::Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

std::size_t TestAllocator::Largest() const {
    std::lock_guard lock(mutex_);
    return largest_;
}

std::size_t TestAllocator::PeakBytes() const {
    std::lock_guard lock(mutex_);
    return peakBytes_;
}

bool TestAllocator::Fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void TestAllocator::ClearFired() {
    std::lock_guard lock(mutex_);
    fired_ = false;
}

// The caller must hold mutex_, so the predicate must not call back into this object. The count
// rises before the comparison: with k = 3, FailOnce refuses request 3 alone and FailFrom refuses
// 3, 4 and so on.
bool TestAllocator::Refuses(std::size_t size) noexcept {
    const std::uint32_t n = ++allocations_;
    bool refused = (mode_ == Mode::FailOnce && n == armedAt_) || (mode_ == Mode::FailFrom && n >= armedAt_);
    if (!refused && refuse_) refused = refuse_(size);
    fired_ = fired_ || refused;
    return refused;
}

void* TestAllocator::Allocate(std::size_t size) noexcept {
    std::lock_guard lock(mutex_);
    // The test's own bookkeeping may run out of memory; that is not the
    // library's failure, so the block is then handed out uncounted.
    try {
        requested_.push_back(size);
    } catch (...) {
    }
    if (Refuses(size)) return nullptr;
    // calloc may return null for zero bytes, which would look like a failure, so an empty request
    // gets one byte but is recorded as size 0.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    try {
        // A block freed while this allocator was not installed left its entry
        // behind; the address handed out again replaces it.
        auto [entry, added] = sizes_.try_emplace(block, size);
        if (!added) {
            liveBytes_ -= entry->second;
            entry->second = size;
        }
    } catch (...) {
        return block;
    }
    largest_ = std::max(largest_, size);
    liveBytes_ += size;
    peakBytes_ = std::max(peakBytes_, liveBytes_);
    return block;
}

void TestAllocator::Release(void* block) noexcept {
    if (block == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        if (auto found = sizes_.find(block); found != sizes_.end()) {
            liveBytes_ -= found->second;
            sizes_.erase(found);
        }
    }
    // The entry is erased before the block is freed: afterwards another thread may be given the
    // same address, and a late erase would remove its new entry.
    std::free(block);
}

}  // namespace wavetest
