// Format and totals: work on the record only, never on the file.
#include <algorithm>
#include <cstring>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Wave.h"

using namespace wave;

extern "C" uint32_t WAVEAPI WaveSetFormat(uint32_t wave, const WAVEFORMATEX* format) {
    if (format == nullptr) return 0;
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(format);
    // The new block first: without memory the old format stays.
    Bytes block = Bytes::CopyOf({bytes, FormatSize(bytes)});
    if (!block) return 0;
    record->format.Replace(std::move(block));
    return 1;
}

extern "C" uint32_t WAVEAPI WaveGetFormat(uint32_t wave, void* buffer, uint32_t bufferSize) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present()) return 0;
    const std::uint32_t count = std::min(bufferSize, record->format.FormatSize());
    if (count == 0) return 1;
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, record->format.Bytes().data(), count);
    return 1;
}

extern "C" uint32_t WAVEAPI WaveGetDataLength(uint32_t wave, uint32_t* length) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present() || length == nullptr) return 0;
    *length = record->dataLength;
    return 1;
}

extern "C" uint32_t WAVEAPI WaveGetSampleCount(uint32_t wave, uint32_t* count) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || !record->format.Present() || count == nullptr) return 0;
    const FormatBlock& format = record->format;
    // PCM counts what the audio holds; other formats keep the `fact` count.
    if (format.IsPcm() && format.BlockAlign() > 0)
        *count = record->dataLength / format.BlockAlign();
    else
        *count = record->sampleCount;
    return 1;
}
