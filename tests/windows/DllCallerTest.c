/*
 * A Windows caller of wave.dll as an application written in C would be one:
 * it loads the DLL by name, finds every function by the name it has in that
 * process's DLL (the decorated __stdcall name in 32-bit processes, the plain
 * name in 64-bit ones), records a file, commits it, reopens it and reads it
 * back, then saves it under a new name and empties the copy. A wrong calling
 * convention or a missing export makes it fail (or crash) here.
 *
 * Exit status 0 when every check held; each failed check prints a line.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "CCheck.h"
#include "Wave/Wave.h"

typedef uint32_t(WINAPI *OpenFn)(const char *, uint32_t);
typedef uint32_t(WINAPI *HandleFn)(uint32_t);
typedef uint32_t(WINAPI *SetFormatFn)(uint32_t, const WAVEFORMATEX *);
typedef uint32_t(WINAPI *GetFormatFn)(uint32_t, void *, uint32_t);
typedef uint32_t(WINAPI *GetValueFn)(uint32_t, uint32_t *);
typedef uint32_t(WINAPI *ReadDataFn)(uint32_t, void *, uint32_t *);
typedef uint32_t(WINAPI *WriteDataFn)(uint32_t, const void *, uint32_t *, uint32_t);
typedef uint32_t(WINAPI *SetListChunkFn)(uint32_t, const char *, const void *, uint32_t);
typedef uint32_t(WINAPI *GetListChunkSizeFn)(uint32_t, const char *);
typedef uint32_t(WINAPI *GetListChunkFn)(uint32_t, const char *, void *, uint32_t *);
typedef uint32_t(WINAPI *SetFilenameFn)(uint32_t, const char *);
typedef uint32_t(WINAPI *GetFilenameFn)(uint32_t, char *, uint32_t);

static struct {
    OpenFn Open;
    HandleFn Close;
    SetFormatFn SetFormat;
    GetFormatFn GetFormat;
    GetValueFn GetDataLength;
    GetValueFn GetSampleCount;
    ReadDataFn ReadData;
    HandleFn CanSetPosition;
    GetValueFn SetPosition;
    GetValueFn GetPosition;
    WriteDataFn WriteData;
    HandleFn Flush;
    HandleFn Reset;
    SetListChunkFn SetListChunk;
    GetListChunkSizeFn GetListChunkSize;
    GetListChunkFn GetListChunk;
    SetFilenameFn SetFilename;
    GetFilenameFn GetFilename;
} wave;

/* GetProcAddress's own type differs between 32-bit and 64-bit Windows; the
 * generic function pointer converts to every typed one without a warning. */
typedef void (*AnyFunction)(void);

static AnyFunction Resolve(HMODULE module, const char *name) {
    FARPROC function = GetProcAddress(module, name);
    if (function == NULL) {
        printf("export %s is missing\n", name);
        ++failures;
    }
    return (AnyFunction)function;
}

/* The export name of a function: 32-bit DLLs decorate __stdcall names with
 * a leading underscore and the bytes of their arguments; x64 has a single
 * calling convention and decorates nothing. */
#ifdef _WIN64
#define EXPORT_NAME(name, argumentBytes) #name
#else
#define EXPORT_NAME(name, argumentBytes) "_" #name "@" #argumentBytes
#endif

static int ResolveAll(HMODULE module) {
    const int before = failures;
    wave.Open = (OpenFn)Resolve(module, EXPORT_NAME(WaveOpen, 8));
    wave.Close = (HandleFn)Resolve(module, EXPORT_NAME(WaveClose, 4));
    wave.SetFormat = (SetFormatFn)Resolve(module, EXPORT_NAME(WaveSetFormat, 8));
    wave.GetFormat = (GetFormatFn)Resolve(module, EXPORT_NAME(WaveGetFormat, 12));
    wave.GetDataLength = (GetValueFn)Resolve(module, EXPORT_NAME(WaveGetDataLength, 8));
    wave.GetSampleCount = (GetValueFn)Resolve(module, EXPORT_NAME(WaveGetSampleCount, 8));
    wave.ReadData = (ReadDataFn)Resolve(module, EXPORT_NAME(WaveReadData, 12));
    wave.CanSetPosition = (HandleFn)Resolve(module, EXPORT_NAME(WaveCanSetPosition, 4));
    wave.SetPosition = (GetValueFn)Resolve(module, EXPORT_NAME(WaveSetPosition, 8));
    wave.GetPosition = (GetValueFn)Resolve(module, EXPORT_NAME(WaveGetPosition, 8));
    wave.WriteData = (WriteDataFn)Resolve(module, EXPORT_NAME(WaveWriteData, 16));
    wave.Flush = (HandleFn)Resolve(module, EXPORT_NAME(WaveFlush, 4));
    wave.Reset = (HandleFn)Resolve(module, EXPORT_NAME(WaveReset, 4));
    wave.SetListChunk = (SetListChunkFn)Resolve(module, EXPORT_NAME(WaveSetListChunk, 16));
    wave.GetListChunkSize = (GetListChunkSizeFn)Resolve(module, EXPORT_NAME(WaveGetListChunkSize, 8));
    wave.GetListChunk = (GetListChunkFn)Resolve(module, EXPORT_NAME(WaveGetListChunk, 16));
    wave.SetFilename = (SetFilenameFn)Resolve(module, EXPORT_NAME(WaveSetFilename, 8));
    wave.GetFilename = (GetFilenameFn)Resolve(module, EXPORT_NAME(WaveGetFilename, 12));
    /* Each DLL has its own spelling only. */
#ifdef _WIN64
    CHECK(GetProcAddress(module, "_WaveOpen@8") == NULL);
#else
    CHECK(GetProcAddress(module, "WaveOpen") == NULL);
#endif
    CHECK(GetProcAddress(module, "WaveOpen@8") == NULL);
    return failures == before;
}

static uint32_t Little32(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

/* The whole file, read with the plain file calls; returns its size. */
static DWORD ReadWholeFile(const char *name, unsigned char *buffer, DWORD capacity) {
    DWORD got = 0;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (!ReadFile(file, buffer, capacity, &got, NULL)) got = 0;
    CloseHandle(file);
    return got;
}

/* Finds a chunk among the chunks in [begin, end); returns its data or NULL. */
static const unsigned char *FindChunk(const unsigned char *begin, const unsigned char *end, const char *id,
                                      uint32_t *size) {
    while (end - begin >= 8) {
        const uint32_t chunkSize = Little32(begin + 4);
        if (memcmp(begin, id, 4) == 0) {
            *size = chunkSize;
            return (uint32_t)(end - begin - 8) >= chunkSize ? begin + 8 : NULL;
        }
        if ((uint32_t)(end - begin - 8) < chunkSize + (chunkSize & 1u)) return NULL;
        begin += 8 + chunkSize + (chunkSize & 1u);
    }
    return NULL;
}

enum { kAudioBytes = 5000, kBlock = 4 };
static unsigned char audio[kAudioBytes + 2];
static unsigned char fileBytes[65536];
static const char title[] = "Recorded through wave.dll";

static void Record(const char *name) {
    WAVEFORMATEX format = {1, 2, 44100, 44100 * kBlock, kBlock, 16, 0};
    uint32_t length, value;
    char nameBack[MAX_PATH];
    uint32_t handle = wave.Open(name, WAVE_OPEN_READWRITE);
    CHECK(handle != 0);
    CHECK(wave.SetFormat(handle, &format) == 1);

    length = 4000;
    CHECK(wave.WriteData(handle, audio, &length, 0) == 1);
    CHECK(length == 4000);
    length = 1002; /* rounded down to whole blocks */
    CHECK(wave.WriteData(handle, audio + 4000, &length, 0) == 1);
    CHECK(length == 1000);
    CHECK(wave.SetListChunk(handle, "INAM", title, sizeof title) == 1);
    CHECK(wave.Flush(handle) == 1);

    CHECK(wave.GetDataLength(handle, &value) == 1 && value == kAudioBytes);
    CHECK(wave.GetSampleCount(handle, &value) == 1 && value == kAudioBytes / kBlock);
    CHECK(wave.GetFilename(handle, nameBack, sizeof nameBack) == 1 && strcmp(nameBack, name) == 0);
    CHECK(wave.Close(handle) == 1);
    CHECK(wave.Close(handle) == 0); /* no longer known */
}

static void CheckFileOnDisk(const char *name) {
    const DWORD size = ReadWholeFile(name, fileBytes, sizeof fileBytes);
    const unsigned char *end = fileBytes + size;
    const unsigned char *data, *list, *item;
    uint32_t dataSize = 0, listSize = 0, itemSize = 0;
    CHECK(size > 12);
    if (size <= 12) return;
    CHECK(memcmp(fileBytes, "RIFF", 4) == 0 && memcmp(fileBytes + 8, "WAVE", 4) == 0);
    CHECK(Little32(fileBytes + 4) == size - 8);
    data = FindChunk(fileBytes + 12, end, "data", &dataSize);
    CHECK(data != NULL && dataSize == kAudioBytes && memcmp(data, audio, kAudioBytes) == 0);
    list = FindChunk(fileBytes + 12, end, "LIST", &listSize);
    CHECK(list != NULL && listSize >= 4 && memcmp(list, "INFO", 4) == 0);
    if (list == NULL || listSize < 4) return;
    item = FindChunk(list + 4, list + listSize, "INAM", &itemSize);
    CHECK(item != NULL && itemSize == sizeof title && memcmp(item, title, sizeof title) == 0);
}

static void ReadBack(const char *name) {
    unsigned char format[64];
    unsigned char buffer[8192];
    char text[64];
    uint32_t length, value, sample;
    uint32_t handle = wave.Open(name, WAVE_OPEN_READ);
    CHECK(handle != 0);
    CHECK(wave.GetFormat(handle, format, sizeof format) == 1);
    CHECK(format[0] == 1 && format[2] == 2 && Little32(format + 4) == 44100 && format[12] == kBlock && format[14] == 16);
    CHECK(wave.GetDataLength(handle, &value) == 1 && value == kAudioBytes);
    CHECK(wave.GetSampleCount(handle, &value) == 1 && value == kAudioBytes / kBlock);

    length = sizeof buffer;
    CHECK(wave.ReadData(handle, buffer, &length) == 1);
    CHECK(length == kAudioBytes && memcmp(buffer, audio, kAudioBytes) == 0);

    CHECK(wave.CanSetPosition(handle) == 1);
    sample = 1000;
    CHECK(wave.SetPosition(handle, &sample) == 1 && sample == 1000);
    CHECK(wave.GetPosition(handle, &value) == 1 && value == 1000);
    length = sizeof buffer;
    CHECK(wave.ReadData(handle, buffer, &length) == 1);
    CHECK(length == kAudioBytes - 4000 && memcmp(buffer, audio + 4000, length) == 0);

    CHECK(wave.GetListChunkSize(handle, "INAM") == sizeof title);
    length = sizeof text;
    CHECK(wave.GetListChunk(handle, "INAM", text, &length) == 1);
    CHECK(length == sizeof title && memcmp(text, title, sizeof title) == 0);

    /* Read-only handles refuse every change. */
    length = kBlock;
    CHECK(wave.WriteData(handle, audio, &length, 0) == 0);
    CHECK(wave.Flush(handle) == 0);
    CHECK(wave.Reset(handle) == 0);
    CHECK(wave.Close(handle) == 1);
}

/* Saves the file under a new name, then empties the copy only. */
static void SaveAsAndEmpty(const char *name, const char *copy) {
    char nameBack[MAX_PATH];
    uint32_t value;
    uint32_t handle = wave.Open(name, WAVE_OPEN_READWRITE);
    CHECK(handle != 0);
    CHECK(wave.SetFilename(handle, copy) == 1);
    CHECK(wave.GetFilename(handle, nameBack, sizeof nameBack) == 1 && strcmp(nameBack, copy) == 0);
    CHECK(wave.Reset(handle) == 1);
    CHECK(wave.GetDataLength(handle, &value) == 1 && value == 0);
    CHECK(wave.Close(handle) == 1);

    handle = wave.Open(copy, WAVE_OPEN_READ);
    CHECK(handle != 0);
    CHECK(wave.GetDataLength(handle, &value) == 1 && value == 0);
    CHECK(wave.GetListChunkSize(handle, "INAM") == sizeof title);
    CHECK(wave.Close(handle) == 1);
}

int main(void) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    char copy[MAX_PATH];
    HMODULE module;
    int i;

    for (i = 0; i < kAudioBytes; ++i) audio[i] = (unsigned char)(i * 7 + i / 251);

    module = LoadLibraryA("wave.dll");
    if (module == NULL) {
        printf("LoadLibraryA(\"wave.dll\") failed: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    if (!ResolveAll(module)) return 1;

    if (GetTempPathA(sizeof folder, folder) == 0) return 1;
    snprintf(name, sizeof name, "%swave-dll-caller-%lu.wav", folder, (unsigned long)GetCurrentProcessId());
    snprintf(copy, sizeof copy, "%swave-dll-caller-%lu-copy.wav", folder, (unsigned long)GetCurrentProcessId());
    DeleteFileA(name);
    DeleteFileA(copy);

    Record(name);
    CheckFileOnDisk(name);
    ReadBack(name);
    SaveAsAndEmpty(name, copy);
    CheckFileOnDisk(name); /* the original keeps its audio */

    DeleteFileA(name);
    DeleteFileA(copy);
    FreeLibrary(module);
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
