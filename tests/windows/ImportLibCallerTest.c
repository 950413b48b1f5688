/*
 * A C caller linked against wave.dll's import library (libwave.dll.a), with
 * the plain declarations of Wave/Wave.h: its references must resolve to the
 * DLL's exports (the decorated __stdcall names in the 32-bit DLL, the plain
 * names in the 64-bit one), and the loader must bind them.
 * Exit status 0 when the round trip works.
 */
/* The library's header first and the multimedia headers after it: the
 * platform's WAVEFORMATEX and its pointer types must still be there. */
#include "Wave/Wave.h"

#include <windows.h>
#include <mmsystem.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "FormatLayout.h"

int main(void) {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    unsigned char samples[64];
    unsigned char back[64];
    WAVEFORMATEX format = {1, 1, 8000, 8000, 1, 8, 0};
    LPCWAVEFORMATEX formatPointer = &format;
    uint32_t length = sizeof samples;
    uint32_t dataLength = 0;
    uint32_t handle;
    int ok = 1;
    unsigned i;

    for (i = 0; i < sizeof samples; ++i) samples[i] = (unsigned char)(128 + i);
    if (GetTempPathA(sizeof folder, folder) == 0) return 1;
    snprintf(name, sizeof name, "%swave-import-caller-%lu.wav", folder, (unsigned long)GetCurrentProcessId());
    DeleteFileA(name);

    handle = WaveOpen(name, WAVE_OPEN_READWRITE);
    ok = ok && handle != 0 && WaveSetFormat(handle, formatPointer) == 1 && WaveWriteData(handle, samples, &length, 0) == 1 &&
         WaveFlush(handle) == 1 && WaveClose(handle) == 1;

    handle = ok ? WaveOpen(name, WAVE_OPEN_READ) : 0;
    length = sizeof back;
    ok = ok && handle != 0 && WaveGetDataLength(handle, &dataLength) == 1 && dataLength == sizeof samples &&
         WaveReadData(handle, back, &length) == 1 && length == sizeof samples &&
         memcmp(back, samples, sizeof samples) == 0 && WaveClose(handle) == 1;

    DeleteFileA(name);
    printf(ok ? "round trip through the import library worked\n" : "round trip through the import library failed\n");
    return ok ? 0 : 1;
}
