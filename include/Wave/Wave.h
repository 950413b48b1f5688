/*
 * Wave.h - handle-based access to RIFF WAVE audio files.
 *
 * Open a file by name, get a 32-bit handle, and work through the handle:
 * read the format and totals, read audio in whole blocks, position by sample
 * number, write (overwrite or append) audio, edit the text items of the
 * LIST/INFO chunk, commit a canonical header, empty the audio, and save the
 * file under a new name.
 *
 * Every function returns 1 for success and 0 for failure, except WaveOpen
 * (a handle, or 0) and WaveGetListChunkSize (a size, or 0). No function says
 * why it failed.
 *
 * Commit model: audio goes straight into the file at the current position;
 * the header, the info items and the display chunks reach the file only at
 * WaveFlush or WaveReset. WaveClose does not commit.
 *
 * Threads: different handles may be used on different threads at the same
 * time without any lock of the caller's; one handle must be used by one
 * thread at a time.
 *
 * Usable from C (C99 or later) and C++.
 */
#ifndef WAVE_WAVE_H
#define WAVE_WAVE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define WAVEAPI __stdcall
#else
#define WAVEAPI
#endif

/* Marks the exported functions while the library itself is built. */
#if defined(WAVE_BUILDING_LIBRARY) && defined(__GNUC__) && !defined(_WIN32)
#define WAVE_PUBLIC __attribute__((visibility("default")))
#else
#define WAVE_PUBLIC
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** A wave handle; 0 means "no handle". */
typedef uint32_t WAVEHANDLE;

/** Open an existing file for reading (wins when both bits are set). */
#define WAVE_OPEN_READ 1u
/** Open for reading and writing; a missing file is created empty. */
#define WAVE_OPEN_READWRITE 2u

/* The format block: little-endian and packed, as stored in a `fmt ` chunk.
 * On Windows the platform's own definition is used when its headers are
 * already included; otherwise this one stands in for it, pointer types
 * included, so the platform's headers may also come later. */
#ifndef _WAVEFORMATEX_
#define _WAVEFORMATEX_
#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
    uint16_t wFormatTag;      /* 1 is PCM */
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;     /* bytes per block: the unit of reads and writes */
    uint16_t wBitsPerSample;
    uint16_t cbSize;          /* extra bytes that follow (ignored for PCM) */
} WAVEFORMATEX, *PWAVEFORMATEX, *NPWAVEFORMATEX, *LPWAVEFORMATEX;
#pragma pack(pop)
#endif

/**
 * Opens a wave file and parses its header.
 * [in] fileName  path of the file, fewer than 260 bytes.
 * [in] mode      WAVE_OPEN_READ, or WAVE_OPEN_READWRITE (creates a missing file).
 * Returns a handle, or 0 when the name is null or too long, the mode has neither
 * bit, the file cannot be opened (missing, denied, or held open in a conflicting
 * way: readers share a file, a writer excludes every other opener) or a
 * non-empty file is not a WAVE file with `fmt ` and `data`, or is 4 GiB or larger.
 * A refused file is left unchanged. See also WaveClose.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveOpen(const char *fileName, uint32_t mode);

/**
 * Closes the handle and releases everything it holds. Does not commit.
 * Returns 0 for an unknown handle. See also WaveFlush.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveClose(uint32_t wave);

/**
 * Replaces the format (reaches the file at the next commit).
 * [in] format  18 bytes for PCM (cbSize included), 18 + cbSize otherwise.
 * Returns 0 for a null format, an unknown handle or no memory (the old format
 * is then kept). See also WaveGetFormat.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveSetFormat(uint32_t wave, const WAVEFORMATEX *format);

/**
 * Copies the first min(bufferSize, format size) bytes of the format.
 * [out] buffer      receives the format block (18 bytes for PCM, 18 + cbSize otherwise).
 * [in]  bufferSize  size of buffer in bytes.
 * Returns 0 for an unknown handle or when there is no format yet.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetFormat(uint32_t wave, void *buffer, uint32_t bufferSize);

/**
 * [out] length  the number of audio bytes.
 * Returns 0 for an unknown handle or when there is no format yet.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetDataLength(uint32_t wave, uint32_t *length);

/**
 * [out] count  sample frames: audio bytes / nBlockAlign for PCM, the `fact`
 *              count (kept up to date by writes) for other formats.
 * Returns 0 for an unknown handle or when there is no format yet.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetSampleCount(uint32_t wave, uint32_t *count);

/**
 * Reads whole blocks from the current position and advances it.
 * [out]    buffer  receives the audio bytes.
 * [in,out] length  in: the buffer's size; out: bytes placed in the buffer
 *                  (a partial last block at the end of the audio).
 * Returns 0 at the end of the audio, for an unknown handle, no format,
 * nBlockAlign 0, a read error, or while a commit that broke off in the middle
 * of moving the audio has not been completed by the next one. See also
 * WaveSetPosition.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveReadData(uint32_t wave, void *buffer, uint32_t *length);

/**
 * Returns 1 when positions can be given as sample numbers (PCM and the
 * compressed formats whose samples per block are known), else 0.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveCanSetPosition(uint32_t wave);

/**
 * Moves the position to a block boundary at or before a sample number, or to
 * the end of the audio.
 * [in,out] sample  in: the wanted sample; out: the sample reached. When
 *                  WaveCanSetPosition is 0, only 0 (start) and 0xFFFFFFFF or
 *                  any value >= the sample count (end) are accepted.
 * Returns 0 for an unknown handle, no format, or an unreachable sample.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveSetPosition(uint32_t wave, uint32_t *sample);

/**
 * [out] sample  the sample number of the current position.
 * Returns 0 for an unknown handle, no format, or when WaveCanSetPosition is 0.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetPosition(uint32_t wave, uint32_t *sample);

/**
 * Writes audio at the current position, overwriting and extending the audio,
 * and advances the position. The header is brought up to date by WaveFlush.
 * [in]     data        the audio bytes.
 * [in,out] length      in: bytes offered; out: rounded down to whole blocks,
 *                      the bytes written.
 * [in]     durationMs  playing time of the offered audio; required (non-zero)
 *                      for formats other than PCM, ignored for PCM.
 * Returns 1 only when every byte reached the file; 0 for a read-only or unknown
 * handle, no format, a missing duration, a write error, a write that would
 * carry the file past 4 GiB (the record is then unchanged), or while a commit
 * that broke off in the middle of moving the audio has not been completed.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveWriteData(uint32_t wave, const void *data, uint32_t *length, uint32_t durationMs);

/**
 * Commits the header: moves the audio behind a canonical header if needed,
 * writes RIFF, `fmt `, `fact`, `data`, LIST/INFO and `DISP` chunks, writes
 * back other programs' chunks (bext, cue , smpl, adtl lists, ...) byte for
 * byte before or after the audio as they stood, cuts the file after them and
 * syncs it to disk. Padding chunks and second copies of the rewritten chunks
 * are dropped.
 * Returns 0 for a read-only or unknown handle, no format, or an I/O error.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveFlush(uint32_t wave);

/**
 * Discards all audio and commits; format, items, sample count and other
 * programs' chunks are kept.
 * Returns 0 for a read-only or unknown handle, no format, or an I/O error.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveReset(uint32_t wave);

/**
 * Sets, replaces or deletes an info item (a LIST/INFO sub-chunk) in memory.
 * [in] id    four characters (shorter ids are space-padded), e.g. "INAM".
 * [in] data  the item's bytes, stored as given (include a terminating zero if
 *            the file should hold one); null or size 0 deletes the item.
 * Returns 0 for an unknown handle or no memory (the old item is then kept).
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveSetListChunk(uint32_t wave, const char *id, const void *data, uint32_t size);

/**
 * Returns the size of the info item with this id, or 0 when there is none
 * (or it is empty, or the handle is unknown).
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetListChunkSize(uint32_t wave, const char *id);

/**
 * Copies an info item.
 * [out]    buffer  receives up to *length bytes of the item.
 * [in,out] length  in: the buffer's size (non-zero); out: bytes copied.
 * Returns 0 for a null buffer or length, *length 0, an unknown handle or no
 * such item.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetListChunk(uint32_t wave, const char *id, void *buffer, uint32_t *length);

/**
 * Saves the open file under a new name and goes on working on the copy.
 * Uncommitted header changes reach the copy at its next commit. A symbolic
 * link as the new name is followed: the file it names is replaced.
 * Returns 1 at once when the name is the file's own. Returns 0 for a read-only
 * or unknown handle, a null, empty or too long name, a target another handle
 * holds open or that is not a regular file, a failed copy (the handle then
 * goes on with the old file, still held; an existing target is unchanged),
 * or while a commit that broke off in the middle of moving the audio has not
 * been completed (commit first, so the file itself is whole again).
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveSetFilename(uint32_t wave, const char *newName);

/**
 * Copies the file name, cut short to bufferSize - 1 bytes and zero-terminated;
 * the rest of the buffer is zero-filled. bufferSize 0 writes nothing.
 * Returns 0 for an unknown handle.
 */
WAVE_PUBLIC uint32_t WAVEAPI WaveGetFilename(uint32_t wave, char *buffer, uint32_t bufferSize);

#ifdef __cplusplus
}
#endif

#endif /* WAVE_WAVE_H */
