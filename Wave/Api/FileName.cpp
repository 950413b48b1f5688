// The file's name, and saving the file under a new one.
#include <cstring>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/Trace.h"
#include "Wave/Wave.h"

using namespace wave;

namespace {

bool Reopen(WaveFile& record) noexcept {
    std::uint32_t error = 0;
    record.file = platform::Files().Open(record.fileName.data(), platform::Access::ReadWrite, error);
    return static_cast<bool>(record.file);
}

}  // namespace

extern "C" uint32_t WAVEAPI WaveGetFilename(uint32_t wave, char* buffer, uint32_t bufferSize) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr) return 0;
    if (bufferSize == 0) return 1;
    if (buffer == nullptr) return 0;
    // Cut short but always terminated; the rest of the buffer is zero.
    const std::size_t nameLength = strnlen(record->fileName.data(), kMaxFileName);
    const std::size_t copied = nameLength < bufferSize ? nameLength : bufferSize;
    std::memcpy(buffer, record->fileName.data(), copied);
    std::memset(buffer + copied, 0, bufferSize - copied);
    buffer[bufferSize - 1] = '\0';
    return 1;
}

extern "C" uint32_t WAVEAPI WaveSetFilename(uint32_t wave, const char* newName) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || newName == nullptr || newName[0] == '\0' || !record->Writable()) return 0;
    const std::size_t nameLength = strnlen(newName, kMaxFileName);
    if (nameLength >= kMaxFileName) return 0;

    // The file's own name: nothing to copy (but a handle that lost its file
    // gets it back).
    if (platform::Files().SameFile(record->fileName.data(), newName)) return record->file || Reopen(*record) ? 1 : 0;

    Trace("New WAVE File Name...: %s", newName);
    record->file.reset();
    record->readCache.InvalidateAll();

    std::uint32_t error = 0;
    const bool copied = platform::Files().Copy(record->fileName.data(), newName, error);
    if (copied) {
        record->fileName.fill('\0');
        std::memcpy(record->fileName.data(), newName, nameLength);
    }
    if (!Reopen(*record)) return 0;
    return copied ? 1 : 0;
}
