// Reads a file's chunks for what the API does not expose (the data offset,
// every chunk and what a commit does with it, the ids of the info items, the
// display chunks) and to say why the library refused a file. It walks the
// file with the library's own chunk walker and the same searches as the
// library's parser, so both take the same chunks from every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wavetool {

struct ChunkSpan {
    std::uint32_t id = 0;          // FOURCC, first character in the low byte
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;  // headerOffset + 8
    std::uint32_t statedSize = 0;  // as stored in the header
    std::uint64_t size = 0;        // the stated size, cut at the end of the file

    bool CutShort() const { return size < statedSize; }
};

struct StoredItem {
    ChunkSpan chunk;
    std::vector<std::byte> bytes;  // the item's data (display items: at most the first 64 KiB)
};

// What the next commit does with a chunk of the file.
enum class CommitFate {
    Kept,       // written back byte for byte
    Rewritten,  // written anew from what the library holds (format, totals, items)
    Dropped,    // not in the file after a commit
};

struct TopChunk {
    ChunkSpan span;
    std::uint32_t listType = 0;  // for LIST chunks with room for one
    CommitFate fate = CommitFate::Kept;
    std::string why;             // for dropped chunks: the reason, in a few words
};

enum class RiffProblem {
    None,
    Empty,     // a file of 0 bytes
    NotRiff,   // no RIFF chunk at all
    Rf64,      // the 64-bit variant (RF64, BW64), which the library does not read
    NotWave,   // RIFF of another form type
    NoFormat,  // no `fmt ` chunk
    NoData,    // no `data` chunk
};

struct RiffLayout {
    std::uint64_t fileSize = 0;
    RiffProblem problem = RiffProblem::None;
    std::optional<ChunkSpan> riff;
    bool riffSizeIsPlaceholder = false;  // too small for the form type: the RIFF runs to the end of the file
    std::uint64_t riffEnd = 0;           // where the RIFF chunk ends, within the file
    std::uint32_t formType = 0;
    std::optional<ChunkSpan> format, fact, data, list;
    std::uint16_t formatTag = 0;
    std::vector<StoredItem> infoItems;     // the sub-chunks of the first LIST/INFO in the RIFF
    std::vector<StoredItem> displayItems;  // every top-level DISP chunk
    std::vector<TopChunk> chunks;          // every top-level chunk, in file order
};

std::uint32_t MakeFourcc(const char (&text)[5]);

// Empty optional when the file cannot be read at all.
std::optional<RiffLayout> ScanRiff(const std::string& path);

// Up to `limit` bytes of a chunk's data, for decoding; empty when unreadable.
std::vector<std::byte> ReadChunkData(const std::string& path, const ChunkSpan& chunk, std::uint64_t limit);

// One line naming the problem, e.g. "not a RIFF file".
std::string DescribeProblem(const RiffLayout& layout);

std::string_view FateName(CommitFate fate);

}  // namespace wavetool
