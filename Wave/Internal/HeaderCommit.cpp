#include "Wave/Internal/HeaderCommit.h"

#include <algorithm>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Internal/DataMover.h"
#include "Wave/Internal/Trace.h"

namespace wave {
namespace {

using platform::ChunkKind;
using platform::ChunkStream;
using platform::MMCKINFO;
using platform::SeekOrigin;

// The bytes of the format block that go into the `fmt ` chunk: PCM stops
// before cbSize.
std::uint32_t FmtChunkSize(const FormatBlock& format) noexcept {
    return format.IsPcm() ? 16 : kFormatHeaderSize + format.CbSize();
}

// A compressed format without a sample count gets no `fact` chunk: some
// readers take a zero count for an empty file.
bool WritesFact(const FormatBlock& format, std::uint32_t sampleCount) noexcept {
    return !format.IsPcm() && sampleCount != 0;
}

std::uint32_t HeaderSize(const FormatBlock& format, std::uint32_t sampleCount) noexcept {
    const std::uint32_t fmtSize = FmtChunkSize(format);
    return 12 + 8 + fmtSize + (fmtSize & 1) + (WritesFact(format, sampleCount) ? 12 : 0) + 8;
}

// Writes the chunks of the canonical layout through a chunk stream. Every
// byte is checked, and the first failure stops the writing: going on from a
// stale position could land in the audio.
class HeaderWriter {
public:
    HeaderWriter(WaveFile& record, ChunkStream& stream) noexcept : record_(record), stream_(stream) {}

    // True when the header, items and sizes all reached the file; newEnd is
    // then the end of the last chunk.
    bool Write(std::uint64_t& newEnd) noexcept {
        if (stream_.Seek(0, SeekOrigin::Set) != 0) return false;
        MMCKINFO riff{};
        riff.fccType = kWaveForm;
        riff.cksize = record_.dataOffset + record_.dataLength - 8;
        if (stream_.CreateChunk(riff, ChunkKind::Riff) != platform::kChunkOk) return false;

        const FormatBlock& format = record_.format;
        if (!WriteChunk(kFmtId, format.Bytes().first(FmtChunkSize(format)))) return false;
        if (WritesFact(format, record_.sampleCount)) {
            std::byte count[4];
            StoreU32(count, record_.sampleCount);
            if (!WriteChunk(kFactId, count)) return false;
        }
        if (!WriteDataHeader()) return false;
        if (!WriteInfoList()) return false;
        bool ok = true;
        record_.dispItems.ForEach([&](ItemId, const ChunkItem& item) { return ok = WriteChunkItem(item); });
        if (!ok) return false;

        if (stream_.Ascend(riff) != platform::kChunkOk) return false;
        const std::int64_t end = stream_.Seek(0, SeekOrigin::Current);
        if (end < 0) return false;
        newEnd = static_cast<std::uint64_t>(end);
        return true;
    }

private:
    bool WriteChunk(FOURCC id, std::span<const std::byte> body) noexcept {
        MMCKINFO ck{};
        ck.ckid = id;
        ck.cksize = static_cast<std::uint32_t>(body.size());
        if (stream_.CreateChunk(ck, ChunkKind::Plain) != platform::kChunkOk) return false;
        std::uint32_t done = 0;
        if (!body.empty() && (!stream_.Write(body, done) || done != body.size())) return false;
        return stream_.Ascend(ck) == platform::kChunkOk;
    }

    bool WriteChunkItem(const ChunkItem& item) noexcept {
        return WriteChunk(item.ckid, item.data.span().first(item.size));
    }

    // The data header goes exactly in front of the audio, which is stepped
    // over, not rewritten; leaving the chunk writes the pad byte.
    bool WriteDataHeader() noexcept {
        if (stream_.Seek(0, SeekOrigin::Current) != std::int64_t{record_.dataOffset} - 8) return false;
        MMCKINFO data{};
        data.ckid = kDataId;
        data.cksize = record_.dataLength;
        if (stream_.CreateChunk(data, ChunkKind::Plain) != platform::kChunkOk) return false;
        if (stream_.Seek(record_.dataLength, SeekOrigin::Current) < 0) return false;
        return stream_.Ascend(data) == platform::kChunkOk;
    }

    bool WriteInfoList() noexcept {
        if (record_.infoItems.Count() == 0) return true;
        MMCKINFO list{};
        list.fccType = kInfoList;
        list.cksize = 4;
        if (stream_.CreateChunk(list, ChunkKind::List) != platform::kChunkOk) return false;
        bool ok = true;
        record_.infoItems.ForEach([&](ItemId, const ChunkItem& item) { return ok = WriteChunkItem(item); });
        return ok && stream_.Ascend(list) == platform::kChunkOk;
    }

    WaveFile& record_;
    ChunkStream& stream_;
};

// Moves the audio to where the canonical header ends.
bool MoveAudioBehindHeader(WaveFile& record, std::uint32_t headerSize) noexcept {
    const bool moved = MoveFileData(*record.file, headerSize, record.dataOffset, record.dataLength);
    record.readCache.InvalidateAll();
    if (!moved) return false;
    record.dataOffset = headerSize;
    record.position = headerSize;
    return true;
}

}  // namespace

std::uint32_t CanonicalHeaderSize(const WaveFile& record) noexcept {
    return HeaderSize(record.format, record.sampleCount);
}

std::uint64_t CommittedFileSize(const WaveFile& record, std::uint64_t dataLength, std::uint32_t sampleCount) noexcept {
    std::uint64_t size = HeaderSize(record.format, sampleCount) + dataLength + (dataLength & 1);
    if (record.infoItems.Count() > 0) size += 12 + record.infoItems.ChunkBytes();
    return size + record.dispItems.ChunkBytes();
}

bool WriteWaveHeader(WaveFile& record) noexcept {
    if (!record.format.Present() || !record.file) return false;
    const std::uint64_t committedSize = CommittedFileSize(record, record.dataLength, record.sampleCount);
    if (committedSize > kMaxRiffFileSize) return false;

    // A commit that grows the file first makes it long enough for real, so a
    // full disk fails it before any audio byte has moved or any header byte
    // changed.
    platform::File& file = *record.file;
    std::uint64_t oldSize = 0;
    if (!file.GetSize(oldSize)) return false;
    const bool grows = committedSize > oldSize;
    if (grows && !file.Reserve(committedSize)) return false;

    // A commit that fails before its chunks are all written gives the
    // reserved space back, but never cuts into the audio where the record
    // now has it. A piece of a failed move that went past the old end is
    // not audio the record knows: the next commit moves it again from its
    // old place.
    const auto giveBackReservedSpace = [&] {
        if (grows) file.Truncate(std::max(oldSize, record.DataEnd()));
        return false;
    };

    const std::uint32_t headerSize = CanonicalHeaderSize(record);
    if (headerSize != record.dataOffset && !MoveAudioBehindHeader(record, headerSize)) return giveBackReservedSpace();
    record.fileSize = record.dataOffset + record.dataLength;
    record.readCache.InvalidateAll();

    std::uint32_t error = 0;
    Owned<ChunkStream> stream = platform::Files().OpenChunkStream(file, error);
    if (!stream) {
        TraceError("mmioOpen() error: %d", error);
        return giveBackReservedSpace();
    }
    std::uint64_t newEnd = 0;
    const bool written = HeaderWriter(record, *stream).Write(newEnd);
    if (const std::uint32_t closed = stream->Close(); closed != platform::kChunkOk)
        TraceError("mmioClose() error: %d", closed);
    if (!written) return giveBackReservedSpace();

    record.fileSize = static_cast<std::uint32_t>(newEnd);
    std::uint64_t currentSize = 0;
    if (!file.GetSize(currentSize)) return false;
    if (newEnd < currentSize) {
        Trace("Truncating file to: %d bytes", record.fileSize);
        if (!file.Truncate(newEnd)) return false;
    } else {
        Trace("New file size: %d bytes", record.fileSize);
    }
    // Once a commit reports success, the audio and its header are on disk.
    return file.Sync();
}

}  // namespace wave
