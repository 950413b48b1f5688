/* A user's program: records a few samples, tags them, commits, reads back. */
#include <Wave/Wave.h>

#include <stdio.h>
#include <string.h>

/* Exits with 2 when no path is given, 1 when a step or comparison fails and 0 on success. */
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    /* Mono 8-bit PCM at 8000 Hz makes a sample one byte, so the 100 bytes written must come back
       as a sample count of 100. */
    WAVEFORMATEX format = {1, 1, 8000, 8000, 1, 8, 0};
    unsigned char audio[100];
    for (int i = 0; i < 100; ++i) audio[i] = (unsigned char)i;
    uint32_t length = sizeof audio;

    WAVEHANDLE wave = WaveOpen(argv[1], WAVE_OPEN_READWRITE);
    if (!wave || !WaveSetFormat(wave, &format) || !WaveWriteData(wave, audio, &length, 0)) return 1;
    /* The 4 counts the terminator of "pkg", which the strcmp below needs. */
    if (!WaveSetListChunk(wave, "INAM", "pkg", 4) || !WaveFlush(wave) || !WaveClose(wave)) return 1;

    wave = WaveOpen(argv[1], WAVE_OPEN_READ);
    uint32_t count = 0;
    char name[8] = "";
    uint32_t nameLength = sizeof name;
    unsigned char back[100];
    /* The length is set again because the write above was handed the same variable. */
    length = sizeof back;
    if (!wave || !WaveGetSampleCount(wave, &count) || !WaveGetListChunk(wave, "INAM", name, &nameLength) ||
        !WaveReadData(wave, back, &length))
        return 1;
    WaveClose(wave);
    if (count != 100 || strcmp(name, "pkg") != 0 || length != 100 || memcmp(audio, back, 100) != 0) return 1;
    printf("consumer ok\n");
    return 0;
}
