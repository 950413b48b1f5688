#include "RiffScan.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "Text.h"

namespace wavetool {
namespace {

constexpr std::uint64_t MaxDisplayBytesKept = 64 * 1024;
constexpr std::uint16_t FormatPcm = 1;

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
        chunk.id = LoadLittle32(raw.data());
        chunk.statedSize = LoadLittle32(raw.data() + 4);
        chunk.headerOffset = offset;
        chunk.dataOffset = offset + 8;
        chunk.size = std::min<std::uint64_t>(chunk.statedSize, size_ - chunk.dataOffset);
        return chunk;
    }

    std::vector<std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t count) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(count, size_ > offset ? size_ - offset : 0)));
        if (!bytes.empty() && !ReadAt(offset, bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }

    std::uint32_t U32At(std::uint64_t offset) {
        std::array<std::uint8_t, 4> raw{};
        return ReadAt(offset, raw.data(), raw.size()) ? LoadLittle32(raw.data()) : 0;
    }

private:
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(stream_.gcount()) == count;
    }

    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

// Where the chunk after `chunk` starts: past its data and its pad byte.
std::uint64_t NextChunk(const ChunkSpan& chunk) {
    return chunk.dataOffset + std::uint64_t(chunk.statedSize) + (chunk.statedSize & 1u);
}

bool IsPadding(std::uint32_t id) {
    return id == MakeFourcc("JUNK") || id == MakeFourcc("junk") || id == MakeFourcc("PAD ") || id == MakeFourcc("FLLR");
}

void ReadInfoItems(Reader& reader, const ChunkSpan& list, std::vector<StoredItem>& items) {
    const std::uint64_t listEnd = list.dataOffset + list.size;
    for (std::uint64_t sub = list.dataOffset + 4; sub + 8 <= listEnd;) {
        auto item = reader.Header(sub);
        if (!item) break;
        item->size = std::min(item->size, listEnd - item->dataOffset);
        items.push_back({*item, reader.Bytes(item->dataOffset, item->size)});
        sub = NextChunk(*item);
    }
}

}  // namespace

std::uint16_t LoadLittle16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

std::uint32_t LoadLittle32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
}

std::uint32_t MakeFourcc(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

std::string_view FateName(CommitFate fate) {
    switch (fate) {
        case CommitFate::Kept: return "kept";
        case CommitFate::Rewritten: return "rewritten";
        case CommitFate::Dropped: return "dropped";
    }
    return "dropped";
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

    // The first RIFF chunk at the top level; chunks in front of it are skipped (and dropped by a commit).
    std::vector<TopChunk> before;
    for (std::uint64_t at = 0;;) {
        const auto chunk = reader.Header(at);
        if (!chunk) break;
        if (chunk->id == MakeFourcc("RIFF")) {
            layout.riff = chunk;
            break;
        }
        if (at == 0 && (chunk->id == MakeFourcc("RF64") || chunk->id == MakeFourcc("BW64"))) {
            layout.problem = RiffProblem::Rf64;
            return layout;
        }
        before.push_back({*chunk, 0, CommitFate::Dropped, "before the RIFF chunk"});
        at = NextChunk(*chunk);
    }
    if (!layout.riff || layout.riff->dataOffset + 4 > layout.fileSize) {
        layout.problem = RiffProblem::NotRiff;
        return layout;
    }
    layout.formType = reader.U32At(layout.riff->dataOffset);
    if (layout.formType != MakeFourcc("WAVE")) {
        layout.problem = RiffProblem::NotWave;
        return layout;
    }
    // A size too small to hold the form type is a placeholder left by a writer
    // that never finished: the RIFF then runs to the end of the file.
    layout.riffSizeIsPlaceholder = layout.riff->statedSize < 4;
    layout.riffEnd = layout.riffSizeIsPlaceholder ? layout.fileSize : layout.riff->dataOffset + layout.riff->size;
    layout.chunks = std::move(before);

    // The chunks of the form, followed past the RIFF's end to the end of the
    // file, where the library still looks for the format, audio and display chunks.
    for (std::uint64_t at = layout.riff->dataOffset + 4;;) {
        const auto chunk = reader.Header(at);
        if (!chunk) break;
        at = NextChunk(*chunk);
        const std::uint32_t id = chunk->id;
        const bool inside = chunk->headerOffset < layout.riffEnd;
        TopChunk top{*chunk, 0, CommitFate::Rewritten, {}};
        const auto drop = [&](std::string why) {
            top.fate = CommitFate::Dropped;
            top.why = std::move(why);
        };
        if (id == MakeFourcc("fmt ")) {
            if (!layout.format) {
                layout.format = chunk;
                const auto head = reader.Bytes(chunk->dataOffset, 2);
                if (head.size() == 2) layout.formatTag = LoadLittle16(head.data());
            } else {
                drop("a second 'fmt '");
            }
        } else if (id == MakeFourcc("fact")) {
            if (!layout.fact) {
                layout.fact = chunk;
            } else {
                drop("a second 'fact'");
            }
        } else if (id == MakeFourcc("data")) {
            if (!layout.data) {
                layout.data = chunk;
            } else {
                drop("a second 'data'");
            }
        } else if (id == MakeFourcc("DISP")) {
            layout.displayItems.push_back({*chunk, reader.Bytes(chunk->dataOffset, std::min(chunk->size, MaxDisplayBytesKept))});
        } else if (!inside) {
            drop("past the end of the RIFF chunk");
        } else if (id == MakeFourcc("LIST") && chunk->size >= 4) {
            top.listType = reader.U32At(chunk->dataOffset);
            if (top.listType != MakeFourcc("INFO")) {
                top.fate = CommitFate::Kept;
            } else if (!layout.list) {
                layout.list = chunk;
                ReadInfoItems(reader, *chunk, layout.infoItems);
            } else {
                drop("a second INFO list");
            }
        } else if (IsPadding(id)) {
            drop("padding");
        } else {
            top.fate = CommitFate::Kept;
        }
        layout.chunks.push_back(std::move(top));
    }
    // A PCM file never gets a 'fact' chunk back.
    if (layout.fact && layout.formatTag == FormatPcm) {
        for (auto& top : layout.chunks) {
            if (top.span.headerOffset == layout.fact->headerOffset) {
                top.fate = CommitFate::Dropped;
                top.why = "PCM files have no 'fact'";
            }
        }
    }
    if (!layout.format) {
        layout.problem = RiffProblem::NoFormat;
    } else if (!layout.data) {
        layout.problem = RiffProblem::NoData;
    }
    return layout;
}

std::vector<std::uint8_t> ReadChunkData(const std::string& path, const ChunkSpan& chunk, std::uint64_t limit) {
    Reader reader(path);
    if (!reader.Ok()) return {};
    return reader.Bytes(chunk.dataOffset, std::min(chunk.size, limit));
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
