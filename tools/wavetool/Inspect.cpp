/*
 * Pairs the info items found in a file's layout with their text, and reports the chunks whose
 * scanned fate is to be dropped by a commit.
 */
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
        // insert reports true just for an id's first appearance, so a second ICMT skips the API,
        // which would return the first one's text. It shows its own stored bytes instead.
        if (seen.insert(item.id).second) text = file.Item(item.id);
        item.text = text ? *text : StripTrailingZeros(stored.bytes);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> ChunksDroppedByCommit(const RiffLayout& layout) {
    std::vector<std::string> dropped;
    for (const auto& chunk : layout.chunks) {
        if (chunk.fate == CommitFate::Dropped) dropped.push_back(QuotedId(chunk.span.id) + " (" + chunk.why + ")");
    }
    return dropped;
}

void NoteDroppedChunks(const std::string& path, const std::vector<std::string>& dropped) {
    if (dropped.empty()) return;
    std::cerr << "wavetool: note: " << path << ": the commit drops";
    for (std::size_t i = 0; i < dropped.size(); ++i) std::cerr << (i ? ", " : " ") << dropped[i];
    std::cerr << std::endl;
}

}  // namespace wavetool
