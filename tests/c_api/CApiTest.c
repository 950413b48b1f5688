/*
 * The library as a C99 program sees it: the public header compiles as C,
 * the format structure has the file's layout, and a file this program writes
 * byte by byte reads back through the shared library.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "CCheck.h"
#include "Wave/Wave.h"

/* The structure must match the 18 bytes of a `fmt ` chunk. */
typedef char format_is_18_bytes[sizeof(WAVEFORMATEX) == 18 ? 1 : -1];

/* Stores the low 16 bits low byte first, whatever the host's byte order: 22050 (0x5622) becomes
   0x22, 0x56. */
static void put_u16(unsigned char *out, unsigned value) {
    out[0] = (unsigned char)(value & 0xFF);
    out[1] = (unsigned char)((value >> 8) & 0xFF);
}

static void put_u32(unsigned char *out, uint32_t value) {
    put_u16(out, (unsigned)(value & 0xFFFF));
    put_u16(out + 2, (unsigned)(value >> 16));
}

/* RIFF/WAVE: 16-byte PCM fmt (stereo, 16-bit, 22,050 Hz), 400 bytes of
 * audio, LIST/INFO with INAM "C99\0". */
static size_t build_file(unsigned char *out) {
    /* The four zero bytes after "RIFF" only hold the place of the size, which is filled in last,
       once `at` has reached the end of the file. */
    size_t at = 0;
    unsigned i;
    memcpy(out, "RIFF\0\0\0\0WAVEfmt ", 16);
    put_u32(out + 16, 16);
    put_u16(out + 20, 1);
    put_u16(out + 22, 2);
    put_u32(out + 24, 22050);
    put_u32(out + 28, 22050 * 4);
    put_u16(out + 32, 4);
    put_u16(out + 34, 16);
    memcpy(out + 36, "data", 4);
    put_u32(out + 40, 400);
    /* The pattern repeats every 251 bytes, not every 256, so audio read from a wrong offset such
       as 256 bytes away shows up as a mismatch. */
    for (i = 0; i < 400; ++i) out[44 + i] = (unsigned char)(i % 251);
    at = 444;
    memcpy(out + at, "LIST", 4);
    /* The list body is 16 bytes: the "INFO" type, the INAM chunk's 8-byte header and its 4 bytes
       of text. */
    put_u32(out + at + 4, 4 + 8 + 4);
    memcpy(out + at + 8, "INFOINAM", 8);
    put_u32(out + at + 16, 4);
    /* Four bytes take in the literal's terminating zero, which the strcmp in main relies on. */
    memcpy(out + at + 20, "C99", 4);
    at += 24;
    /* A RIFF size leaves out its own 8-byte header: 468 bytes in all give 460. */
    put_u32(out + 4, (uint32_t)(at - 8));
    return at;
}

int main(void) {
    unsigned char file[512];
    unsigned char audio[512];
    char name[64];
    char path[512];
    const char *folder = getenv("TMPDIR");
    size_t size = build_file(file);
    FILE *out;
    WAVEHANDLE wave;
    WAVEFORMATEX format;
    uint32_t value = 0;
    uint32_t length;
    uint32_t sample;
    unsigned i;
    int same = 1;

    if (folder == NULL || folder[0] == '\0') folder = "/tmp";
    sprintf(path, "%s/wave_c_api_%ld.wav", folder, (long)clock());
    out = fopen(path, "wb");
    /* The result of fclose counts too, since buffered bytes may fail to reach the disk only then.
       Exit code 2 keeps a failed setup apart from failed checks, which give 1. */
    if (out == NULL || fwrite(file, 1, size, out) != size || fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }

    CHECK(WaveOpen(NULL, WAVE_OPEN_READ) == 0);
    CHECK(WaveOpen(path, 0) == 0);
    wave = WaveOpen(path, WAVE_OPEN_READ);
    CHECK(wave != 0);
    CHECK((wave & 0xFFFFu) == 0x3223u);

    memset(&format, 0, sizeof format);
    CHECK(WaveGetFormat(wave, &format, sizeof format) == 1);
    CHECK(format.wFormatTag == 1);
    CHECK(format.nChannels == 2);
    CHECK(format.nSamplesPerSec == 22050);
    CHECK(format.nAvgBytesPerSec == 88200);
    CHECK(format.nBlockAlign == 4);
    CHECK(format.wBitsPerSample == 16);
    CHECK(format.cbSize == 0);

    CHECK(WaveGetDataLength(wave, &value) == 1 && value == 400);
    CHECK(WaveGetSampleCount(wave, &value) == 1 && value == 100);
    CHECK(WaveCanSetPosition(wave) == 1);

    /* Ten bytes hold two whole 4-byte blocks, so 8 bytes come back and the position moves to
       sample 2. */
    length = 10;
    CHECK(WaveReadData(wave, audio, &length) == 1 && length == 8);
    CHECK(WaveGetPosition(wave, &sample) == 1 && sample == 2);
    sample = 90;
    CHECK(WaveSetPosition(wave, &sample) == 1 && sample == 90);
    /* Sample 90 starts at byte 360, which leaves 40 of the 400 audio bytes although the buffer is
       larger. */
    length = sizeof audio;
    CHECK(WaveReadData(wave, audio, &length) == 1 && length == 40);
    for (i = 0; i < 40; ++i) same = same && audio[i] == (unsigned char)((360 + i) % 251);
    CHECK(same);
    length = sizeof audio;
    CHECK(WaveReadData(wave, audio, &length) == 0 && length == 0);

    CHECK(WaveGetListChunkSize(wave, "INAM") == 4);
    length = sizeof name;
    CHECK(WaveGetListChunk(wave, "INAM", name, &length) == 1 && length == 4);
    CHECK(strcmp(name, "C99") == 0);

    /* The filler makes sure that the zero found in the last byte was put there by the call,
       whether the path was cut short or the rest zero-filled. */
    memset(name, 'x', sizeof name);
    CHECK(WaveGetFilename(wave, name, sizeof name) == 1);
    CHECK(strncmp(name, path, sizeof name - 1) == 0 && name[sizeof name - 1] == '\0');

    CHECK(WaveClose(wave) == 1);
    CHECK(WaveClose(wave) == 0);
    remove(path);

    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
