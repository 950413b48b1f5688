// RIFF chunk navigation as the engine sees it: the chunk record, searches and
// error codes of the multimedia chunk calls, the chunk stream interface, and
// the byte transport a chunk walker runs over. No OS headers, nothing about
// WAVE: tools include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace wave::platform {

using FOURCC = std::uint32_t;

constexpr FOURCC MakeFourcc(char a, char b, char c, char d) noexcept {
    return static_cast<FOURCC>(static_cast<unsigned char>(a)) |
           (static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24);
}

inline constexpr FOURCC kRiffId = MakeFourcc('R', 'I', 'F', 'F');
inline constexpr FOURCC kListId = MakeFourcc('L', 'I', 'S', 'T');

// What a chunk stream keeps of a chunk (as the multimedia chunk calls do).
struct MMCKINFO {
    FOURCC ckid = 0;
    std::uint32_t cksize = 0;
    FOURCC fccType = 0;           // form (list) type of RIFF and LIST chunks
    std::uint32_t dwDataOffset = 0;  // file offset just after the size field
    std::uint32_t dwFlags = 0;
};

inline constexpr std::uint32_t kChunkDirty = 0x10000000;  // dwFlags: made by CreateChunk

enum class ChunkSearch : std::uint32_t {
    Next = 0,           // the next chunk, whatever it is
    FindChunk = 0x10,   // the first chunk with ck.ckid
    FindRiff = 0x20,    // the first RIFF chunk with ck.fccType (0: any)
    FindList = 0x40,    // the first LIST chunk with ck.fccType (0: any)
};

enum class ChunkKind : std::uint32_t {
    Plain = 0,
    Riff = 0x20,  // writes "RIFF", size, then ck.fccType
    List = 0x40,  // writes "LIST", size, then ck.fccType
};

enum class SeekOrigin { Set, Current };

// Chunk errors (the values the multimedia calls use).
inline constexpr std::uint32_t kChunkOk = 0;
inline constexpr std::uint32_t kChunkCannotOpen = 257;
inline constexpr std::uint32_t kChunkOutOfMemory = 258;
inline constexpr std::uint32_t kChunkCannotRead = 259;
inline constexpr std::uint32_t kChunkCannotWrite = 260;
inline constexpr std::uint32_t kChunkCannotSeek = 261;
inline constexpr std::uint32_t kChunkNotFound = 265;

// An unbuffered-for-writes RIFF chunk stream over an open file, starting at
// offset 0. Closing it leaves the file open.
class ChunkStream {
public:
    virtual ~ChunkStream() = default;
    // Walks the chunks of the current level from the current position, up to
    // the parent's end (or the end of the file without a parent), always
    // forward. On success ck is filled and the position is at the chunk's
    // data (after the form type for RIFF/LIST). kChunkNotFound when none
    // matches; kChunkCannotRead on a read error.
    virtual std::uint32_t Descend(MMCKINFO& ck, const MMCKINFO* parent, ChunkSearch search) noexcept = 0;
    // Moves past the chunk's end and pad byte. For a created chunk, writes
    // the real data length into its size field when it differs from cksize,
    // and a zero pad byte after odd-length data.
    virtual std::uint32_t Ascend(MMCKINFO& ck) noexcept = 0;
    // Writes a chunk header at the position and sets ck.dwDataOffset.
    virtual std::uint32_t CreateChunk(MMCKINFO& ck, ChunkKind kind) noexcept = 0;
    // Transfers at the position and advances it; done counts the bytes.
    virtual bool Read(std::span<std::byte> buffer, std::uint32_t& done) noexcept = 0;
    virtual bool Write(std::span<const std::byte> data, std::uint32_t& done) noexcept = 0;
    // The new position, or -1 on failure.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) noexcept = 0;
    // Ends the stream without closing the file; 0 or an error code.
    virtual std::uint32_t Close() noexcept = 0;
};

// Positioned bytes a chunk walker runs over: an open file's own calls, the
// multimedia stream on Windows, or whatever a program has (a buffer in
// memory, a FILE*).
class ByteTransport {
public:
    static constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

    virtual ~ByteTransport() = default;
    // One transfer at offset; it may move fewer bytes than asked. A read at
    // or past the end succeeds with 0 bytes. False on an error.
    virtual bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept = 0;
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept = 0;
    // The size of the bytes when a walk starts; kUnknownSize when the
    // transport cannot tell (the walker then ends a walk at a short read).
    virtual bool GetSize(std::uint64_t& size) noexcept = 0;
    // The furthest position a transfer may reach.
    virtual std::uint64_t MaxPosition() const noexcept { return std::numeric_limits<std::int64_t>::max(); }
    // False when the bytes may change by other means while a walker runs
    // over them, so that it must not keep what it read.
    virtual bool Stable() const noexcept { return true; }
    // Ends the transport; 0 or a chunk error code.
    virtual std::uint32_t Close() noexcept { return kChunkOk; }
};

// Reads until buffer is full, the bytes end or an error occurs; done counts
// the bytes read. False only on an error.
bool ReadFull(ByteTransport& transport, std::uint64_t offset, std::span<std::byte> buffer,
              std::uint32_t& done) noexcept;
// Writes every byte or fails; done counts the bytes that reached the transport.
bool WriteFull(ByteTransport& transport, std::uint64_t offset, std::span<const std::byte> data,
               std::uint32_t& done) noexcept;

}  // namespace wave::platform
