// Writing audio straight into the file, and committing the header.
#include <algorithm>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/HeaderCommit.h"
#include "Wave/Internal/SampleMath.h"
#include "Wave/Wave.h"

using namespace wave;

namespace {

// The sample count after a write: the caller's duration adds samples, the
// overwritten blocks take theirs away. Kept within 32 bits rather than
// wrapped, so a long write or an overwrite of uncounted audio cannot turn
// the count into nonsense.
std::uint32_t UpdatedSampleCount(const WaveFile& record, std::uint32_t durationMs, std::uint32_t overlap) noexcept {
    const std::uint64_t added = std::uint64_t{record.format.SamplesPerSec()} * durationMs / 1000;
    const std::uint64_t removed = BytesToSamples(record, overlap);
    const std::uint64_t total = std::uint64_t{record.sampleCount} + added;
    if (total <= removed) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total - removed, 0xFFFFFFFF));
}

}  // namespace

extern "C" uint32_t WAVEAPI WaveWriteData(uint32_t wave, const void* data, uint32_t* length, uint32_t durationMs) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->Writable() || !record->format.Present() || length == nullptr) return 0;
    const FormatBlock& format = record->format;
    if (!format.IsPcm() && durationMs == 0) return 0;
    if (!record->file) return 0;
    // Half-moved audio has no one place to write to until a commit completes the move.
    if (record->MovePending()) return 0;

    if (const std::uint32_t blockAlign = format.BlockAlign(); blockAlign != 0) *length = WholeBlocks(*length, blockAlign);
    const std::uint32_t count = *length;
    if (count > 0 && data == nullptr) return 0;

    // Audio bytes at and after the position are overwritten, the rest extends
    // the audio. Nothing may carry the file past what 32-bit sizes describe.
    const std::uint64_t end = record->DataEnd();
    const std::uint64_t writeEnd = std::uint64_t{record->position} + count;
    const std::uint64_t tail = end > record->position ? end - record->position : 0;
    const std::uint64_t newLength = record->dataLength + (count > tail ? count - tail : 0);
    // The count the write leaves decides whether the header grows a `fact`.
    const std::uint32_t overlap = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, tail));
    const std::uint32_t sampleCount =
        format.IsPcm() ? record->sampleCount : UpdatedSampleCount(*record, durationMs, overlap);
    if (writeEnd > kMaxRiffFileSize || CommittedFileSize(*record, newLength, sampleCount) > kMaxRiffFileSize) return 0;

    if (count > 0) {
        // Audio that grows over other programs' chunks behind it takes their
        // place only once they are safe in memory for the next commit.
        if (!record->keptChunks.LoadOverlapping(*record->file, record->position, writeEnd)) return 0;
        record->readCache.Invalidate(record->position, count);
        std::uint32_t written = 0;
        // Only a write that reached the file completely counts.
        if (!platform::WriteFull(*record->file, record->position, {static_cast<const std::byte*>(data), count},
                                 written))
            return 0;
    }

    record->sampleCount = sampleCount;
    record->dataLength = static_cast<std::uint32_t>(newLength);
    record->position = static_cast<std::uint32_t>(writeEnd);
    return 1;
}

extern "C" uint32_t WAVEAPI WaveFlush(uint32_t wave) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->Writable()) return 0;
    return WriteWaveHeader(*record) ? 1 : 0;
}

extern "C" uint32_t WAVEAPI WaveReset(uint32_t wave) {
    WaveFile* record = GetHandleData(wave);
    // A handle that cannot commit (read-only, no format, or no open file
    // after a failed save under a new name) must not forget audio that is
    // still in its file.
    if (record == nullptr || !record->Writable() || !record->format.Present() || !record->file) return 0;
    record->position = record->dataOffset;
    record->dataLength = 0;
    return WriteWaveHeader(*record) ? 1 : 0;
}
