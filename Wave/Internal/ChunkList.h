// The owning list of auxiliary chunks a record keeps: the sub-chunks of the
// LIST chunk (info items) and the DISP chunks (display items). Items keep
// the order in which they were added; ids are unique in the process.
#pragma once

#include <cstdint>

#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace wave {

using platform::FOURCC;
using ItemId = std::int32_t;
inline constexpr ItemId kNoItem = -1;

struct ChunkItem {
    FOURCC ckid = 0;
    std::uint32_t size = 0;
    std::uint32_t displayType = 0;  // DISP: the first four data bytes, little-endian
    std::uint32_t fileOffset = 0;   // offset of the data in the file; 0 for a caller's item
    Bytes data;                     // size bytes (a DISP item's begin with its type)
};

class ChunkList {
public:
    ChunkList() noexcept = default;
    ~ChunkList() { RemoveAll(); }
    ChunkList(const ChunkList&) = delete;
    ChunkList& operator=(const ChunkList&) = delete;

    // Appends the item; its id, or kNoItem when memory runs out (the item,
    // and its buffer, are then released).
    ItemId Add(ChunkItem item) noexcept;
    bool Remove(ItemId id) noexcept;
    ChunkItem* GetData(ItemId id) noexcept;
    // The id of the first item, in list order, for which match(item) is true.
    template <class Predicate>
    ItemId Find(Predicate&& match) noexcept;
    // Calls visit(id, item) in list order until it returns false. False only
    // when the list is empty.
    template <class Visitor>
    bool ForEach(Visitor&& visit) noexcept;
    void RemoveAll() noexcept;

    std::uint32_t Count() const noexcept { return count_; }
    // Bytes the items take as chunks: headers, data and pad bytes.
    std::uint64_t ChunkBytes() const noexcept { return chunkBytes_; }

private:
    struct Node {
        ItemId id;
        ChunkItem item;
        Owned<Node> next;
    };

    Owned<Node> head_;
    Node* tail_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint64_t chunkBytes_ = 0;
};

template <class Predicate>
ItemId ChunkList::Find(Predicate&& match) noexcept {
    for (Node* node = head_.get(); node != nullptr; node = node->next.get())
        if (match(node->item)) return node->id;
    return kNoItem;
}

template <class Visitor>
bool ChunkList::ForEach(Visitor&& visit) noexcept {
    if (head_ == nullptr) return false;
    for (Node* node = head_.get(); node != nullptr; node = node->next.get())
        if (!visit(node->id, node->item)) break;
    return true;
}

// The bytes an item of this size takes as a chunk.
constexpr std::uint64_t ChunkBytesFor(std::uint32_t size) noexcept {
    return 8ull + size + (size & 1u);
}

}  // namespace wave
