#include "RiffScan.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "Text.h"

namespace wavetool {
namespace {

constexpr std::uint64_t MaxDisplayBytesKept = 64 * 1024;

class Reader {
public:
    explicit Reader(const std::string& path) : stream_(path, std::ios::binary) {
        if (stream_) {
            stream_.seekg(0, std::ios::end);
            size_ = static_cast<std::uint64_t>(stream_.tellg());
        }
    }
    bool Ok() const { return static_cast<bool>(stream_); }
    std::uint64_t Size() const { return size_; }

    // A chunk header at `offset`, or nothing when fewer than 8 bytes are left.
    std::optional<ChunkSpan> Header(std::uint64_t offset) {
        std::array<std::uint8_t, 8> raw{};
        if (offset + 8 > size_ || !ReadAt(offset, raw.data(), raw.size())) return std::nullopt;
        ChunkSpan chunk;
        chunk.id = LittleEndian32(raw.data());
        chunk.statedSize = LittleEndian32(raw.data() + 4);
        chunk.headerOffset = offset;
        chunk.dataOffset = offset + 8;
        chunk.size = std::min<std::uint64_t>(chunk.statedSize, size_ - chunk.dataOffset);
        return chunk;
    }

    std::vector<std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t count) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        if (count > 0 && !ReadAt(offset, bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }

    std::uint32_t U32At(std::uint64_t offset) {
        std::array<std::uint8_t, 4> raw{};
        return ReadAt(offset, raw.data(), raw.size()) ? LittleEndian32(raw.data()) : 0;
    }

private:
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(stream_.gcount()) == count;
    }

    static std::uint32_t LittleEndian32(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }

    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

// Where the chunk after `chunk` starts: past its data and its pad byte.
std::uint64_t NextChunk(const ChunkSpan& chunk) {
    return chunk.dataOffset + std::uint64_t(chunk.statedSize) + (chunk.statedSize & 1u);
}

}  // namespace

std::uint32_t MakeFourcc(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

std::optional<RiffLayout> ScanRiff(const std::string& path) {
    Reader reader(path);
    if (!reader.Ok()) return std::nullopt;
    RiffLayout layout;
    layout.fileSize = reader.Size();
    if (layout.fileSize == 0) {
        layout.problem = RiffProblem::Empty;
        return layout;
    }

    // The first RIFF chunk at the top level; other chunks in front of it are skipped.
    for (std::uint64_t at = 0;;) {
        const auto chunk = reader.Header(at);
        if (!chunk) break;
        if (chunk->id == MakeFourcc("RIFF")) {
            layout.riff = chunk;
            break;
        }
        at = NextChunk(*chunk);
    }
    if (!layout.riff) {
        const auto first = reader.Header(0);
        if (first && (first->id == MakeFourcc("RF64") || first->id == MakeFourcc("BW64"))) {
            layout.problem = RiffProblem::Rf64;
            return layout;
        }
    }
    if (!layout.riff || layout.riff->size < 4) {
        layout.problem = RiffProblem::NotRiff;
        return layout;
    }
    layout.formType = reader.U32At(layout.riff->dataOffset);
    if (layout.formType != MakeFourcc("WAVE")) {
        layout.problem = RiffProblem::NotWave;
        return layout;
    }

    // The chunks of the form, followed past the RIFF's stated end to the end
    // of the file, as the library's own search does.
    const std::uint64_t riffEnd = layout.riff->dataOffset + layout.riff->size;
    for (std::uint64_t at = layout.riff->dataOffset + 4;;) {
        const auto chunk = reader.Header(at);
        if (!chunk) break;
        at = NextChunk(*chunk);
        const std::uint32_t id = chunk->id;
        if (id == MakeFourcc("fmt ") && !layout.format) {
            layout.format = chunk;
        } else if (id == MakeFourcc("fact") && !layout.fact) {
            layout.fact = chunk;
        } else if (id == MakeFourcc("data") && !layout.data) {
            layout.data = chunk;
        } else if (id == MakeFourcc("LIST") && !layout.list && chunk->headerOffset < riffEnd && chunk->size >= 4) {
            layout.list = chunk;
            layout.listType = reader.U32At(chunk->dataOffset);
            const std::uint64_t listEnd = chunk->dataOffset + chunk->size;
            for (std::uint64_t sub = chunk->dataOffset + 4; sub + 8 <= listEnd;) {
                auto item = reader.Header(sub);
                if (!item) break;
                item->size = std::min(item->size, listEnd - item->dataOffset);
                layout.infoItems.push_back({*item, reader.Bytes(item->dataOffset, item->size)});
                sub = NextChunk(*item);
            }
        } else if (id == MakeFourcc("DISP")) {
            layout.displayItems.push_back({*chunk, reader.Bytes(chunk->dataOffset, std::min(chunk->size, MaxDisplayBytesKept))});
        } else {
            layout.otherChunks.push_back(*chunk);
        }
    }
    if (!layout.format) {
        layout.problem = RiffProblem::NoFormat;
    } else if (!layout.data) {
        layout.problem = RiffProblem::NoData;
    }
    return layout;
}

std::string DescribeProblem(const RiffLayout& layout) {
    switch (layout.problem) {
        case RiffProblem::None: return "a valid WAVE file";
        case RiffProblem::Empty: return "empty file (0 bytes), not a WAVE file";
        case RiffProblem::NotRiff: return "not a RIFF/WAVE file (no RIFF header)";
        case RiffProblem::Rf64: return "64-bit RIFF (RF64) files are not supported";
        case RiffProblem::NotWave: return "not a WAVE file (RIFF form '" + FourccText(layout.formType) + "')";
        case RiffProblem::NoFormat: return "damaged WAVE file: no 'fmt ' chunk";
        case RiffProblem::NoData: return "damaged WAVE file: no 'data' chunk";
    }
    return "unreadable";
}

}  // namespace wavetool
