// What several commands show or check about an open file: its info items,
// and the chunks that a commit drops.
#pragma once

#include <Wave/Wave.hpp>

#include <string>
#include <vector>

#include "RiffScan.h"

namespace wavetool {

struct ItemView {
    std::string id;    // four characters
    std::string text;  // trailing zeros removed
};

// The info items in file order. The ids come from the file (the API has no
// way to list them); the text of each id's first item comes through the API,
// later items with the same id (which the API cannot reach) from the file.
std::vector<ItemView> ListItems(const Wave::File& file, const RiffLayout& layout);

// The chunks in the file that a commit drops, each as "'JUNK' (padding)".
std::vector<std::string> ChunksDroppedByCommit(const RiffLayout& layout);

// Prints a note on standard error, before a commit, naming what it will drop.
void NoteDroppedChunks(const std::string& path, const std::vector<std::string>& dropped);

}  // namespace wavetool
