// Every heap allocation of the library goes through this seam, so that a test
// can make the k-th allocation fail and count what is still live.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace wave {

// Zero-filled memory, or nullptr when none can be had. Never throws.
void* AllocateZeroed(std::size_t size) noexcept;
void Release(void* block) noexcept;

// What a test installs to watch or fail allocations. Blocks may be allocated
// before it is installed and released after, so it must hand out calloc
// memory and give blocks back with free.
class Allocator {
public:
    virtual ~Allocator() = default;
    virtual void* Allocate(std::size_t size) noexcept = 0;  // zero-filled or nullptr
    virtual void Release(void* block) noexcept = 0;
};

// nullptr restores the default (calloc/free).
void SetAllocatorForTesting(Allocator* allocator) noexcept;

template <class T>
struct ReleaseDeleter {
    ReleaseDeleter() noexcept = default;
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ReleaseDeleter(const ReleaseDeleter<U>&) noexcept {}

    void operator()(T* object) const noexcept {
        if (object == nullptr) return;
        void* block = object;
        if constexpr (std::is_polymorphic_v<T>) block = dynamic_cast<void*>(object);
        object->~T();
        wave::Release(block);
    }
};

// An object owned through the allocation seam.
template <class T>
using Owned = std::unique_ptr<T, ReleaseDeleter<T>>;

// Constructs a T in seam memory; empty when memory runs out.
template <class T, class... Args>
Owned<T> Make(Args&&... args) noexcept {
    static_assert(std::is_nothrow_constructible_v<T, Args...>);
    void* block = AllocateZeroed(sizeof(T));
    if (block == nullptr) return {};
    return Owned<T>(new (block) T(std::forward<Args>(args)...));
}

// A zero-filled byte buffer owned through the seam. A buffer of size 0 is
// valid (and still non-null), so "allocated" and "empty" are not confused.
class Bytes {
public:
    Bytes() noexcept = default;

    // Empty (operator bool false) when memory runs out.
    static Bytes Allocate(std::size_t size) noexcept {
        Bytes bytes;
        bytes.block_.reset(static_cast<std::byte*>(AllocateZeroed(size == 0 ? 1 : size)));
        if (bytes.block_) bytes.size_ = size;
        return bytes;
    }

    static Bytes CopyOf(std::span<const std::byte> source) noexcept {
        Bytes bytes = Allocate(source.size());
        if (bytes && !source.empty()) std::memcpy(bytes.data(), source.data(), source.size());
        return bytes;
    }

    explicit operator bool() const noexcept { return block_ != nullptr; }
    std::byte* data() noexcept { return block_.get(); }
    const std::byte* data() const noexcept { return block_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::span<std::byte> span() noexcept { return {block_.get(), size_}; }
    std::span<const std::byte> span() const noexcept { return {block_.get(), size_}; }

private:
    Owned<std::byte> block_;
    std::size_t size_ = 0;
};

}  // namespace wave
