#include "Inspect.h"

#include <iostream>
#include <set>

#include "Text.h"

namespace wavetool {

std::vector<ItemView> ListItems(const Wave::File& file, const RiffLayout& layout) {
    std::vector<ItemView> items;
    std::set<std::string> seen;
    for (const auto& stored : layout.infoItems) {
        ItemView item{FourccText(stored.chunk.id), {}};
        std::optional<std::string> text;
        if (seen.insert(item.id).second) text = file.Item(item.id);
        item.text = text ? *text : StripTrailingZeros(stored.bytes);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> ChunksDroppedByCommit(const RiffLayout& layout, std::uint16_t formatTag) {
    std::vector<std::string> dropped;
    if (layout.fact && formatTag == 1) dropped.push_back(FourccText(layout.fact->id));
    for (const auto& chunk : layout.otherChunks) dropped.push_back(FourccText(chunk.id));
    return dropped;
}

void NoteDroppedChunks(const std::string& path, const std::vector<std::string>& dropped) {
    if (dropped.empty()) return;
    std::cerr << "wavetool: note: " << path << ": the commit dropped chunks the library does not keep:";
    for (const auto& id : dropped) std::cerr << " '" << id << "'";
    std::cerr << std::endl;
}

bool IsValidItemId(const std::string& id) {
    if (id.empty() || id.size() > 4) return false;
    for (const char ch : id) {
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) return false;
    }
    return true;
}

}  // namespace wavetool
