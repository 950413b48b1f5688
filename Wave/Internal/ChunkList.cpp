#include "Wave/Internal/ChunkList.h"

#include <atomic>

namespace wave {
namespace {

// Ids are unique across all lists of the process and never reused.
std::atomic<ItemId> lastItemId{0};

}  // namespace

ItemId ChunkList::Add(ChunkItem item) noexcept {
    const std::uint32_t size = item.size;
    // Built as a temporary and moved: clang 14 has no parenthesised aggregate initialisation.
    Owned<Node> node = Make<Node>(Node{0, std::move(item), Owned<Node>{}});
    if (!node) return kNoItem;
    node->id = lastItemId.fetch_add(1, std::memory_order_relaxed) + 1;
    Node* added = node.get();
    if (tail_ == nullptr)
        head_ = std::move(node);
    else
        tail_->next = std::move(node);
    tail_ = added;
    ++count_;
    chunkBytes_ += ChunkBytesFor(size);
    return added->id;
}

bool ChunkList::Remove(ItemId id) noexcept {
    Node* previous = nullptr;
    for (Node* node = head_.get(); node != nullptr; previous = node, node = node->next.get()) {
        if (node->id != id) continue;
        Owned<Node>& link = previous == nullptr ? head_ : previous->next;
        Owned<Node> removed = std::move(link);
        link = std::move(removed->next);
        if (tail_ == node) tail_ = previous;
        --count_;
        chunkBytes_ -= ChunkBytesFor(removed->item.size);
        return true;
    }
    return false;
}

ChunkItem* ChunkList::GetData(ItemId id) noexcept {
    for (Node* node = head_.get(); node != nullptr; node = node->next.get())
        if (node->id == id) return &node->item;
    return nullptr;
}

void ChunkList::RemoveAll() noexcept {
    // One node at a time: letting the chain destroy itself would recurse once
    // per item.
    while (head_) head_ = std::move(head_->next);
    tail_ = nullptr;
    count_ = 0;
    chunkBytes_ = 0;
}

}  // namespace wave
