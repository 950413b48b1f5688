/*
 * Opens a file read-only and describes its chunks as a RiffLayout. ScanRiff wraps the file in a
 * FileTransport and hands it to a Scanner, whose single Scan finds the RIFF chunk, then searches
 * for the chunks that matter, and finally walks the file chunk by chunk to give each listed chunk
 * a fate. The searches fill the layout and displayOffsets_, which the fate decision reads back, so
 * they must run before the final walk. They all share one walker and its position, hence the many
 * seeks. ReadChunkData later opens the file again to fetch the data of a span found this way.
 */
#include "RiffScan.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "Text.h"
#include "Wave/Internal/ChunkIds.h"
#include "Wave/Platform/ChunkWalker.h"
#include "Wave/Platform/LittleEndian.h"

namespace wavetool {
namespace {

using wave::platform::ChunkSearch;
using wave::platform::ChunkWalker;
using wave::platform::MMCKINFO;
using wave::platform::SeekOrigin;

// Caps the memory a display item takes. The item's span still holds the full size, so a caller can
// tell that its bytes were cut.
constexpr std::uint64_t MaxDisplayBytesKept = 64 * 1024;
constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint32_t ChunkHeaderSize = 8;

// The file's bytes for the walker, read-only.
class FileTransport final : public wave::platform::ByteTransport {
public:
    // The size is measured once here, and ReadAt cuts its reads to it. When the file can't be
    // opened, the size stays 0 and Ok() is false.
    explicit FileTransport(const std::string& path) : stream_(path, std::ios::binary) {
        if (stream_) {
            stream_.seekg(0, std::ios::end);
            size_ = static_cast<std::uint64_t>(stream_.tellg());
        }
    }
    // Reports the stream's current state, which a short read can change, so ask before the first
    // read, as ScanRiff and ReadChunkData do.
    bool Ok() const { return static_cast<bool>(stream_); }
    std::uint64_t Size() const { return size_; }

    // Starting at or past the end is a success with 0 bytes, and a read across the end is
    // shortened: with 100 bytes in the file, 32 bytes asked at offset 90 give done = 10. False
    // means that nothing could be read although the offset lies inside the file.
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset >= size_ || buffer.empty()) return true;
        // A read that came up short leaves its failure bits set, and the stream would then refuse
        // later reads.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), size_ - offset)));
        done = static_cast<std::uint32_t>(stream_.gcount());
        return done > 0;
    }
    bool WriteAt(std::uint64_t, std::span<const std::byte>, std::uint32_t& done) noexcept override {
        done = 0;
        return false;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        size = size_;
        return true;
    }

private:
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

ChunkSpan SpanOf(const MMCKINFO& ck, std::uint64_t fileSize) {
    ChunkSpan span;
    span.id = ck.ckid;
    span.dataOffset = ck.dwDataOffset;
    span.headerOffset = span.dataOffset - ChunkHeaderSize;
    span.statedSize = ck.cksize;
    // A stated size can reach past the end of the file: 1000 bytes stated at data offset 44 of a
    // 500-byte file give size 456, while statedSize stays 1000. The comparison comes before the
    // subtraction because the unsigned difference would wrap for a data offset past the end.
    span.size = std::min<std::uint64_t>(ck.cksize, fileSize > span.dataOffset ? fileSize - span.dataOffset : 0);
    return span;
}

// Where the chunk after `ck` starts: past its data and its pad byte.
std::uint64_t NextChunk(const MMCKINFO& ck) { return std::uint64_t{ck.dwDataOffset} + ck.cksize + (ck.cksize & 1u); }

// Keeps references to the transport and the layout, so both must outlive it. When Scan returns
// early, the layout keeps what was found up to then.
class Scanner {
public:
    Scanner(FileTransport& transport, RiffLayout& layout)
        : transport_(transport), layout_(layout), walker_(transport, transport.Size(), wave::Bytes::Allocate(ChunkWalker::kWindowSize)) {}

    // The order matters: formStart_ and riffExtent_ come first because the searches start from
    // them, and ListFormChunks comes last because Classify compares with their results. Listing
    // the chunks before the RIFF first keeps layout_.chunks in file order.
    void Scan() {
        MMCKINFO riff{};
        if (walker_.Descend(riff, nullptr, ChunkSearch::FindRiff) != wave::platform::kChunkOk) {
            // Without a RIFF chunk, the first four bytes tell a 64-bit file from something else. A
            // file shorter than that leaves `first` at 0 and counts as NotRiff.
            std::byte head[4] = {};
            std::uint32_t got = 0;
            const bool read = transport_.ReadAt(0, head, got) && got == 4;
            const std::uint32_t first = read ? wave::LoadU32(head) : 0;
            layout_.problem = first == MakeFourcc("RF64") || first == MakeFourcc("BW64") ? RiffProblem::Rf64 : RiffProblem::NotRiff;
            return;
        }
        // Set before the form type is checked, so a NotWave layout still has the type that
        // DescribeProblem prints.
        layout_.riff = SpanOf(riff, layout_.fileSize);
        layout_.formType = riff.fccType;
        if (riff.fccType != MakeFourcc("WAVE")) {
            layout_.problem = RiffProblem::NotWave;
            return;
        }
        // The chunks follow the four-byte form type: a RIFF header at offset 0 has its data at 8
        // and its first chunk at 12.
        formStart_ = riff.dwDataOffset + 4;
        // A RIFF size too small to hold the form type is a placeholder left by
        // a writer that never finished: the RIFF then runs to the end of the file.
        layout_.riffSizeIsPlaceholder = riff.cksize < 4;
        riffExtent_ = riff;
        // Only the copy is changed; layout_.riff keeps the size as stored. With a stored size of 0
        // in a 1044-byte file and data at 8, the extent becomes 1036 and riffEnd 1044.
        if (layout_.riffSizeIsPlaceholder) riffExtent_.cksize = static_cast<std::uint32_t>(layout_.fileSize - riff.dwDataOffset);
        layout_.riffEnd = std::min<std::uint64_t>(std::uint64_t{riffExtent_.dwDataOffset} + riffExtent_.cksize, layout_.fileSize);

        ListChunksBeforeRiff(riff);
        layout_.format = FindFromFormStart(MakeFourcc("fmt "));
        if (layout_.format) {
            // A format chunk with fewer than 2 bytes leaves formatTag at 0.
            const auto head = Data(*layout_.format, 2);
            if (head.size() == 2) layout_.formatTag = wave::LoadU16(head.data());
        }
        layout_.fact = FindFromFormStart(MakeFourcc("fact"));
        layout_.data = FindFromFormStart(MakeFourcc("data"));
        ReadInfoList();
        ReadDisplayChunks();
        ListFormChunks();
        // Checked only after the listing, so a damaged file still gets its chunks described. A
        // missing format is reported ahead of missing data.
        if (!layout_.format) {
            layout_.problem = RiffProblem::NoFormat;
        } else if (!layout_.data) {
            layout_.problem = RiffProblem::NoData;
        }
    }

private:
    // All or nothing: a read that fails or comes up short gives an empty vector. The span's size
    // is already cut to the file, so a huge stated size can't cause a huge allocation. Reading
    // moves the walker, and callers that go on walking must seek again.
    std::vector<std::byte> Data(const ChunkSpan& span, std::uint64_t limit) {
        std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(span.size, limit)));
        std::uint32_t got = 0;
        if (!bytes.empty() && !(walker_.Seek(static_cast<std::int64_t>(span.dataOffset), SeekOrigin::Set) >= 0 &&
                                walker_.Read(bytes, got) && got == bytes.size())) {
            bytes.clear();
        }
        return bytes;
    }

    void Rewind() { walker_.Seek(static_cast<std::int64_t>(formStart_), SeekOrigin::Set); }

    // The first chunk with this id from the start of the form, without a
    // parent, so the search runs on past the RIFF chunk's end.
    std::optional<ChunkSpan> FindFromFormStart(std::uint32_t id) {
        // Each search starts over, so the order of the chunks in the file doesn't matter: a 'data'
        // ahead of 'fmt ' is still found.
        Rewind();
        MMCKINFO ck{};
        ck.ckid = id;
        if (walker_.Descend(ck, nullptr, ChunkSearch::FindChunk) != wave::platform::kChunkOk) return std::nullopt;
        return SpanOf(ck, layout_.fileSize);
    }

    // The sub-chunks of the first INFO list inside the RIFF chunk.
    void ReadInfoList() {
        Rewind();
        MMCKINFO list{};
        list.fccType = MakeFourcc("INFO");
        // The parent is riffExtent_ and not the header as read, since a placeholder size would
        // leave no room for the list.
        if (walker_.Descend(list, &riffExtent_, ChunkSearch::FindList) != wave::platform::kChunkOk) return;
        layout_.list = SpanOf(list, layout_.fileSize);
        for (;;) {
            MMCKINFO ck{};
            if (walker_.Descend(ck, &list, ChunkSearch::Next) != wave::platform::kChunkOk) break;
            ChunkSpan span = SpanOf(ck, layout_.fileSize);
            layout_.infoItems.push_back({span, Data(span, span.size)});
            // Data may have moved the walker or, for an empty chunk, left it alone. Going back to
            // the data start lets Ascend begin from the same place either way.
            walker_.Seek(static_cast<std::int64_t>(span.dataOffset), SeekOrigin::Set);
            walker_.Ascend(ck);
        }
    }

    // Every DISP chunk, inside the RIFF chunk or after it.
    void ReadDisplayChunks() {
        Rewind();
        for (;;) {
            MMCKINFO ck{};
            ck.ckid = MakeFourcc("DISP");
            if (walker_.Descend(ck, nullptr, ChunkSearch::FindChunk) != wave::platform::kChunkOk) break;
            ChunkSpan span = SpanOf(ck, layout_.fileSize);
            layout_.displayItems.push_back({span, Data(span, MaxDisplayBytesKept)});
            // Remembered for Classify, which recognises these chunks by their header offset.
            displayOffsets_.insert(span.headerOffset);
            walker_.Seek(static_cast<std::int64_t>(span.dataOffset), SeekOrigin::Set);
            walker_.Ascend(ck);
        }
    }

    // Walks chunk by chunk from `start` (inside `parent`, or to the end of the
    // file), stepping over each by hand so that a size far past the end of
    // the file ends the walk.
    template <class Visit>
    void Walk(std::uint64_t start, const MMCKINFO* parent, Visit&& visit) {
        walker_.Seek(static_cast<std::int64_t>(start), SeekOrigin::Set);
        const std::uint64_t end = parent ? std::uint64_t{parent->dwDataOffset} + parent->cksize : layout_.fileSize;
        for (;;) {
            MMCKINFO ck{};
            if (walker_.Descend(ck, parent, ChunkSearch::Next) != wave::platform::kChunkOk) return;
            // The visitor sees the chunk before its size is tested, so a last chunk that claims
            // too much is still reported. Returning false ends the walk.
            if (!visit(ck)) return;
            // The sum is made in 64 bits, so a size near 4 GiB can't wrap to an earlier offset and
            // loop. Data at 100 with size 5 puts the next chunk at 106.
            const std::uint64_t next = NextChunk(ck);
            if (next >= end || next >= layout_.fileSize || walker_.Seek(static_cast<std::int64_t>(next), SeekOrigin::Set) < 0) return;
        }
    }

    void ListChunksBeforeRiff(const MMCKINFO& riff) {
        const std::uint64_t riffHeader = riff.dwDataOffset - ChunkHeaderSize;
        Walk(0, nullptr, [&](const MMCKINFO& ck) {
            // Stops at the RIFF header itself. When that is at offset 0, the first visit ends the
            // walk and nothing is listed.
            if (std::uint64_t{ck.dwDataOffset} - ChunkHeaderSize >= riffHeader) return false;
            layout_.chunks.push_back({SpanOf(ck, layout_.fileSize), 0, CommitFate::Dropped, "before the RIFF chunk"});
            return true;
        });
    }

    void ListFormChunks() {
        // The chunks a commit looks at: those of the RIFF chunk as the library walks it.
        std::set<std::uint64_t> inside;
        Walk(formStart_, &riffExtent_, [&](const MMCKINFO& ck) {
            inside.insert(ck.dwDataOffset);
            return true;
        });
        // The second walk has no parent and so goes on past the RIFF's end; a chunk missing from
        // `inside` is one that only this walk reached.
        Walk(formStart_, nullptr, [&](const MMCKINFO& ck) {
            // The fate starts as Rewritten, and Classify changes it only for chunks that are
            // dropped or kept.
            TopChunk top{SpanOf(ck, layout_.fileSize), ck.ckid == wave::platform::kListId ? ck.fccType : 0u, CommitFate::Rewritten, {}};
            Classify(top, inside.contains(ck.dwDataOffset));
            layout_.chunks.push_back(std::move(top));
            return true;
        });
    }

    // Compares positions, not ids, to tell the chunk a search found from a later one with the same
    // id.
    static bool Is(const std::optional<ChunkSpan>& found, const ChunkSpan& span) {
        return found && found->headerOffset == span.headerOffset;
    }

    // The order of the tests is the rule. Format, fact, data and display chunks are looked up
    // without a parent, so the ones found count even past the RIFF's end and must be tested before
    // `inside`. The INFO list is searched only inside the RIFF, so one after it is dropped as past
    // the end.
    void Classify(TopChunk& top, bool inside) {
        const auto drop = [&](std::string why) {
            top.fate = CommitFate::Dropped;
            top.why = std::move(why);
        };
        const std::uint32_t id = top.span.id;
        if (id == MakeFourcc("fmt ") || id == MakeFourcc("fact") || id == MakeFourcc("data")) {
            const auto& first = id == MakeFourcc("fmt ") ? layout_.format : id == MakeFourcc("fact") ? layout_.fact : layout_.data;
            if (!Is(first, top.span)) {
                drop("a second " + QuotedId(id));
            } else if (id == MakeFourcc("fact") && layout_.formatTag == FormatPcm) {
                drop("PCM files have no 'fact'");
            }
        } else if (id == MakeFourcc("DISP") && displayOffsets_.contains(top.span.headerOffset)) {
            // rewritten from the display items
        } else if (!inside) {
            drop("past the end of the RIFF chunk");
        } else if (id == wave::platform::kListId && top.listType == MakeFourcc("INFO")) {
            if (!Is(layout_.list, top.span)) drop("a second INFO list");
        } else if (wave::IsPaddingChunk(id)) {
            drop("padding");
        } else {
            // Reached by unknown chunks and by lists of types other than INFO.
            top.fate = CommitFate::Kept;
        }
    }

    FileTransport& transport_;
    RiffLayout& layout_;
    ChunkWalker walker_;
    std::uint64_t formStart_ = 0;
    // Equals the RIFF header as read, except that a placeholder size is replaced by the distance
    // to the end of the file.
    MMCKINFO riffExtent_{};
    std::set<std::uint64_t> displayOffsets_;
};

}  // namespace

// The array length admits only four characters and the terminator, so "fmt" without its space
// doesn't compile.
std::uint32_t MakeFourcc(const char (&text)[5]) { return wave::platform::MakeFourcc(text[0], text[1], text[2], text[3]); }

std::string_view FateName(CommitFate fate) {
    switch (fate) {
        case CommitFate::Kept: return "kept";
        case CommitFate::Rewritten: return "rewritten";
        case CommitFate::Dropped: return "dropped";
    }
    return "dropped";
}

// Once the file opens, trouble is reported in layout.problem and not by an empty optional. It
// stays None when both format and data are found.
std::optional<RiffLayout> ScanRiff(const std::string& path) {
    FileTransport transport(path);
    if (!transport.Ok()) return std::nullopt;
    RiffLayout layout;
    layout.fileSize = transport.Size();
    if (layout.fileSize == 0) {
        layout.problem = RiffProblem::Empty;
        return layout;
    }
    Scanner(transport, layout).Scan();
    return layout;
}

// The file may have changed since the scan that made `chunk`; if it is now too short for the bytes
// wanted, the result is empty. A chunk without data gives the same empty result.
std::vector<std::byte> ReadChunkData(const std::string& path, const ChunkSpan& chunk, std::uint64_t limit) {
    FileTransport transport(path);
    std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(chunk.size, limit)));
    std::uint32_t got = 0;
    if (!transport.Ok() || (!bytes.empty() && !(wave::platform::ReadFull(transport, chunk.dataOffset, bytes, got) && got == bytes.size()))) {
        bytes.clear();
    }
    return bytes;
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
