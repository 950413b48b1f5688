#include "Wave/Internal/HeaderCommit.h"

#include <algorithm>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Internal/DataMover.h"
#include "Wave/Internal/SampleMath.h"
#include "Wave/Internal/Trace.h"

namespace wave {
namespace {

using platform::ChunkKind;
using platform::ChunkStream;
using platform::MMCKINFO;
using platform::SeekOrigin;

// The bytes of the format block that go into the `fmt ` chunk: PCM stops
// before cbSize; other formats keep 18 + cbSize bytes, but never fewer than
// the block holds of the fields the library reads (many writers store IMA
// ADPCM's samples per block behind a cbSize of 0, and dropping it would
// leave a file that can no longer seek).
std::uint32_t FmtChunkSize(const FormatBlock& format) noexcept {
    if (format.IsPcm()) return 16;
    const std::uint32_t read = std::min(format.Size(), FormatBytesRead(format.Tag()));
    return std::max(kFormatHeaderSize + format.CbSize(), read);
}

// A compressed format without a sample count gets no `fact` chunk: some
// readers take a zero count for an empty file.
bool WritesFact(const FormatBlock& format, std::uint32_t sampleCount) noexcept {
    return !format.IsPcm() && sampleCount != 0;
}

// Where every part of the committed file goes, known before the first byte
// is written, so that every size field is written once with its final value.
struct Layout {
    std::uint32_t fmtSize = 0;
    bool fact = false;
    std::uint64_t keptBeforeStart = 0;  // the kept chunks that precede the audio
    std::uint64_t headerSize = 0;       // where the audio starts
    std::uint32_t infoListSize = 0;     // the LIST chunk's size field; 0: no LIST
    std::uint64_t keptAfterStart = 0;   // the kept chunks that follow the items
    std::uint64_t end = 0;
};

Layout PlanLayout(const WaveFile& record, std::uint64_t dataLength, std::uint32_t sampleCount) noexcept {
    Layout layout;
    layout.fmtSize = FmtChunkSize(record.format);
    layout.fact = WritesFact(record.format, sampleCount);
    layout.keptBeforeStart = 12 + 8 + layout.fmtSize + (layout.fmtSize & 1) + (layout.fact ? 12 : 0);
    layout.headerSize = layout.keptBeforeStart + record.keptChunks.BeforeAudioBytes() + 8;
    std::uint64_t at = layout.headerSize + dataLength + (dataLength & 1);
    if (record.infoItems.Count() > 0) {
        // Items live in memory, so their bytes are far below 4 GiB.
        layout.infoListSize = static_cast<std::uint32_t>(4 + record.infoItems.ChunkBytes());
        at += 8 + std::uint64_t{layout.infoListSize};
    }
    layout.keptAfterStart = at + record.dispItems.ChunkBytes();
    layout.end = layout.keptAfterStart + record.keptChunks.AfterAudioBytes();
    return layout;
}

// Writes the chunks of the committed layout through a chunk stream, every
// header with its final size, so that leaving a chunk never has a size to
// correct. Every byte is checked, and the first failure stops the writing:
// going on from a stale position could land in the audio.
class HeaderWriter {
public:
    HeaderWriter(WaveFile& record, ChunkStream& stream, const Layout& layout) noexcept
        : record_(record), stream_(stream), layout_(layout) {}

    // True when every chunk reached the file, ending at layout.end.
    bool Write() noexcept {
        if (stream_.Seek(0, SeekOrigin::Set) != 0) return false;
        MMCKINFO riff{};
        riff.fccType = kWaveForm;
        riff.cksize = static_cast<std::uint32_t>(layout_.end - 8);
        if (stream_.CreateChunk(riff, ChunkKind::Riff) != platform::kChunkOk) return false;

        const FormatBlock& format = record_.format;
        if (!WriteChunk(kFmtId, format.Bytes().first(layout_.fmtSize))) return false;
        if (layout_.fact) {
            std::byte count[4];
            StoreU32(count, record_.sampleCount);
            if (!WriteChunk(kFactId, count)) return false;
        }
        if (!WriteKeptChunks(true)) return false;
        if (!WriteDataHeader()) return false;
        if (!WriteInfoList()) return false;
        bool ok = true;
        record_.dispItems.ForEach([&](ItemId, const ItemView& item) { return ok = WriteChunkItem(item); });
        if (!ok || !WriteKeptChunks(false)) return false;

        if (stream_.Seek(0, SeekOrigin::Current) != static_cast<std::int64_t>(layout_.end)) return false;
        return stream_.Ascend(riff) == platform::kChunkOk;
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

    bool WriteChunkItem(const ItemView& item) noexcept {
        return WriteChunk(item.ckid, item.data);
    }

    // The kept chunks before the audio, or those after it. A chunk whose data
    // is already where it goes is stepped over; every other one was read into
    // memory before the commit's first write.
    bool WriteKeptChunks(bool beforeAudio) noexcept {
        const KeptChunks& kept = record_.keptChunks;
        bool ok = true;
        kept.ForEachPlaced(layout_.keptBeforeStart, layout_.keptAfterStart,
                           [&](std::uint32_t index, const KeptChunks::Chunk& chunk, std::uint64_t placed) {
                               if (!ok || (index < kept.BeforeAudioCount()) != beforeAudio) return;
                               ok = WriteKeptChunk(index, chunk, placed);
                           });
        return ok;
    }

    bool WriteKeptChunk(std::uint32_t index, const KeptChunks::Chunk& chunk, std::uint64_t placed) noexcept {
        if (stream_.Seek(0, SeekOrigin::Current) != static_cast<std::int64_t>(placed - 8)) return false;
        MMCKINFO ck{};
        ck.ckid = chunk.id;
        ck.cksize = chunk.size;
        if (stream_.CreateChunk(ck, ChunkKind::Plain) != platform::kChunkOk) return false;
        if (record_.keptChunks.InMemory(index)) {
            const std::span<const std::byte> data = record_.keptChunks.Data(index);
            std::uint32_t done = 0;
            if (!data.empty() && (!stream_.Write(data, done) || done != data.size())) return false;
        } else if (chunk.location != placed || stream_.Seek(chunk.size, SeekOrigin::Current) < 0) {
            return false;
        }
        return stream_.Ascend(ck) == platform::kChunkOk;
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
        if (layout_.infoListSize == 0) return true;
        MMCKINFO list{};
        list.fccType = kInfoList;
        list.cksize = layout_.infoListSize;
        if (stream_.CreateChunk(list, ChunkKind::List) != platform::kChunkOk) return false;
        bool ok = true;
        record_.infoItems.ForEach([&](ItemId, const ItemView& item) { return ok = WriteChunkItem(item); });
        return ok && stream_.Ascend(list) == platform::kChunkOk;
    }

    WaveFile& record_;
    ChunkStream& stream_;
    const Layout& layout_;
};

// Moves the audio to where the canonical header ends. A move an earlier
// commit broke off is completed first (to the offset it was going to), so no
// byte is moved twice; when the header size has changed since, the audio then
// moves on from there.
bool MoveAudioBehindHeader(WaveFile& record, std::uint32_t headerSize) noexcept {
    FileMove& move = record.pendingMove;
    if (record.dataLength == 0) move = {};  // nothing left to keep where it is
    if (move.Started()) {
        const bool completed = ContinueMove(*record.file, move);
        record.readCache.InvalidateAll();
        if (!completed) return false;
        record.dataOffset = move.target;
        move = {};
    }
    if (headerSize != record.dataOffset) {
        move = FileMove{headerSize, record.dataOffset, record.dataLength};
        const bool completed = ContinueMove(*record.file, move);
        record.readCache.InvalidateAll();
        // A move that broke off before its first byte leaves nothing pending.
        if (!completed) return false;
        move = {};
    }
    record.dataOffset = headerSize;
    record.position = headerSize;
    return true;
}

// The `data` chunk header in front of the audio, with its final size.
bool WriteDataSize(const WaveFile& record, ChunkStream& stream) noexcept {
    if (stream.Seek(std::int64_t{record.dataOffset} - 8, SeekOrigin::Set) != std::int64_t{record.dataOffset} - 8)
        return false;
    MMCKINFO data{};
    data.ckid = kDataId;
    data.cksize = record.dataLength;
    return stream.CreateChunk(data, ChunkKind::Plain) == platform::kChunkOk;
}

// The end of what the file holds of the audio: with a move pending, the
// moved part may lie past the old end.
std::uint64_t AudioEnd(const WaveFile& record) noexcept {
    std::uint64_t end = record.DataEnd();
    if (record.MovePending()) end = std::max(end, std::uint64_t{record.pendingMove.target} + record.pendingMove.length);
    return end;
}

}  // namespace

std::uint32_t CanonicalHeaderSize(const WaveFile& record) noexcept {
    return static_cast<std::uint32_t>(PlanLayout(record, record.dataLength, record.sampleCount).headerSize);
}

std::uint64_t CommittedFileSize(const WaveFile& record, std::uint64_t dataLength, std::uint32_t sampleCount) noexcept {
    return PlanLayout(record, dataLength, sampleCount).end;
}

bool WriteWaveHeader(WaveFile& record) noexcept {
    if (!record.format.Present() || !record.file) return false;
    const Layout layout = PlanLayout(record, record.dataLength, record.sampleCount);
    if (layout.end > kMaxRiffFileSize) return false;
    platform::File& file = *record.file;

    // From the first write on, the commit may overwrite the old place of any
    // kept chunk that it moves: those are read into memory before it, so a
    // failure on the way loses none of them.
    if (!record.keptChunks.LoadMoved(file, layout.keptBeforeStart, layout.keptAfterStart)) return false;

    // A commit that grows the file first makes it long enough for real, so a
    // full disk fails it before any audio byte has moved or any header byte
    // changed.
    std::uint64_t oldSize = 0;
    if (!file.GetSize(oldSize)) return false;
    const bool grows = layout.end > oldSize;
    if (grows && !file.Reserve(layout.end)) return false;

    // A commit that fails before its chunks are all written gives the
    // reserved space back, but never cuts into the audio, neither where the
    // record has it nor the part a broken-off move has already put in place.
    const auto giveBackReservedSpace = [&] {
        if (grows) file.Truncate(std::max(oldSize, AudioEnd(record)));
        return false;
    };

    const auto headerSize = static_cast<std::uint32_t>(layout.headerSize);
    const bool moves = headerSize != record.dataOffset || record.MovePending();
    if (moves && !MoveAudioBehindHeader(record, headerSize)) return giveBackReservedSpace();

    std::uint32_t error = 0;
    Owned<ChunkStream> stream = platform::Files().OpenChunkStream(file, error);
    if (!stream) {
        TraceError("mmioOpen() error: %d", static_cast<int>(error));
        return giveBackReservedSpace();
    }
    // When the audio stays where it is, its size goes first, in one write:
    // a commit that stops after it (a crash included) leaves the audio all
    // there, or, for a reset, all gone, but never cut by a RIFF size or
    // items written for the new length.
    const bool written = (moves || WriteDataSize(record, *stream)) && HeaderWriter(record, *stream, layout).Write();
    if (const std::uint32_t closed = stream->Close(); closed != platform::kChunkOk)
        TraceError("mmioClose() error: %d", static_cast<int>(closed));
    if (!written) return giveBackReservedSpace();

    record.fileSize = static_cast<std::uint32_t>(layout.end);
    std::uint64_t currentSize = 0;
    if (!file.GetSize(currentSize)) return false;
    if (layout.end < currentSize) {
        Trace("Truncating file to: %d bytes", static_cast<int>(record.fileSize));
        if (!file.Truncate(layout.end)) return false;
    } else {
        Trace("New file size: %d bytes", static_cast<int>(record.fileSize));
    }
    // Once a commit reports success, the audio and its header are on disk,
    // and so is every kept chunk at its new place.
    if (!file.Sync()) return false;
    record.keptChunks.SettleInFile(layout.keptBeforeStart, layout.keptAfterStart);
    return true;
}

}  // namespace wave
