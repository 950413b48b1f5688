// Reading whole blocks and positioning by sample number.
#include <algorithm>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/SampleMath.h"
#include "Wave/Wave.h"

using namespace wave;

extern "C" uint32_t WAVEAPI WaveReadData(uint32_t wave, void* buffer, uint32_t* length) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present() || length == nullptr) return 0;
    const std::uint32_t blockAlign = record->format.BlockAlign();
    if (blockAlign == 0) return 0;

    // Whole blocks only; the last read of the audio may return a partial one.
    const std::uint64_t end = record->DataEnd();
    // A position at or past the end gives 0 here instead of an unsigned wrap-around. With 4-byte
    // blocks, a request for 12 bytes and 6 left, the count becomes 6.
    const std::uint64_t available = end > record->position ? end - record->position : 0;
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(WholeBlocks(*length, blockAlign), available));
    *length = count;
    // length already holds the planned count, so a call that fails from here on leaves that number
    // there, not the bytes read.
    if (count == 0 || buffer == nullptr || !record->file) return 0;
    // Half-moved audio has no one place to read from until a commit completes the move.
    if (record->MovePending()) return 0;

    std::uint32_t done = 0;
    if (!record->readCache.Read(*record->file, record->position, {static_cast<std::byte*>(buffer), count}, done))
        return 0;
    *length = done;
    // Moves by what was really read, so after a short read the next call goes on right behind it.
    record->position += done;
    return 1;
}

extern "C" uint32_t WAVEAPI WaveCanSetPosition(uint32_t wave) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present()) return 0;
    // Answers 0 when the samples per block are unknown, although WaveSetPosition can still take
    // such a file to either end.
    return GetSamplesPerBlock(*record) != SPB_UNKNOWN ? 1 : 0;
}

extern "C" uint32_t WAVEAPI WaveSetPosition(uint32_t wave, uint32_t* sample) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present() || sample == nullptr) return 0;

    if (GetSamplesPerBlock(*record) == SPB_UNKNOWN) {
        // Without a block structure only the two ends can be reached.
        if (*sample == 0) {
            record->position = record->dataOffset;
            return 1;
        }
        // Zero was tested first, so it means the start even when sampleCount is 0.
        if (*sample == 0xFFFFFFFF || *sample >= record->sampleCount) {
            record->position = static_cast<std::uint32_t>(record->DataEnd());
            *sample = record->sampleCount;
            return 1;
        }
        return 0;
    }

    // Clamped to the audio, so a sample number past the end lands on the end. The caller gets back
    // the sample that belongs to the bytes actually used, which can differ from the one asked for.
    const std::uint32_t bytes = std::min(SamplesToBytes(*record, *sample), record->dataLength);
    record->position = record->dataOffset + bytes;
    *sample = BytesToSamples(*record, bytes);
    return 1;
}

extern "C" uint32_t WAVEAPI WaveGetPosition(uint32_t wave, uint32_t* sample) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present() || sample == nullptr) return 0;
    if (GetSamplesPerBlock(*record) == SPB_UNKNOWN) return 0;
    *sample = BytesToSamples(*record, record->position - record->dataOffset);
    return 1;
}
