// Reads a file's chunk headers, independently of the library, for what the
// API does not expose (the data offset, the ids of the info items, the
// display chunks) and to say why the library refused a file.
#pragma once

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
};

struct StoredItem {
    ChunkSpan chunk;
    std::vector<std::uint8_t> bytes;  // the item's data (display items: at most the first 64 KiB)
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
    std::uint32_t formType = 0;
    std::optional<ChunkSpan> format, fact, data, list;
    std::uint32_t listType = 0;
    std::vector<StoredItem> infoItems;     // the sub-chunks of the first LIST in the RIFF
    std::vector<StoredItem> displayItems;  // every top-level DISP chunk
    std::vector<ChunkSpan> otherChunks;    // top-level chunks a commit would drop
};

std::uint32_t MakeFourcc(const char (&text)[5]);

// Empty optional when the file cannot be read at all.
std::optional<RiffLayout> ScanRiff(const std::string& path);

// One line naming the problem, e.g. "not a RIFF file".
std::string DescribeProblem(const RiffLayout& layout);

}  // namespace wavetool
