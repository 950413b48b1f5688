// The one interface the engine calls for operating-system services: files
// (positioned reads and writes, size, truncation, space, sync, copy) and RIFF
// chunk navigation over an open file. POSIX and Win32 implementations live
// behind it; tests wrap it through SetFileSystemForTesting to inject faults.
//
// Contract (all implementations):
// - No call throws. Failures return false (or a non-zero chunk error) and
//   leave the system error code in LastError()/the error out-parameter.
// - ReadAt/WriteAt are single transfers that may move fewer bytes than asked;
//   ReadFull/WriteFull below continue them. A read at or past the end of the
//   file succeeds with 0 bytes.
// - Offsets are 64-bit, so nothing wraps on the way; the engine keeps files
//   below 4 GiB itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Wave/Platform/Memory.h"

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

// Text to FOURCC: the first four characters, space-padded, case unchanged.
FOURCC StringToFourcc(const char* text) noexcept;

enum class Access { Read, ReadWrite };

class File {
public:
    virtual ~File() = default;
    virtual bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept = 0;
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept = 0;
    virtual bool GetSize(std::uint64_t& size) noexcept = 0;
    // Cuts the file at size (or extends it with zeros).
    virtual bool Truncate(std::uint64_t size) noexcept = 0;
    // Makes the file at least size bytes long with the space allocated for
    // real, so a full disk fails here and not in a later write.
    virtual bool Reserve(std::uint64_t size) noexcept = 0;
    // Returns once everything written so far is on disk.
    virtual bool Sync() noexcept = 0;
    // The system error code of the last failed call, for traces.
    virtual std::uint32_t LastError() const noexcept = 0;
};

// Reads until buffer is full, the file ends or an error occurs; done counts
// the bytes read. False only on an error.
bool ReadFull(File& file, std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept;
// Writes every byte or fails; done counts the bytes that reached the file.
bool WriteFull(File& file, std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept;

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

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a file. Others may read it while it is open but not write it:
    // readers share with readers, a read-write open excludes every other
    // opener. Read: the file must exist. ReadWrite: a missing file is
    // created empty. Empty on failure, with the system error code in error.
    virtual Owned<File> Open(const char* name, Access access, std::uint32_t& error) noexcept = 0;
    // Copies the whole file `from` to `to`, replacing `to`. A failed copy
    // leaves an existing `to` as it was; a `to` held open fails the copy.
    virtual bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept = 0;
    // True when both names denote the same file (the same name as this
    // platform compares names, or the same file on disk).
    virtual bool SameFile(const char* a, const char* b) noexcept = 0;
    // A chunk stream over an open file; empty on failure, error set.
    virtual Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept = 0;
};

// The file system the engine uses: the native one unless a test put its own.
FileSystem& Files() noexcept;
FileSystem& NativeFileSystem() noexcept;
// nullptr restores the native file system.
void SetFileSystemForTesting(FileSystem* fileSystem) noexcept;

// The portable chunk stream over any File (what POSIX uses, and what a test
// file system can hand out).
Owned<ChunkStream> OpenPortableChunkStream(File& file, std::uint32_t& error) noexcept;

// Where trace lines go: standard error, or the debugger output on Windows.
void DebugOutput(const char* text) noexcept;

}  // namespace wave::platform
