// An allocator for tests: counts the blocks the library holds and can make
// the k-th allocation fail (once, or from then on). Hands out calloc memory
// and gives blocks back with free, so blocks may cross its installation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Wave/Platform/Memory.h"

namespace wavetest {

class CountingAllocator final : public wave::Allocator {
public:
    enum class Mode { Count, FailOnce, FailFrom };

    CountingAllocator() = default;
    ~CountingAllocator() override;

    // Installs this allocator in the library until destruction.
    void Install();

    // Counts allocations from 1 again and arms the failure at number k.
    void Arm(Mode mode, std::uint32_t k);
    void Disarm() { Arm(Mode::Count, 0); }

    std::int64_t Live() const { return live_.load(); }
    std::uint32_t Allocations() const { return allocations_.load(); }
    bool Fired() const { return fired_.load(); }
    void ClearFired() { fired_.store(false); }

    void* Allocate(std::size_t size) noexcept override;
    void Release(void* block) noexcept override;

private:
    std::atomic<Mode> mode_{Mode::Count};
    std::atomic<std::uint32_t> armedAt_{0};
    std::atomic<std::uint32_t> allocations_{0};
    std::atomic<std::int64_t> live_{0};
    std::atomic<bool> fired_{false};
    bool installed_ = false;
};

}  // namespace wavetest
