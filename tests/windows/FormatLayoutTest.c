/*
 * Format blocks with extra bytes, declared as a Windows program declares them
 * (the platform's mmreg.h structures, included before Wave/Wave.h), go
 * through wave.dll byte for byte: WaveSetFormat takes 18 + cbSize bytes from
 * the caller's structure, the committed `fmt ` chunk holds exactly those
 * bytes, and WaveGetFormat gives them back. The structures' sizes are the
 * same in 32-bit and 64-bit processes, so a caller's layout never depends on
 * the process it runs in.
 * Exit status 0 when every check held; each failed check prints a line.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include "CCheck.h"
#include "Wave/Wave.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FormatLayout.h"

LAYOUT_ASSERT(ima_adpcm_size, sizeof(IMAADPCMWAVEFORMAT) == 20);
LAYOUT_ASSERT(ima_adpcm_samples_per_block, offsetof(IMAADPCMWAVEFORMAT, wSamplesPerBlock) == 18);
LAYOUT_ASSERT(extensible_size, sizeof(WAVEFORMATEXTENSIBLE) == 40);
LAYOUT_ASSERT(extensible_samples, offsetof(WAVEFORMATEXTENSIBLE, Samples) == 18);
LAYOUT_ASSERT(extensible_channel_mask, offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
LAYOUT_ASSERT(extensible_sub_format, offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

static uint32_t Little32(const unsigned char *bytes) {
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

/* The `fmt ` chunk of a file as it is on disk; returns its size (0: none). */
static uint32_t ReadFmtChunk(const char *name, unsigned char *chunk, uint32_t capacity) {
    unsigned char bytes[4096];
    DWORD size = 0;
    DWORD at = 12;
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (!ReadFile(file, bytes, sizeof bytes, &size, NULL)) size = 0;
    CloseHandle(file);
    while (at + 8 <= size) {
        const uint32_t chunkSize = Little32(bytes + at + 4);
        if (memcmp(bytes + at, "fmt ", 4) == 0) {
            if (chunkSize > capacity || chunkSize > size - at - 8) return 0;
            memcpy(chunk, bytes + at + 8, chunkSize);
            return chunkSize;
        }
        at += 8 + chunkSize + (chunkSize & 1u);
    }
    return 0;
}

/* Records two blocks in the given format, commits, and checks the stored
 * and the returned format against the caller's structure. */
static void RoundTrip(const char *label, const char *name, const void *format, uint32_t formatSize) {
    unsigned char audio[512];
    unsigned char stored[64];
    unsigned char back[64];
    const uint16_t blockAlign = ((const WAVEFORMATEX *)format)->nBlockAlign;
    uint32_t length = 2u * blockAlign;
    uint32_t handle;

    printf("%s: %u bytes\n", label, (unsigned)formatSize);
    memset(audio, 0x5A, sizeof audio);
    DeleteFileA(name);
    handle = WaveOpen(name, WAVE_OPEN_READWRITE);
    CHECK(handle != 0);
    CHECK(WaveSetFormat(handle, (const WAVEFORMATEX *)format) == 1);
    /* Compressed audio needs its playing time. */
    CHECK(WaveWriteData(handle, audio, &length, 100) == 1 && length == 2u * blockAlign);
    CHECK(WaveFlush(handle) == 1);
    memset(back, 0xEE, sizeof back);
    CHECK(WaveGetFormat(handle, back, sizeof back) == 1);
    CHECK(memcmp(back, format, formatSize) == 0);
    CHECK(back[formatSize] == 0xEE); /* nothing past the block */
    CHECK(WaveClose(handle) == 1);

    CHECK(ReadFmtChunk(name, stored, sizeof stored) == formatSize);
    CHECK(memcmp(stored, format, formatSize) == 0);
    DeleteFileA(name);
}

int main(void) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    IMAADPCMWAVEFORMAT ima;
    WAVEFORMATEXTENSIBLE extensible;
    static const GUID kPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

    if (GetTempPathA(sizeof folder, folder) == 0) return 1;
    snprintf(name, sizeof name, "%swave-format-layout-%lu.wav", folder, (unsigned long)GetCurrentProcessId());

    memset(&ima, 0, sizeof ima);
    ima.wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    ima.wfx.nChannels = 1;
    ima.wfx.nSamplesPerSec = 8000;
    ima.wfx.nBlockAlign = 256;
    ima.wfx.nAvgBytesPerSec = 4055;
    ima.wfx.wBitsPerSample = 4;
    ima.wfx.cbSize = sizeof ima - sizeof ima.wfx;
    ima.wSamplesPerBlock = 505;
    RoundTrip("IMA ADPCM", name, &ima, sizeof ima);

    memset(&extensible, 0, sizeof extensible);
    extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    extensible.Format.nChannels = 2;
    extensible.Format.nSamplesPerSec = 48000;
    extensible.Format.nBlockAlign = 6;
    extensible.Format.nAvgBytesPerSec = 48000 * 6;
    extensible.Format.wBitsPerSample = 24;
    extensible.Format.cbSize = sizeof extensible - sizeof extensible.Format;
    extensible.Samples.wValidBitsPerSample = 20;
    extensible.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    extensible.SubFormat = kPcmSubFormat;
    RoundTrip("WAVE_FORMAT_EXTENSIBLE", name, &extensible, sizeof extensible);

    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
