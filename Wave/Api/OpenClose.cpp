// WaveOpen and WaveClose: where every use of a file begins and ends.
#include <cstring>

#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/HeaderCommit.h"
#include "Wave/Internal/Parser.h"
#include "Wave/Internal/Trace.h"
#include "Wave/Wave.h"

using namespace wave;

extern "C" uint32_t WAVEAPI WaveOpen(const char* fileName, uint32_t mode) {
    if (fileName == nullptr) return 0;
    const std::size_t nameLength = strnlen(fileName, kMaxFileName);
    if (nameLength >= kMaxFileName) return 0;

    const std::uint32_t handle = AllocHandle(WAVE_HANDLE_TAG);
    if (handle == 0) return 0;
    WaveFile& record = *GetHandleData(handle);
    std::memcpy(record.fileName.data(), fileName, nameLength);
    Trace("WAVE File Name...: %s", fileName);

    // Read wins when both bits are set; neither bit is no mode at all.
    platform::Access access = platform::Access::Read;
    if ((mode & WAVE_OPEN_READ) != 0) {
        record.flags = 0;
    } else if ((mode & WAVE_OPEN_READWRITE) != 0) {
        record.flags = WF_WRITABLE;
        access = platform::Access::ReadWrite;
    } else {
        FreeHandle(handle);
        return 0;
    }

    std::uint32_t error = 0;
    record.file = platform::Files().Open(fileName, access, error);
    if (!record.file) {
        Trace("CreateFile() Error: %d", static_cast<int>(error));
        FreeHandle(handle);
        return 0;
    }

    // Offsets are 32-bit: a file of 4 GiB or more cannot be described.
    std::uint64_t size = 0;
    if (!record.file->GetSize(size) || size > kMaxRiffFileSize) {
        FreeHandle(handle);
        return 0;
    }
    record.fileSize = static_cast<std::uint32_t>(size);
    Trace("WAVE File Size...: %d", static_cast<int>(record.fileSize));

    if (record.fileSize > 0 && !ReadWaveHeader(record)) {
        FreeHandle(handle);
        return 0;
    }
    return handle;
}

extern "C" uint32_t WAVEAPI WaveClose(uint32_t wave) {
    // The record owns its file, format and items; releasing it releases them.
    return FreeHandle(wave) ? 1 : 0;
}
