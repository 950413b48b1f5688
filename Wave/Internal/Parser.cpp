#include "Wave/Internal/Parser.h"

#include <algorithm>
#include <cstring>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Internal/DisplayTypes.h"
#include "Wave/Internal/SampleMath.h"
#include "Wave/Internal/Trace.h"

namespace wave {
namespace {

using platform::ChunkSearch;
using platform::ChunkStream;
using platform::MMCKINFO;
using platform::SeekOrigin;

const char* TracedDisplayTypeName(std::uint32_t type) noexcept {
    const char* name = DisplayTypeName(type);
    return name != nullptr ? name : "Unknown!";
}

// Parses one RIFF/WAVE form. Sizes that run past the end of the file are
// taken as ending there: streaming writers leave placeholders, cut-off
// recordings leave sizes that are too large, and trusting either would give
// a wrong length and make a later commit pad the file with zeros.
class FormParser {
public:
    FormParser(WaveFile& record, ChunkStream& stream, const MMCKINFO& riff, std::int64_t riffDataStart) noexcept
        : record_(record), stream_(stream), riff_(riff), riffDataStart_(riffDataStart) {}

    bool Parse() noexcept {
        if (!ReadFormat()) return false;
        if (!record_.format.IsPcm() && !ReadSampleCount()) return false;
        if (!ReadDataChunk()) return false;
        return ReadInfoItems() && ReadDisplayItems() && ReadKeptChunks();
    }

private:
    // What the file holds of a chunk's data.
    std::uint32_t BytesInFile(const MMCKINFO& ck) const noexcept {
        const std::uint64_t available =
            record_.fileSize > ck.dwDataOffset ? std::uint64_t{record_.fileSize} - ck.dwDataOffset : 0;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(ck.cksize, available));
    }

    // Every search starts here, so no step needs to leave the position anywhere.
    void Rewind() noexcept { stream_.Seek(riffDataStart_, SeekOrigin::Set); }

    // Reads `size` bytes of the chunk's data (fewer where the file ends; the
    // buffer stays zero there). False on a read error.
    bool ReadChunkData(const MMCKINFO& ck, std::span<std::byte> buffer) noexcept {
        if (buffer.empty()) return true;
        if (stream_.Seek(ck.dwDataOffset, SeekOrigin::Set) < 0) return false;
        std::uint32_t done = 0;
        return stream_.Read(buffer, done);
    }

    // Finds a chunk by id from the start of the form, without a parent, so
    // the search runs on past the RIFF chunk's end.
    std::uint32_t FindFromFormStart(MMCKINFO& ck, FOURCC id) noexcept {
        Rewind();
        ck = MMCKINFO{};
        ck.ckid = id;
        return stream_.Descend(ck, nullptr, ChunkSearch::FindChunk);
    }

    bool ReadFormat() noexcept {
        MMCKINFO ck;
        if (const std::uint32_t error = FindFromFormStart(ck, kFmtId); error != platform::kChunkOk) {
            TraceError("Error(%d): Could not locate 'fmt ' chunk.", static_cast<int>(error));
            return false;
        }
        record_.format.Clear();
        // The block holds what the file holds of the chunk, but always the
        // 18-byte header and all the extra bytes cbSize promises.
        const std::uint32_t inFile = BytesInFile(ck);
        Bytes block = Bytes::Allocate(std::max(inFile, kFormatHeaderSize));
        if (!block || !ReadChunkData(ck, block.span().first(inFile))) return false;
        if (const std::uint32_t needed = FormatSize(block.data()); needed > block.size()) {
            Bytes larger = Bytes::Allocate(needed);
            if (!larger) return false;
            std::memcpy(larger.data(), block.data(), block.size());
            block = std::move(larger);
        }
        record_.format.Replace(std::move(block));
        TraceFormat();
        return true;
    }

    void TraceFormat() const noexcept {
        const FormatBlock& format = record_.format;
        Trace("Format Tag.......: 0x%4.4X", format.Tag());
        Trace("Sample Rate......: %d", static_cast<int>(format.SamplesPerSec()));
        Trace("Bits.............: %d", static_cast<int>(format.BitsPerSample()));
        Trace("Channels.........: %d", static_cast<int>(format.Channels()));
        Trace("Block Align......: %d", static_cast<int>(format.BlockAlign()));
        Trace("AveBytes/Second..: %d", static_cast<int>(format.AvgBytesPerSec()));
        Trace("Extra Data.......: %d", static_cast<int>(format.CbSize()));
        if (const std::uint32_t samplesPerBlock = GetSamplesPerBlock(record_); samplesPerBlock == SPB_UNKNOWN)
            Trace("SamplesPerBlock..: Unknown");
        else
            Trace("SamplesPerBlock..: %d", static_cast<int>(samplesPerBlock));
    }

    // A missing `fact` chunk is not a failure; a read error is.
    bool ReadSampleCount() noexcept {
        MMCKINFO ck;
        const std::uint32_t error = FindFromFormStart(ck, kFactId);
        if (error != platform::kChunkOk) {
            TraceError("Error(%d): Could not locate 'fact' chunk.", static_cast<int>(error));
            return error != platform::kChunkCannotRead;
        }
        std::byte count[4] = {};
        const bool read = ReadChunkData(ck, std::span(count).first(std::min<std::uint32_t>(BytesInFile(ck), 4)));
        if (read) {
            record_.sampleCount = LoadU32(count);
            Trace("Number of samples: %d", static_cast<int>(record_.sampleCount));
        }
        return read;
    }

    bool ReadDataChunk() noexcept {
        MMCKINFO ck;
        if (const std::uint32_t error = FindFromFormStart(ck, kDataId); error != platform::kChunkOk) {
            TraceError("Error(%d): Could not locate 'data' chunk.", static_cast<int>(error));
            return false;
        }
        Trace("Audio Data Size..: %d", static_cast<int>(ck.cksize));
        record_.dataOffset = ck.dwDataOffset;
        record_.dataLength = BytesInFile(ck);
        record_.position = record_.dataOffset;
        return true;
    }

    // Loads one chunk's data into a new item. An item that cannot be kept
    // fails the open: skipping it would drop it from the file at the next
    // commit.
    bool LoadItem(const MMCKINFO& ck, ChunkItem& item) noexcept {
        const std::uint32_t size = BytesInFile(ck);
        item.data = Bytes::Allocate(size);
        if (!item.data || !ReadChunkData(ck, item.data.span())) return false;
        item.ckid = ck.ckid;
        item.size = size;
        return true;
    }

    // Loads every chunk the search finds, each search going on where the
    // previous chunk ended, until none is left; `describe` completes and
    // traces each item. False on a read error or an item that cannot be kept.
    template <class Describe>
    bool LoadItems(FOURCC id, const MMCKINFO* parent, ChunkSearch search, ChunkList& list,
                   Describe&& describe) noexcept {
        for (;;) {
            MMCKINFO ck{};
            ck.ckid = id;
            const std::uint32_t found = stream_.Descend(ck, parent, search);
            if (found != platform::kChunkOk) return found != platform::kChunkCannotRead;
            ChunkItem item;
            if (!LoadItem(ck, item)) return false;
            describe(item);
            if (list.Add(std::move(item)) == kNoItem) return false;
            stream_.Ascend(ck);
        }
    }

    // The RIFF chunk as far as the file holds it. A RIFF size too small even
    // for the form type is a placeholder (left by a recorder that never
    // finished): that RIFF chunk runs to the end of the file, or the next
    // commit would drop its items and chunks.
    MMCKINFO RiffExtent() const noexcept {
        MMCKINFO riff = riff_;
        if (riff.cksize < 4) riff.cksize = record_.fileSize - riff.dwDataOffset;
        return riff;
    }

    // The sub-chunks of the first INFO list inside the RIFF chunk. Lists of
    // other types (cue labels in `adtl`, ...) are other programs' chunks.
    bool ReadInfoItems() noexcept {
        Rewind();
        const MMCKINFO riff = RiffExtent();
        MMCKINFO list{};
        list.fccType = kInfoList;
        if (const std::uint32_t found = stream_.Descend(list, &riff, ChunkSearch::FindList);
            found != platform::kChunkOk)
            return found != platform::kChunkCannotRead;
        return LoadItems(0, &list, ChunkSearch::Next, record_.infoItems, TraceInfoItem);
    }

    static void TraceInfoItem(const ChunkItem& item) noexcept {
        if constexpr (WAVE_TRACE) {
            char text[256];
            const std::size_t length = std::min<std::size_t>(item.size, sizeof text - 1);
            std::memcpy(text, item.data.data(), length);
            text[length] = '\0';
            Trace("Found Info Chunk Id:'%c%c%c%c' - Size: %d - Data: '%s'", IdChar(item.ckid, 0),
                  IdChar(item.ckid, 1), IdChar(item.ckid, 2), IdChar(item.ckid, 3), static_cast<int>(item.size),
                  text);
        }
    }

    // Every DISP chunk, inside the RIFF chunk or after it.
    bool ReadDisplayItems() noexcept {
        Rewind();
        return LoadItems(kDispId, nullptr, ChunkSearch::FindChunk, record_.dispItems, [](ChunkItem& item) {
            const std::uint32_t type = item.size >= 4 ? LoadU32(item.data.data()) : 0;
            Trace("Found DISP Chunk - Size: %d - Type: %s", static_cast<int>(item.size), TracedDisplayTypeName(type));
        });
    }

    // Whether a commit writes the chunk back as it is. The chunks the record
    // holds in its own terms (the format, count, audio, info and display
    // items) are rewritten from it; a second `fmt `, `fact`, `data` or INFO
    // list would contradict what the record holds, and padding chunks are
    // there to be overwritten.
    static bool Kept(const MMCKINFO& ck) noexcept {
        if (IsPaddingChunk(ck.ckid)) return false;
        switch (ck.ckid) {
            case kFmtId:
            case kFactId:
            case kDataId:
            case kDispId:
                return false;
            case platform::kListId:
                return ck.fccType != kInfoList;
            default:
                return true;
        }
    }

    // Every other program's chunk inside the RIFF chunk, as records only: the
    // first walk counts them so that the records take one exact allocation,
    // the second fills them in.
    bool ReadKeptChunks() noexcept {
        std::uint32_t count = 0;
        if (!WalkKeptChunks([&](const MMCKINFO&) { ++count; })) return false;
        if (count == 0) return true;
        if (!record_.keptChunks.Prepare(count)) return false;
        std::uint32_t added = 0;
        const bool walked = WalkKeptChunks([&](const MMCKINFO& ck) {
            if (added == count) return;
            record_.keptChunks.Add(ck.ckid, BytesInFile(ck), ck.dwDataOffset, ck.dwDataOffset < record_.dataOffset);
            ++added;
        });
        return walked && added == count;
    }

    template <class Visit>
    bool WalkKeptChunks(Visit&& visit) noexcept {
        Rewind();
        const MMCKINFO riff = RiffExtent();
        for (;;) {
            MMCKINFO ck{};
            const std::uint32_t found = stream_.Descend(ck, &riff, ChunkSearch::Next);
            if (found != platform::kChunkOk) return found != platform::kChunkCannotRead;
            if (Kept(ck)) visit(ck);
            // Stepped over by hand: a size that runs far past the end of the
            // file must end the walk, not leave the position inside the chunk.
            const std::uint64_t next = std::uint64_t{ck.dwDataOffset} + ck.cksize + (ck.cksize & 1u);
            if (next >= std::uint64_t{riff.dwDataOffset} + riff.cksize || next >= record_.fileSize ||
                stream_.Seek(static_cast<std::int64_t>(next), SeekOrigin::Set) < 0)
                return true;
        }
    }

    WaveFile& record_;
    ChunkStream& stream_;
    const MMCKINFO& riff_;
    const std::int64_t riffDataStart_;
};

}  // namespace

bool ReadWaveHeader(WaveFile& record) noexcept {
    std::uint32_t error = 0;
    Owned<ChunkStream> stream = platform::Files().OpenChunkStream(*record.file, error);
    if (!stream) {
        TraceError("mmioOpen() error: %d", static_cast<int>(error));
        return false;
    }

    bool parsed = false;
    MMCKINFO riff{};
    if (const std::uint32_t found = stream->Descend(riff, nullptr, ChunkSearch::FindRiff); found != platform::kChunkOk) {
        TraceError("Error(%d): Could not locate 'RIFF' chunk.", static_cast<int>(found));
    } else {
        const std::int64_t riffDataStart = stream->Seek(0, SeekOrigin::Current);
        Trace("RIFF Data Size...: %d bytes", static_cast<int>(riff.cksize));
        if (riff.fccType != kWaveForm) {
            TraceError("Error: This RIFF is not a WAVE file.");
        } else if (riffDataStart >= 0) {
            parsed = FormParser(record, *stream, riff, riffDataStart).Parse();
        }
        stream->Ascend(riff);
    }

    Trace("\n");
    if (const std::uint32_t closed = stream->Close(); closed != platform::kChunkOk)
        TraceError("mmioClose() error: %d", static_cast<int>(closed));
    return parsed;
}

}  // namespace wave
