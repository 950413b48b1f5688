/* Record one second of a 440 Hz tone, name it, commit, and read it back. */
#include <Wave/Wave.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "tone.wav";
    WAVEFORMATEX format = {0};
    format.wFormatTag = 1; /* PCM */
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 44100 * 2;

    WAVEHANDLE wave = WaveOpen(path, WAVE_OPEN_READWRITE); /* creates the file */
    if (!wave || !WaveSetFormat(wave, &format)) return 1;
    int16_t samples[441];
    for (int block = 0; block < 100; ++block) {
        for (int i = 0; i < 441; ++i) samples[i] = (int16_t)(16000 * sin(2 * 3.14159265 * 440 * (block * 441 + i) / 44100.0));
        uint32_t length = sizeof samples;
        if (!WaveWriteData(wave, samples, &length, 0)) return 1; /* straight into the file */
    }
    const char title[] = "A 440 Hz tone";
    WaveSetListChunk(wave, "INAM", title, sizeof title); /* with its terminating zero */
    if (!WaveFlush(wave)) return 1;                     /* header and items reach the file */
    WaveClose(wave);

    wave = WaveOpen(path, WAVE_OPEN_READ);
    if (!wave) return 1;
    uint32_t bytes = 0, count = 0;
    WaveGetFormat(wave, &format, sizeof format);
    WaveGetDataLength(wave, &bytes);
    WaveGetSampleCount(wave, &count);
    char name[64] = "";
    uint32_t nameLength = sizeof name - 1;
    WaveGetListChunk(wave, "INAM", name, &nameLength);
    uint32_t length = sizeof samples;
    WaveReadData(wave, samples, &length); /* the first 441 samples */
    WaveClose(wave);

    printf("%s: %u Hz, %u bytes, %u samples, INAM '%s'\n", path, format.nSamplesPerSec, bytes, count, name);
    return bytes == 88200 && count == 44100 && strcmp(name, title) == 0 && length == sizeof samples ? 0 : 1;
}
