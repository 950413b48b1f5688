// The one allocator the tests and benchmarks install through the library's
// allocation seam. It watches every request (sizes asked for, the largest
// granted, blocks and bytes still held, the most bytes held at once) and
// refuses on demand: every request, those a predicate picks, or the k-th
// request counted from Arm (once, or from then on). It hands out calloc
// memory and gives blocks back with free, so blocks may cross its
// installation. Safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Wave/Platform/Memory.h"

namespace wavetest {

class TestAllocator final : public wave::Allocator {
public:
    enum class Mode {
        Count,     // only count
        FailOnce,  // the k-th request fails, later ones are granted again
        FailFrom,  // the k-th request and every later one fail
    };

    TestAllocator() = default;
    ~TestAllocator() override;
    TestAllocator(const TestAllocator&) = delete;
    TestAllocator& operator=(const TestAllocator&) = delete;

    // Makes this the library's allocator until Uninstall or destruction.
    void Install();
    void Uninstall();

    // Counts requests from 1 again (and forgets the sizes asked for and the
    // fired flag), arming the failure at request k.
    void Arm(Mode mode, std::uint32_t k);
    void Disarm() { Arm(Mode::Count, 0); }
    // Refuses every request from now on.
    void RefuseAll() { Arm(Mode::FailFrom, 1); }
    // Refuses the requests whose size `refuse` picks, whatever Arm says.
    void RefuseIf(std::function<bool(std::size_t)> refuse);

    // Blocks handed out by this allocator and not yet released.
    std::int64_t Live() const;
    // Requests since the last Arm, refused ones included.
    std::uint32_t Allocations() const;
    // Every size asked for since the last Arm, in order, refused ones included.
    std::vector<std::size_t> Requested() const;
    // The largest request granted since construction.
    std::size_t Largest() const;
    // The most bytes held at once since construction (blocks allocated
    // before installation do not count).
    std::size_t PeakBytes() const;
    // True once a request was refused (since the last Arm or ClearFired).
    bool Fired() const;
    void ClearFired();

    void* Allocate(std::size_t size) noexcept override;
    void Release(void* block) noexcept override;

private:
    bool Refuses(std::size_t size) noexcept;

    mutable std::mutex mutex_;
    Mode mode_ = Mode::Count;
    std::uint32_t armedAt_ = 0;
    std::uint32_t allocations_ = 0;
    std::function<bool(std::size_t)> refuse_;
    std::vector<std::size_t> requested_;
    std::unordered_map<void*, std::size_t> sizes_;  // the live blocks
    std::size_t largest_ = 0;
    std::size_t liveBytes_ = 0;
    std::size_t peakBytes_ = 0;
    bool fired_ = false;
    bool installed_ = false;
};

}  // namespace wavetest
