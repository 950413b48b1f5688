// What several commands show or check about an open file: its info items,
// and the chunks that a commit will not keep.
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

// The ids of chunks in the file that a commit drops ("cue ", "smpl", ...).
std::vector<std::string> ChunksDroppedByCommit(const RiffLayout& layout, std::uint16_t formatTag);

// Prints a note on standard error when a commit dropped chunks.
void NoteDroppedChunks(const std::string& path, const std::vector<std::string>& dropped);

// An id the library takes as it is: one to four printable characters.
bool IsValidItemId(const std::string& id);

}  // namespace wavetool
