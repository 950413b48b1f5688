/*
 * Stores chunk items in the order they were added and finds them again by id. Add places the data
 * first, then the record, and takes an id last, undoing the earlier steps when one fails. Because
 * ids are issued in rising order, GetData and Remove can find a record by binary search. Remove
 * only marks the record; Compact later closes the holes and leaves ids unchanged. The counters
 * must change together with the records, since they decide when to compact. Only the id counter is
 * atomic: the lists themselves take no lock.
 */
#include "Wave/Internal/ChunkList.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

namespace wave {
namespace {

// Ids are unique across all lists of the process and not reused until the
// range is used up.
std::atomic<std::uint32_t> lastItemId{0};
constexpr std::uint32_t kIdCount = static_cast<std::uint32_t>(kLastItemId);

// The counter holds the last id issued: 5 gives 6, and 0x7FFFFFFF gives 0 + 1 = 1, so 0 is never
// issued. A failed exchange reloads last and tries again. Relaxed order is enough, as the counter
// guards no other data.
ItemId NextItemId() noexcept {
    std::uint32_t last = lastItemId.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    do {
        next = last % kIdCount + 1;
    } while (!lastItemId.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return static_cast<ItemId>(next);
}

// Where an id comes in the order ids are handed out, counted from first:
// a list's ids stay in order across the wrap-around.
constexpr std::uint32_t IssueOrder(std::uint32_t id, std::uint32_t first) noexcept {
    // With first 0x7FFFFFFE, the ids 0x7FFFFFFE, 0x7FFFFFFF, 1 and 2 come out as 0, 1, 2 and 3.
    // The sum is at most 0xFFFFFFFE, so it fits in 32 bits.
    return (id + kIdCount - first) % kIdCount;
}

// What an empty item's data points at, so that its pointer is never null.
constexpr std::byte kNoData[1] = {};

// Even sizes keep every packed offset even, which lets a record store half of it.
constexpr std::uint32_t Padded(std::uint32_t size) noexcept {
    return size + (size & 1u);
}

}  // namespace

void SetLastItemIdForTesting(ItemId last) noexcept {
    lastItemId.store(static_cast<std::uint32_t>(last), std::memory_order_relaxed);
}

std::optional<std::uint64_t> BlockBytes::Append(std::uint32_t size) noexcept {
    // A run that does not fit in the current block skips its tail: end 65530 and size 10 give
    // start 65536, in block 1. end_ moves only once the memory is there, so a failure changes
    // nothing.
    const std::uint64_t start = Place(end_, size);
    const std::size_t block = static_cast<std::size_t>(start / kBlockSize);
    const std::size_t needed = static_cast<std::size_t>(start % kBlockSize) + size;
    if (block == blocks_.Size()) {
        const std::size_t capacity = block == 0 ? std::max<std::size_t>(256, std::bit_ceil(needed)) : kBlockSize;
        Bytes fresh = Bytes::Allocate(capacity);
        if (!fresh || !blocks_.PushBack(fresh)) return std::nullopt;
    } else if (Bytes& last = blocks_[block]; last.size() < needed) {
        // Only the first block is short; it doubles up to full size.
        Bytes bigger = Bytes::Allocate(std::min<std::size_t>(kBlockSize, std::max(needed, 2 * last.size())));
        if (!bigger) return std::nullopt;
        std::memcpy(bigger.data(), last.data(), last.size());
        last = std::move(bigger);
    }
    end_ = start + size;
    return start;
}

void BlockBytes::Truncate(std::uint64_t end) noexcept {
    end_ = end;
    // Rounds up, so a block in partial use stays: end 65536 keeps one block, 65537 two, and 0
    // none.
    blocks_.Truncate(static_cast<std::size_t>((end + kBlockSize - 1) / kBlockSize));
}

ChunkList::Record ChunkList::RecordAt(std::uint64_t index) const noexcept {
    Record record;
    // Gives a copy, so a change counts only after StoreRecord. A record never straddles two
    // blocks, as the block size is a multiple of 16.
    std::memcpy(&record, records_.At(index * sizeof(Record)), sizeof record);
    return record;
}

void ChunkList::StoreRecord(std::uint64_t index, const Record& record) noexcept {
    std::memcpy(records_.At(index * sizeof(Record)), &record, sizeof record);
}

ItemView ChunkList::ViewOf(const Record& record) const noexcept {
    ItemView view{record.ckid, record.size, std::span<const std::byte>(kNoData, 0)};
    // An empty item has no data anywhere and its place means nothing, so it must not be followed.
    if (record.size == 0) return view;
    if (IsPacked(record.size))
        view.data = {smallData_.At(std::uint64_t{record.place} * 2), record.size};
    else
        view.data = largeData_[record.place].span().first(record.size);
    return view;
}

ItemId ChunkList::Add(ChunkItem item) noexcept {
    const std::uint32_t size = item.size;
    if (size > 0 && item.data.size() < size) return kNoItem;
    const bool packed = size > 0 && IsPacked(size);
    // An empty item is neither packed nor large: it gets a record and no data.
    const bool large = !IsPacked(size);
    Record record{0, item.ckid, size, 0};

    // Kept for undoing: Append may skip a block tail, so the start it returns need not be the old
    // end.
    const std::uint64_t dataEnd = smallData_.End();
    if (packed) {
        const std::optional<std::uint64_t> start = smallData_.Append(Padded(size));
        if (!start) return kNoItem;
        if (*start / 2 > std::numeric_limits<std::uint32_t>::max()) {
            smallData_.Truncate(dataEnd);
            return kNoItem;
        }
        std::memcpy(smallData_.At(*start), item.data.data(), size);
        record.place = static_cast<std::uint32_t>(*start / 2);
    } else if (large) {
        if (largeData_.Size() >= std::numeric_limits<std::uint32_t>::max() || !largeData_.PushBack(item.data))
            return kNoItem;
        record.place = static_cast<std::uint32_t>(largeData_.Size() - 1);
    }
    if (!records_.Append(sizeof(Record))) {
        if (packed) smallData_.Truncate(dataEnd);
        if (large) largeData_.Truncate(largeData_.Size() - 1);
        return kNoItem;
    }

    // Taken once nothing can fail any more, so a failed Add uses up no id.
    const ItemId id = NextItemId();
    record.id = static_cast<std::uint32_t>(id);
    StoreRecord(RecordCount() - 1, record);
    ++count_;
    chunkBytes_ += ChunkBytesFor(size);
    if (packed) packedBytes_ += Padded(size);
    return id;
}

std::optional<std::uint64_t> ChunkList::IndexOf(ItemId id) const noexcept {
    if (id <= 0 || RecordCount() == 0) return std::nullopt;
    // The first record may be a removed one; its id still serves as the origin once the mark is
    // masked off.
    const std::uint32_t first = RecordAt(0).id & ~kRemoved;
    const std::uint32_t wanted = IssueOrder(static_cast<std::uint32_t>(id), first);
    std::uint64_t low = 0;
    std::uint64_t high = RecordCount();
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (IssueOrder(RecordAt(middle).id & ~kRemoved, first) < wanted)
            low = middle + 1;
        else
            high = middle;
    }
    // The search ends at the first record not issued before the wanted id. An id from another list
    // differs there, and a removed item's stored id carries kRemoved, so neither matches.
    if (low == RecordCount() || RecordAt(low).id != static_cast<std::uint32_t>(id)) return std::nullopt;
    return low;
}

std::optional<ItemView> ChunkList::GetData(ItemId id) const noexcept {
    const std::optional<std::uint64_t> index = IndexOf(id);
    if (!index) return std::nullopt;
    return ViewOf(RecordAt(*index));
}

// A large buffer is freed at once, but its slot stays, because other records refer to slots by
// index. Packed bytes stay until Compact, which runs when, say, 6 of 10 records are removed.
// Removing the last item empties all storage.
bool ChunkList::Remove(ItemId id) noexcept {
    const std::optional<std::uint64_t> index = IndexOf(id);
    if (!index) return false;
    Record record = RecordAt(*index);
    if (!IsPacked(record.size))
        largeData_[record.place] = Bytes{};
    else
        packedBytes_ -= Padded(record.size);
    record.id |= kRemoved;
    StoreRecord(*index, record);
    --count_;
    chunkBytes_ -= ChunkBytesFor(record.size);
    // Replaced items leave holes: once holes outweigh live records or bytes, close them all in one pass.
    if (RecordCount() - count_ > count_ || smallData_.End() - packedBytes_ > packedBytes_) Compact();
    return true;
}

// Slides every live record and packed item down over the holes, in place:
// packing a subset of the runs in the same order never puts one later than
// it was, so nothing is overwritten before it is moved, and nothing is
// allocated.
void ChunkList::Compact() noexcept {
    const std::uint64_t records = RecordCount();
    std::uint64_t kept = 0;
    std::uint64_t dataEnd = 0;
    std::size_t largeKept = 0;
    for (std::uint64_t i = 0; i < records; ++i) {
        Record record = RecordAt(i);
        if (!Live(record)) continue;
        if (!IsPacked(record.size)) {
            if (record.place != largeKept) largeData_[largeKept] = std::move(largeData_[record.place]);
            record.place = static_cast<std::uint32_t>(largeKept++);
        } else if (record.size > 0) {
            const std::uint32_t padded = Padded(record.size);
            const std::uint64_t from = std::uint64_t{record.place} * 2;
            const std::uint64_t to = BlockBytes::Place(dataEnd, padded);
            // Source and target may overlap when the hole is smaller than the run, hence memmove.
            if (to != from) std::memmove(smallData_.At(to), smallData_.At(from), padded);
            record.place = static_cast<std::uint32_t>(to / 2);
            dataEnd = to + padded;
        }
        // kept never exceeds i, so this overwrites only records already read.
        StoreRecord(kept++, record);
    }
    // The counters need no change here: they cover live items only, and those are all still
    // present.
    records_.Truncate(kept * sizeof(Record));
    smallData_.Truncate(dataEnd);
    largeData_.Truncate(largeKept);
}

void ChunkList::RemoveAll() noexcept {
    records_.Truncate(0);
    smallData_.Truncate(0);
    largeData_.Truncate(0);
    packedBytes_ = 0;
    count_ = 0;
    chunkBytes_ = 0;
}

}  // namespace wave
