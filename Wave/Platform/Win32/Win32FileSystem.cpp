// The Win32 platform layer: files through CreateFileA and the handle calls,
// RIFF chunks walked over winmm's mmio stream on the same open handle.
#include "Wave/Platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wave::platform {
namespace {

constexpr DWORD kShareMode = FILE_SHARE_READ;
constexpr DWORD kFileFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_WRITE_THROUGH;

// The largest single ReadFile/WriteFile request.
constexpr std::size_t kMaxFileTransfer = 0xFFFFFFFFu;

class Win32File final : public File {
public:
    Win32File(HANDLE handle, Access access) noexcept : handle_(handle), access_(access) {}
    ~Win32File() override { CloseHandle(handle_); }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    HANDLE Handle() const noexcept { return handle_; }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (!MoveTo(offset)) return false;
        if (buffer.empty()) return true;
        DWORD transferred = 0;
        const auto count = static_cast<DWORD>(std::min(buffer.size(), kMaxFileTransfer));
        if (!ReadFile(handle_, buffer.data(), count, &transferred, nullptr)) return Failed();
        done = transferred;
        return true;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        if (!MoveTo(offset)) return false;
        // Zero bytes: nothing to do (and WriteFile of 0 bytes is not needed).
        if (data.empty()) return true;
        DWORD transferred = 0;
        const auto count = static_cast<DWORD>(std::min(data.size(), kMaxFileTransfer));
        if (!WriteFile(handle_, data.data(), count, &transferred, nullptr)) return Failed();
        done = transferred;
        return true;
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        LARGE_INTEGER value{};
        if (!GetFileSizeEx(handle_, &value)) return Failed();
        size = static_cast<std::uint64_t>(value.QuadPart);
        return true;
    }

    bool Truncate(std::uint64_t size) noexcept override {
        if (!MoveTo(size)) return false;
        if (!SetEndOfFile(handle_)) return Failed();
        return true;
    }

    bool Reserve(std::uint64_t size) noexcept override {
        std::uint64_t current = 0;
        if (!GetSize(current)) return false;
        if (current >= size) return true;
        // On NTFS, extending the file allocates its clusters. Where it only
        // records the size (sparse files, Wine on Linux file systems), the
        // new tail is written with zeros, so that a full disk fails here
        // and not half-way through moving audio into it.
        lastError_ = 0;
        if (!Truncate(size)) return false;
        if (Allocated() >= size) return true;
        std::byte zeros[16 * 1024]{};
        for (std::uint64_t at = current; at < size;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, size - at));
            std::uint32_t done = 0;
            if (!WriteFull(*this, at, std::span<const std::byte>(zeros, count), done)) {
                // The file goes back to its old size; the error stays the fill's.
                const std::uint32_t error = lastError_ != 0 ? lastError_ : ERROR_DISK_FULL;
                Truncate(current);
                lastError_ = error;
                return false;
            }
            at += count;
        }
        return true;
    }

    bool Sync() noexcept override {
        if (access_ == Access::Read) return true;
        if (!FlushFileBuffers(handle_)) return Failed();
        return true;
    }

    std::uint32_t LastError() const noexcept override { return lastError_; }

    Owned<ByteTransport> OpenChunkTransport(std::uint32_t& error) noexcept override;

private:
    // The space the file system holds for the file; 0 when unknown.
    std::uint64_t Allocated() noexcept {
        FILE_STANDARD_INFO standard{};
        if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) return 0;
        return static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    }

    bool Failed() noexcept {
        lastError_ = GetLastError();
        return false;
    }

    bool MoveTo(std::uint64_t offset) noexcept {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
            lastError_ = ERROR_NEGATIVE_SEEK;
            return false;
        }
        LONG high = static_cast<LONG>(offset >> 32);
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(handle_, static_cast<LONG>(static_cast<DWORD>(offset)), &high, FILE_BEGIN);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return Failed();
        return true;
    }

    HANDLE handle_;
    Access access_;
    std::uint32_t lastError_ = 0;
};

// Closes a handle opened only to look at a file.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~ScopedHandle() {
        if (Valid()) CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool Valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// The transport chunk streams over a Win32 file walk: winmm's mmio stream
// (the DOS I/O procedure) on the file's open handle, so that chunk I/O goes
// through mmioRead, mmioWrite and mmioSeek.
//
// mmio's own navigation falls short of what the engine relies on (its
// descend checks only that a walk starts inside the parent, rounds sizes in
// 32 bits, reports read errors as "not found"; its ascend pads only when the
// size changed), so the chunk walker does the navigation and uses mmio as a
// byte pipe. What is left of mmio's limits:
// - mmioWrite of 0 bytes cuts the file at the position (the DOS I/O
//   procedure passes it to _hwrite), so empty writes never reach it.
// - mmioSeek is signed 32-bit: this transport refuses positions past 2 GiB,
//   and files of 1 GiB or more are walked through the file's own calls
//   instead (a commit does not grow a file by a whole GiB of chunks).
// - The handle's file pointer is shared with the File calls, so every
//   transfer first seeks, and the walker keeps no window of what it read.
constexpr std::uint64_t kMmioLimit = 0x7FFFFFFFu;
constexpr std::uint64_t kOwnCallsFrom = 0x40000000u;  // file size walked through the file's own calls
constexpr LONG kMaxMmioTransfer = 0x40000000;

class MmioTransport final : public ByteTransport {
public:
    explicit MmioTransport(HMMIO stream) noexcept : stream_(stream) {}
    ~MmioTransport() override { Close(); }
    MmioTransport(const MmioTransport&) = delete;
    MmioTransport& operator=(const MmioTransport&) = delete;

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (!SeekTo(offset)) return false;
        if (buffer.empty()) return true;
        const LONG count = static_cast<LONG>(std::min<std::size_t>(buffer.size(), kMaxMmioTransfer));
        const LONG got = mmioRead(stream_, reinterpret_cast<HPSTR>(buffer.data()), count);
        if (got < 0) return false;
        done = static_cast<std::uint32_t>(got);
        return true;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        if (data.empty()) return true;
        if (offset + data.size() > kMmioLimit || !SeekTo(offset)) return false;
        const LONG count = static_cast<LONG>(std::min<std::size_t>(data.size(), kMaxMmioTransfer));
        const LONG written = mmioWrite(stream_, reinterpret_cast<const char*>(data.data()), count);
        if (written <= 0) return false;
        done = static_cast<std::uint32_t>(written);
        return true;
    }

    // The file may grow through the handle while the walker is open; a walk
    // ends where mmioRead comes back short.
    bool GetSize(std::uint64_t& size) noexcept override {
        size = kUnknownSize;
        return true;
    }

    std::uint64_t MaxPosition() const noexcept override { return kMmioLimit; }
    bool Stable() const noexcept override { return false; }

    std::uint32_t Close() noexcept override {
        if (stream_ == nullptr) return kChunkOk;
        const MMRESULT result = mmioClose(stream_, MMIO_FHOPEN);
        stream_ = nullptr;
        return result;
    }

private:
    bool SeekTo(std::uint64_t offset) noexcept {
        if (stream_ == nullptr || offset > kMmioLimit) return false;
        return mmioSeek(stream_, static_cast<LONG>(offset), SEEK_SET) == static_cast<LONG>(offset);
    }

    HMMIO stream_;
};

Owned<ByteTransport> Win32File::OpenChunkTransport(std::uint32_t& error) noexcept {
    error = 0;
    std::uint64_t size = 0;
    if (!GetSize(size) || size >= kOwnCallsFrom) return {};
    // The DOS I/O procedure starts at the handle's file pointer.
    LONG high = 0;
    SetLastError(NO_ERROR);
    if (SetFilePointer(handle_, 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        error = kChunkCannotSeek;
        return {};
    }
    MMIOINFO info{};
    info.fccIOProc = FOURCC_DOS;
    // The DOS I/O procedure takes the open file as an HFILE in adwInfo[0].
    info.adwInfo[0] = static_cast<DWORD>(HandleToLong(handle_));
    HMMIO stream = mmioOpenA(nullptr, &info, access_ == Access::ReadWrite ? MMIO_READWRITE : MMIO_READ);
    if (stream == nullptr) {
        error = info.wErrorRet != 0 ? info.wErrorRet : kChunkCannotOpen;
        return {};
    }
    Owned<ByteTransport> transport = Make<MmioTransport>(stream);
    if (!transport) {
        mmioClose(stream, MMIO_FHOPEN);
        error = MMIOERR_OUTOFMEMORY;
    }
    return transport;
}

// The directory part of a path, for a scratch file beside it.
bool DirectoryOf(const char* path, char (&directory)[MAX_PATH]) noexcept {
    const std::size_t length = std::strlen(path);
    std::size_t cut = length;
    while (cut > 0 && path[cut - 1] != '\\' && path[cut - 1] != '/' && path[cut - 1] != ':') --cut;
    if (cut == 0) {
        directory[0] = '.';
        directory[1] = '\0';
        return true;
    }
    // A root (\ or C:\ ) keeps its separator ("C:" alone would mean the
    // drive's current folder); otherwise the trailing separator goes.
    const bool root = cut == 1 || path[cut - 1] == ':' || (cut >= 2 && path[cut - 2] == ':');
    const std::size_t keep = root ? cut : cut - 1;
    if (keep >= MAX_PATH - 14) return false;  // GetTempFileNameA's limit
    std::memcpy(directory, path, keep);
    directory[keep] = '\0';
    return true;
}

class Win32FileSystem final : public FileSystem {
public:
    Owned<File> Open(const char* name, Access access, std::uint32_t& error) noexcept override {
        error = 0;
        if (name == nullptr) {
            error = ERROR_INVALID_PARAMETER;
            return {};
        }
        const bool write = access == Access::ReadWrite;
        HANDLE handle = CreateFileA(name, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, kShareMode, nullptr,
                                    write ? OPEN_ALWAYS : OPEN_EXISTING, kFileFlags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return {};
        }
        Owned<File> file = Make<Win32File>(handle, access);
        if (!file) {
            CloseHandle(handle);
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        return file;
    }

    // The copy goes to a scratch file beside the target that keeps other
    // writers out (it shares only reading, and deleting so that it can be
    // renamed while open), is filled from the open source handle, flushed,
    // and renamed over the target while still open. The handle the caller
    // goes on with is then opened as Open opens a file for writing; a share
    // mode without delete sharing cannot be had on a file another handle
    // renames, so that happens after the rename, and the file is checked to
    // be the copy. A target another handle holds open (no delete sharing)
    // cannot be replaced: the save fails and the target stays as it was.
    Owned<File> SaveAs(File& source, const char* target, std::uint32_t& error) noexcept override {
        error = 0;
        if (target == nullptr || *target == '\0') {
            error = ERROR_INVALID_PARAMETER;
            return {};
        }
        char resolved[MAX_PATH];
        if (!ResolveTarget(target, resolved, error)) return {};
        char directory[MAX_PATH];
        char scratchName[MAX_PATH];
        if (!DirectoryOf(resolved, directory)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return {};
        }
        if (GetTempFileNameA(directory, "wav", 0, scratchName) == 0) {
            error = GetLastError();
            return {};
        }
        HANDLE handle = CreateFileA(scratchName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, TRUNCATE_EXISTING, kFileFlags, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            DeleteFileA(scratchName);
            return {};
        }
        Owned<Win32File> scratch = Make<Win32File>(handle, Access::ReadWrite);
        if (!scratch) {
            CloseHandle(handle);
            DeleteFileA(scratchName);
            error = ERROR_NOT_ENOUGH_MEMORY;
            return {};
        }
        BY_HANDLE_FILE_INFORMATION copied{};
        if (!CopyContent(source, *scratch, error) || !scratch->Sync() ||
            !GetFileInformationByHandle(handle, &copied) ||
            !MoveFileExA(scratchName, resolved, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            if (error == 0) error = scratch->LastError() != 0 ? scratch->LastError() : GetLastError();
            scratch.reset();
            DeleteFileA(scratchName);
            return {};
        }
        scratch.reset();

        HANDLE held = CreateFileA(resolved, GENERIC_READ | GENERIC_WRITE, kShareMode, nullptr, OPEN_EXISTING,
                                  kFileFlags, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return {};
        }
        Owned<Win32File> file = Make<Win32File>(held, Access::ReadWrite);
        if (!file) {
            CloseHandle(held);
            error = ERROR_NOT_ENOUGH_MEMORY;
            return {};
        }
        BY_HANDLE_FILE_INFORMATION opened{};
        if (!GetFileInformationByHandle(held, &opened) || !SameIdentity(opened, copied)) {
            error = ERROR_SHARING_VIOLATION;  // another save took the name in between
            return {};
        }
        return file;
    }

    // Windows names ignore case, and one file has many spellings (relative
    // paths, 8.3 names): the file's identity decides.
    bool SameFile(File& file, const char* name) noexcept override {
        auto* native = dynamic_cast<Win32File*>(&file);
        if (native == nullptr || name == nullptr) return false;
        BY_HANDLE_FILE_INFORMATION open{};
        BY_HANDLE_FILE_INFORMATION named{};
        return GetFileInformationByHandle(native->Handle(), &open) && Identify(name, named) &&
               SameIdentity(open, named);
    }

    Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept override {
        return OpenFileChunkStream(file, error);
    }

private:
    static bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) noexcept {
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    }

    static bool Identify(const char* name, BY_HANDLE_FILE_INFORMATION& information) noexcept {
        // Access 0 only queries attributes, so a file held open elsewhere
        // without sharing can still be identified.
        ScopedHandle handle(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return handle.Valid() && GetFileInformationByHandle(handle.Get(), &information);
    }

    // The name of the file an existing target leads to (through symbolic
    // links, so the link stays and the file it names is replaced), or the
    // target itself when it does not exist yet. Folders, devices and pipes
    // are refused.
    static bool ResolveTarget(const char* target, char (&resolved)[MAX_PATH], std::uint32_t& error) noexcept {
        if (std::strlen(target) >= MAX_PATH) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        std::strcpy(resolved, target);
        ScopedHandle existing(CreateFileA(target, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!existing.Valid()) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) return true;
            error = code;
            return false;
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileType(existing.Get()) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(existing.Get(), &information)) {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = ERROR_ACCESS_DENIED;
            return false;
        }
        char final[MAX_PATH + 8];
        const DWORD length = GetFinalPathNameByHandleA(existing.Get(), final, sizeof final, FILE_NAME_NORMALIZED);
        if (length == 0 || length >= sizeof final) return true;  // keep the name as given
        // "\\?\C:\..." back to a plain name; "\\?\UNC\server\..." to "\\server\...".
        const char* plain = final;
        char unc[MAX_PATH + 8];
        if (std::strncmp(final, "\\\\?\\UNC\\", 8) == 0) {
            unc[0] = '\\';
            std::strcpy(unc + 1, final + 7);
            plain = unc;
        } else if (std::strncmp(final, "\\\\?\\", 4) == 0) {
            plain = final + 4;
        }
        if (std::strlen(plain) >= MAX_PATH) return true;
        std::strcpy(resolved, plain);
        return true;
    }

    // Every byte the source holds now, read through its own handle.
    static bool CopyContent(File& source, File& copy, std::uint32_t& error) noexcept {
        constexpr std::size_t kBuffer = 1 << 20;
        std::uint64_t size = 0;
        if (!source.GetSize(size)) {
            error = source.LastError() != 0 ? source.LastError() : ERROR_READ_FAULT;
            return false;
        }
        Bytes buffer = Bytes::Allocate(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kBuffer)));
        if (!buffer) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        for (std::uint64_t offset = 0;;) {
            std::uint32_t got = 0;
            if (!ReadFull(source, offset, buffer.span(), got)) {
                error = source.LastError() != 0 ? source.LastError() : ERROR_READ_FAULT;
                return false;
            }
            if (got == 0) return true;
            std::uint32_t put = 0;
            if (!WriteFull(copy, offset, buffer.span().first(got), put)) {
                error = copy.LastError() != 0 ? copy.LastError() : ERROR_DISK_FULL;
                return false;
            }
            offset += got;
        }
    }
};

}  // namespace

FileSystem& NativeFileSystem() noexcept {
    static Win32FileSystem fileSystem;
    return fileSystem;
}

FOURCC StringToFourcc(const char* text) noexcept {
    if (text == nullptr) return MakeFourcc(' ', ' ', ' ', ' ');
    return mmioStringToFOURCCA(text, 0);
}

void DebugOutput(const char* text) noexcept {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    if (length != 0 && text[length - 1] == '\n') return OutputDebugStringA(text);
    // One call per line where it fits, so a debugger shows whole lines.
    char line[2048];
    if (length + 2 <= sizeof line) {
        std::memcpy(line, text, length);
        line[length] = '\n';
        line[length + 1] = '\0';
        return OutputDebugStringA(line);
    }
    OutputDebugStringA(text);
    OutputDebugStringA("\n");
}

}  // namespace wave::platform
