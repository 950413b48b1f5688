// The file's name, and saving the file under a new one.
#include <cstring>
#include <utility>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/Trace.h"
#include "Wave/Wave.h"

using namespace wave;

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
    if (nameLength >= kMaxFileName || !record->file) return 0;
    // A half-moved file is completed by a commit of this file first: a copy
    // taken now would leave the file itself half-moved for good.
    if (record->MovePending()) return 0;

    // The name of the open file itself, however spelled: nothing to copy.
    if (platform::Files().SameFile(*record->file, newName)) return 1;

    Trace("New WAVE File Name...: %s", newName);
    // The copy comes from the open file, which the handle holds all along;
    // it is the file the handle goes on with. A failed save leaves the handle
    // with its old file as it was.
    std::uint32_t error = 0;
    Owned<platform::File> copy = platform::Files().SaveAs(*record->file, newName, error);
    if (!copy) return 0;
    record->file = std::move(copy);
    record->readCache.InvalidateAll();
    record->fileName.fill('\0');
    std::memcpy(record->fileName.data(), newName, nameLength);
    return 1;
}
