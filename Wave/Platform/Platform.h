// The one interface the engine calls for operating-system services: files
// (positioned reads and writes, size, truncation, space, sync, saving under
// a new name) and RIFF chunk navigation over an open file (its types are in
// ChunkStream.h). POSIX and Win32 implementations live behind it; tests wrap
// it through SetFileSystemForTesting to inject faults.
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

#include "Wave/Platform/ChunkStream.h"
#include "Wave/Platform/Memory.h"

namespace wave::platform {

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
    // The transport chunk streams over this file walk. Empty with error 0
    // (the default): the file's own ReadAt/WriteAt. A platform may offer
    // another way to the same open file (Windows: the multimedia stream).
    virtual Owned<ByteTransport> OpenChunkTransport(std::uint32_t& error) noexcept {
        error = 0;
        return {};
    }
};

// Reads until buffer is full, the file ends or an error occurs; done counts
// the bytes read. False only on an error.
bool ReadFull(File& file, std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept;
// Writes every byte or fails; done counts the bytes that reached the file.
bool WriteFull(File& file, std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept;

// A file's own positioned calls as a byte transport (not owning the file).
class FileTransport final : public ByteTransport {
public:
    explicit FileTransport(File& file) noexcept : file_(file) {}
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        return file_.ReadAt(offset, buffer, done);
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        return file_.WriteAt(offset, data, done);
    }
    bool GetSize(std::uint64_t& size) noexcept override { return file_.GetSize(size); }

private:
    File& file_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a file. Others may read it while it is open but not write it:
    // readers share with readers, a read-write open excludes every other
    // opener. Read: the file must exist. ReadWrite: a missing file is
    // created empty. Empty on failure, with the system error code in error.
    virtual Owned<File> Open(const char* name, Access access, std::uint32_t& error) noexcept = 0;
    // Saves the open file `source` under `target` and returns the new file,
    // open for reading and writing and held as Open holds it, so the caller
    // can go on with it at once. The bytes come from `source` itself (never
    // from a file found by name), as they are now. The new file is held
    // before it appears under `target`, and replaces it in one step: a
    // failed save leaves an existing `target` as it was. A `target` held
    // open by another opener, or that is not a regular file, fails the
    // save; a symbolic link is followed, so the file it names is replaced
    // and the link stays. `source` is left open and untouched either way.
    // Empty on failure, with the system error code in error.
    virtual Owned<File> SaveAs(File& source, const char* target, std::uint32_t& error) noexcept = 0;
    // True when `name` denotes the open file `file` now (however spelled);
    // false for a name that is missing or denotes another file.
    virtual bool SameFile(File& file, const char* name) noexcept = 0;
    // A chunk stream over an open file; empty on failure, error set.
    virtual Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept = 0;
};

// The file system the engine uses: the native one unless a test put its own.
FileSystem& Files() noexcept;
FileSystem& NativeFileSystem() noexcept;
// nullptr restores the native file system.
void SetFileSystemForTesting(FileSystem* fileSystem) noexcept;

// The chunk walker over an open file, through the transport the file offers
// (what every file system hands out).
Owned<ChunkStream> OpenFileChunkStream(File& file, std::uint32_t& error) noexcept;

// Where trace lines go: standard error, or the debugger output on Windows.
void DebugOutput(const char* text) noexcept;

}  // namespace wave::platform
