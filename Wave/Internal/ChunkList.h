// The owning list of auxiliary chunks a record keeps: the sub-chunks of the
// LIST chunk (info items) and the DISP chunks (display items). Items keep
// the order in which they were added; ids are unique in the process.
//
// A hostile file can hold millions of empty chunks, so an item costs a
// 16-byte record and its data, packed into large blocks: no node or
// allocation per item, and about twice the bytes the items take as chunks.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace wave {

using platform::FOURCC;
using ItemId = std::int32_t;
inline constexpr ItemId kNoItem = -1;
// Ids run from 1 to this and then start again at 1, so that a process that
// adds more items than that in its lifetime still gets positive ids.
inline constexpr ItemId kLastItemId = 0x7FFFFFFF;

// Makes the next id handed out the one after last (the ids' wrap-around is
// tested with it).
void SetLastItemIdForTesting(ItemId last) noexcept;

// An item as a caller hands it to the list.
struct ChunkItem {
    FOURCC ckid = 0;
    std::uint32_t size = 0;
    Bytes data;  // at least size bytes (a DISP item's begin with its type)
};

// An item as the list holds it; the data stays valid until the list changes.
struct ItemView {
    FOURCC ckid = 0;
    std::uint32_t size = 0;
    std::span<const std::byte> data;  // size bytes, never a null pointer
};

// A growable array in seam memory for elements that move without throwing.
template <class T>
class SeamVector {
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

public:
    SeamVector() noexcept = default;
    ~SeamVector() { Truncate(0); }
    SeamVector(const SeamVector&) = delete;
    SeamVector& operator=(const SeamVector&) = delete;

    std::size_t Size() const noexcept { return size_; }
    T& operator[](std::size_t index) noexcept { return Items()[index]; }
    const T& operator[](std::size_t index) const noexcept { return Items()[index]; }

    // Moves value in at the end; false (and value untouched) when memory runs out.
    bool PushBack(T& value) noexcept {
        if (size_ == Capacity() && !Grow()) return false;
        new (storage_.data() + size_ * sizeof(T)) T(std::move(value));
        ++size_;
        return true;
    }

    // Destroys the elements from index size on; none left releases the storage.
    void Truncate(std::size_t size) noexcept {
        while (size_ > size) Items()[--size_].~T();
        if (size_ == 0) storage_ = Bytes{};
    }

private:
    T* Items() noexcept { return std::launder(reinterpret_cast<T*>(storage_.data())); }
    const T* Items() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_.data())); }
    std::size_t Capacity() const noexcept { return storage_.size() / sizeof(T); }

    bool Grow() noexcept {
        const std::size_t capacity = Capacity() == 0 ? 4 : Capacity() * 2;
        if (capacity > SIZE_MAX / sizeof(T)) return false;
        Bytes bigger = Bytes::Allocate(capacity * sizeof(T));
        if (!bigger) return false;
        for (std::size_t i = 0; i < size_; ++i) {
            new (bigger.data() + i * sizeof(T)) T(std::move(Items()[i]));
            Items()[i].~T();
        }
        storage_ = std::move(bigger);
        return true;
    }

    Bytes storage_;
    std::size_t size_ = 0;
};

// Bytes kept in blocks of one size, so that growing never copies what is
// held nor needs room for it twice; only the first block starts small and
// grows, so that a short list stays small. A run never spans two blocks.
class BlockBytes {
public:
    static constexpr std::uint32_t kBlockSize = 64 * 1024;

    // Where a run of size bytes (at most kBlockSize) goes when the last run
    // ends at end.
    static constexpr std::uint64_t Place(std::uint64_t end, std::uint32_t size) noexcept {
        return end % kBlockSize + size <= kBlockSize ? end : (end / kBlockSize + 1) * kBlockSize;
    }

    // Room for a run of size bytes after the last; its offset, or nullopt
    // (and nothing changed) when memory runs out.
    std::optional<std::uint64_t> Append(std::uint32_t size) noexcept;
    std::byte* At(std::uint64_t offset) noexcept { return blocks_[offset / kBlockSize].data() + offset % kBlockSize; }
    const std::byte* At(std::uint64_t offset) const noexcept {
        return blocks_[offset / kBlockSize].data() + offset % kBlockSize;
    }
    std::uint64_t End() const noexcept { return end_; }
    // Forgets the runs from end on and releases the blocks no longer used.
    void Truncate(std::uint64_t end) noexcept;

private:
    SeamVector<Bytes> blocks_;
    std::uint64_t end_ = 0;
};

class ChunkList {
public:
    ChunkList() noexcept = default;
    ChunkList(const ChunkList&) = delete;
    ChunkList& operator=(const ChunkList&) = delete;

    // Appends the item; its id, or kNoItem when memory runs out (the item,
    // and its buffer, are then released and the list is unchanged).
    ItemId Add(ChunkItem item) noexcept;
    // Never allocates, so it cannot fail for want of memory.
    bool Remove(ItemId id) noexcept;
    std::optional<ItemView> GetData(ItemId id) const noexcept;
    // The id of the first item, in list order, for which match(item) is true.
    template <class Predicate>
    ItemId Find(Predicate&& match) const noexcept;
    // Calls visit(id, item) in list order until it returns false. False only
    // when the list is empty.
    template <class Visitor>
    bool ForEach(Visitor&& visit) const noexcept;
    void RemoveAll() noexcept;

    std::uint32_t Count() const noexcept { return count_; }
    // Bytes the items take as chunks: headers, data and pad bytes.
    std::uint64_t ChunkBytes() const noexcept { return chunkBytes_; }

private:
    // A removed item's record stays, marked, until Compact.
    struct Record {
        std::uint32_t id;  // kRemoved set once the item is removed
        FOURCC ckid;
        std::uint32_t size;
        std::uint32_t place;  // a small item's offset in smallData_ / 2; a large one's index in largeData_
    };
    static_assert(sizeof(Record) == 16 && BlockBytes::kBlockSize % sizeof(Record) == 0);
    static constexpr std::uint32_t kRemoved = 0x80000000u;
    static constexpr bool Live(const Record& record) noexcept { return (record.id & kRemoved) == 0; }

    // Larger items keep the buffer they came in: copying would cost more
    // than the allocation saves, and packing them would waste block tails.
    static constexpr std::uint32_t kLargestPacked = BlockBytes::kBlockSize / 16;
    static constexpr bool IsPacked(std::uint32_t size) noexcept { return size <= kLargestPacked; }

    std::uint64_t RecordCount() const noexcept { return records_.End() / sizeof(Record); }
    Record RecordAt(std::uint64_t index) const noexcept;
    void StoreRecord(std::uint64_t index, const Record& record) noexcept;
    ItemView ViewOf(const Record& record) const noexcept;
    std::optional<std::uint64_t> IndexOf(ItemId id) const noexcept;
    void Compact() noexcept;

    BlockBytes records_;            // the records in list order, so in the order their ids were handed out
    BlockBytes smallData_;          // packed items' data, each padded to an even size
    SeamVector<Bytes> largeData_;   // larger items' buffers, in list order
    std::uint64_t packedBytes_ = 0; // smallData_ bytes live items use
    std::uint32_t count_ = 0;
    std::uint64_t chunkBytes_ = 0;
};

template <class Predicate>
ItemId ChunkList::Find(Predicate&& match) const noexcept {
    const std::uint64_t records = RecordCount();
    for (std::uint64_t i = 0; i < records; ++i) {
        const Record record = RecordAt(i);
        if (Live(record) && match(ViewOf(record))) return static_cast<ItemId>(record.id);
    }
    return kNoItem;
}

template <class Visitor>
bool ChunkList::ForEach(Visitor&& visit) const noexcept {
    if (count_ == 0) return false;
    const std::uint64_t records = RecordCount();
    for (std::uint64_t i = 0; i < records; ++i) {
        const Record record = RecordAt(i);
        if (Live(record) && !visit(static_cast<ItemId>(record.id), ViewOf(record))) break;
    }
    return true;
}

}  // namespace wave
