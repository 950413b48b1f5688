/*
 * Sends allocations and releases to an installed allocator, or to calloc and free without one.
 */
#include "Wave/Platform/Memory.h"

#include <atomic>
#include <cstdlib>

namespace wave {
namespace {

std::atomic<Allocator*> testAllocator{nullptr};

}  // namespace

void* AllocateZeroed(std::size_t size) noexcept {
    if (Allocator* allocator = testAllocator.load(std::memory_order_acquire)) return allocator->Allocate(size);
    // A zero-size calloc may return nullptr, which would look like exhausted memory.
    return std::calloc(1, size == 0 ? 1 : size);
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    if (Allocator* allocator = testAllocator.load(std::memory_order_acquire)) return allocator->Release(block);
    std::free(block);
}

void SetAllocatorForTesting(Allocator* allocator) noexcept {
    // Pairs with the acquire loads, so other threads see the allocator fully constructed.
    testAllocator.store(allocator, std::memory_order_release);
}

}  // namespace wave
