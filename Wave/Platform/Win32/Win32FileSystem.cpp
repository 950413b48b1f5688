// The Win32 platform layer: files through CreateFileA and the handle calls,
// RIFF chunks through winmm's mmio stream over the same open handle.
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
    Access Mode() const noexcept { return access_; }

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

// A chunk stream over winmm's mmio on the open handle.
//
// mmio's own navigation falls short of what the engine relies on, so only
// part of it is used:
// - mmioDescend checks only that the walk starts inside the parent, not that
//   it stays there; it rounds cksize + 1 in 32 bits (a size of 0xFFFFFFFF
//   wraps to 0 and the walk reads audio as chunk headers); it reports read
//   errors as "not found"; and its offsets go through mmioSeek, which is a
//   signed 32-bit LONG. Descend walks the headers itself with 64-bit bounds,
//   reading them with mmioRead.
// - mmioAscend writes the pad byte of a created chunk only when the size
//   field had to change, and wraps like mmioDescend. Ascend is done here.
// - mmioCreateChunk writes a form type for any chunk whose id is RIFF or
//   LIST, even when it was not created as one; that case is written here,
//   every other one goes through mmioCreateChunk.
// - mmioWrite of 0 bytes cuts the file at the position (the DOS I/O
//   procedure passes it to _hwrite), so empty writes never reach it.
// - mmioSeek is signed 32-bit: this stream refuses positions past 2 GiB, and
//   files of 1 GiB or more get the portable stream instead (a commit does not
//   grow a file by a whole GiB of chunks).
// The handle's file pointer is shared with the File calls, so every
// operation first seeks to the stream's own position.
constexpr std::uint64_t kMmioLimit = 0x7FFFFFFFu;
constexpr std::uint64_t kPortableFrom = 0x40000000u;  // file size that gets the portable stream
constexpr LONG kMaxMmioTransfer = 0x40000000;

std::uint32_t LoadLittle32(const std::byte* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void StoreLittle32(std::byte* bytes, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

class MmioChunkStream final : public ChunkStream {
public:
    explicit MmioChunkStream(HMMIO stream) noexcept : stream_(stream) {}
    ~MmioChunkStream() override {
        if (stream_ != nullptr) mmioClose(stream_, MMIO_FHOPEN);
    }
    MmioChunkStream(const MmioChunkStream&) = delete;
    MmioChunkStream& operator=(const MmioChunkStream&) = delete;

    std::uint32_t Descend(MMCKINFO& ck, const MMCKINFO* parent, ChunkSearch search) noexcept override {
        const std::uint64_t start = position_;
        std::uint64_t end = kMmioLimit + 1;
        if (parent != nullptr) end = std::min(end, std::uint64_t{parent->dwDataOffset} + parent->cksize);
        std::uint64_t at = start;
        while (at + 8 <= end) {
            std::byte header[12]{};
            std::uint32_t got = 0;
            if (!SeekTo(at) || !ReadRaw(header, got)) {
                SeekTo(start);
                return kChunkCannotRead;
            }
            if (got < 8) break;  // the file ends here
            const FOURCC id = LoadLittle32(header);
            const std::uint32_t size = LoadLittle32(header + 4);
            // A RIFF or LIST chunk too small for its form type is a plain
            // one, except to a RIFF search: a RIFF size is often a
            // placeholder (0 from a recorder that never finished) with the
            // form type still behind it. The same rule as the portable stream.
            const bool hasForm = (id == kRiffId || id == kListId) && got == 12 &&
                                 (size >= 4 || (id == kRiffId && search == ChunkSearch::FindRiff));
            const FOURCC form = hasForm ? LoadLittle32(header + 8) : 0;
            if (Matches(search, ck, id, hasForm, form)) {
                const std::uint64_t data = at + 8;
                const std::uint64_t afterHeader = hasForm ? data + 4 : data;
                if (!SeekTo(afterHeader)) return kChunkCannotSeek;
                ck.ckid = id;
                ck.cksize = size;
                ck.fccType = form;
                ck.dwDataOffset = static_cast<std::uint32_t>(data);
                ck.dwFlags = 0;
                return kChunkOk;
            }
            at += 8 + std::uint64_t{size} + (size & 1u);
        }
        SeekTo(start);
        return kChunkNotFound;
    }

    std::uint32_t Ascend(MMCKINFO& ck) noexcept override {
        if ((ck.dwFlags & kChunkDirty) != 0) {
            if (ck.dwDataOffset < 8 || position_ < ck.dwDataOffset) return kChunkCannotSeek;
            const std::uint64_t length = position_ - ck.dwDataOffset;
            if (length > 0xFFFFFFFFu) return kChunkCannotWrite;
            if ((length & 1u) != 0) {
                const std::byte pad[1]{};
                if (!WriteAll(position_, pad)) return kChunkCannotWrite;
            }
            if (length != ck.cksize) {
                std::byte size[4];
                StoreLittle32(size, static_cast<std::uint32_t>(length));
                if (!WriteAll(std::uint64_t{ck.dwDataOffset} - 4, size)) return kChunkCannotWrite;
                ck.cksize = static_cast<std::uint32_t>(length);
            }
            ck.dwFlags &= ~kChunkDirty;
        }
        const std::uint64_t end = std::uint64_t{ck.dwDataOffset} + ck.cksize + (ck.cksize & 1u);
        return SeekTo(end) ? kChunkOk : kChunkCannotSeek;
    }

    std::uint32_t CreateChunk(MMCKINFO& ck, ChunkKind kind) noexcept override {
        const std::uint64_t start = position_;
        const std::uint64_t headerSize = kind == ChunkKind::Plain ? 8 : 12;
        if (start + headerSize > kMmioLimit) return kChunkCannotWrite;
        if (kind == ChunkKind::Plain && (ck.ckid == kRiffId || ck.ckid == kListId)) {
            std::byte header[8];
            StoreLittle32(header, ck.ckid);
            StoreLittle32(header + 4, ck.cksize);
            if (!WriteAll(start, header)) {
                SeekTo(start);
                return kChunkCannotWrite;
            }
            ck.dwDataOffset = static_cast<std::uint32_t>(start + 8);
            ck.dwFlags = kChunkDirty;
            return kChunkOk;
        }
        if (!SeekTo(start)) return kChunkCannotSeek;
        ::MMCKINFO native{ck.ckid, ck.cksize, ck.fccType, ck.dwDataOffset, ck.dwFlags};
        const UINT flag = kind == ChunkKind::Riff ? MMIO_CREATERIFF : kind == ChunkKind::List ? MMIO_CREATELIST : 0;
        const MMRESULT result = mmioCreateChunk(stream_, &native, flag);
        if (result != MMSYSERR_NOERROR) {
            SeekTo(start);
            return result;
        }
        ck = MMCKINFO{native.ckid, native.cksize, native.fccType, native.dwDataOffset, native.dwFlags | kChunkDirty};
        position_ = start + headerSize;
        return kChunkOk;
    }

    bool Read(std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        return SeekTo(position_) && ReadRaw(buffer, done);
    }

    bool Write(std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        if (data.empty()) return true;
        if (position_ + data.size() > kMmioLimit) return false;
        if (!SeekTo(position_)) return false;
        const std::byte* next = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const LONG count = static_cast<LONG>(std::min<std::size_t>(left, kMaxMmioTransfer));
            const LONG written = mmioWrite(stream_, reinterpret_cast<const char*>(next), count);
            if (written <= 0) return false;
            next += written;
            left -= static_cast<std::size_t>(written);
            done += static_cast<std::uint32_t>(written);
            position_ += static_cast<std::uint64_t>(written);
        }
        return true;
    }

    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) noexcept override {
        const std::int64_t base = origin == SeekOrigin::Set ? 0 : static_cast<std::int64_t>(position_);
        if (offset > static_cast<std::int64_t>(kMmioLimit) || offset < -static_cast<std::int64_t>(kMmioLimit)) return -1;
        const std::int64_t target = base + offset;
        if (target < 0 || static_cast<std::uint64_t>(target) > kMmioLimit) return -1;
        return SeekTo(static_cast<std::uint64_t>(target)) ? target : -1;
    }

    std::uint32_t Close() noexcept override {
        if (stream_ == nullptr) return kChunkOk;
        const MMRESULT result = mmioClose(stream_, MMIO_FHOPEN);
        stream_ = nullptr;
        return result;
    }

private:
    static bool Matches(ChunkSearch search, const MMCKINFO& wanted, FOURCC id, bool hasForm, FOURCC form) noexcept {
        switch (search) {
        case ChunkSearch::FindChunk: return id == wanted.ckid;
        case ChunkSearch::FindRiff: return id == kRiffId && hasForm && (wanted.fccType == 0 || form == wanted.fccType);
        case ChunkSearch::FindList: return id == kListId && hasForm && (wanted.fccType == 0 || form == wanted.fccType);
        case ChunkSearch::Next: return true;
        }
        return false;
    }

    bool SeekTo(std::uint64_t offset) noexcept {
        if (stream_ == nullptr || offset > kMmioLimit) return false;
        if (mmioSeek(stream_, static_cast<LONG>(offset), SEEK_SET) != static_cast<LONG>(offset)) return false;
        position_ = offset;
        return true;
    }

    // Reads at the handle's file pointer (already at position_).
    bool ReadRaw(std::span<std::byte> buffer, std::uint32_t& done) noexcept {
        done = 0;
        std::byte* next = buffer.data();
        std::size_t left = buffer.size();
        while (left > 0) {
            const LONG count = static_cast<LONG>(std::min<std::size_t>(left, kMaxMmioTransfer));
            const LONG got = mmioRead(stream_, reinterpret_cast<HPSTR>(next), count);
            if (got < 0) return false;
            if (got == 0) break;
            next += got;
            left -= static_cast<std::size_t>(got);
            done += static_cast<std::uint32_t>(got);
            position_ += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    bool WriteAll(std::uint64_t offset, std::span<const std::byte> data) noexcept {
        std::uint32_t done = 0;
        return SeekTo(offset) && Write(data, done) && done == data.size();
    }

    HMMIO stream_;
    std::uint64_t position_ = 0;
};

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

    // CopyFileA writes the target in place, so a copy that fails half-way
    // would destroy it. The copy goes to a scratch file beside the target and
    // replaces it in one rename. A target held open by a handle (no delete
    // sharing) makes the rename, and so the copy, fail.
    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override {
        error = 0;
        if (from == nullptr || to == nullptr || *to == '\0') {
            error = ERROR_INVALID_PARAMETER;
            return false;
        }
        char directory[MAX_PATH];
        char scratch[MAX_PATH];
        if (!DirectoryOf(to, directory)) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        if (GetTempFileNameA(directory, "wav", 0, scratch) == 0) {
            error = GetLastError();
            return false;
        }
        if (!CopyFileA(from, scratch, FALSE) ||
            !MoveFileExA(scratch, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = GetLastError();
            DeleteFileA(scratch);
            return false;
        }
        return true;
    }

    // Windows names are case-insensitive; other spellings of one file
    // (relative paths, 8.3 names) are caught by the file's identity.
    bool SameFile(const char* a, const char* b) noexcept override {
        if (a == nullptr || b == nullptr) return false;
        if (_stricmp(a, b) == 0) return true;
        BY_HANDLE_FILE_INFORMATION first{};
        BY_HANDLE_FILE_INFORMATION second{};
        if (!Identify(a, first) || !Identify(b, second)) return false;
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    }

    Owned<ChunkStream> OpenChunkStream(File& file, std::uint32_t& error) noexcept override {
        error = 0;
        auto* native = dynamic_cast<Win32File*>(&file);
        std::uint64_t size = 0;
        if (native == nullptr || !native->GetSize(size) || size >= kPortableFrom) {
            return OpenPortableChunkStream(file, error);
        }
        // The DOS I/O procedure starts at the handle's file pointer.
        LONG high = 0;
        SetLastError(NO_ERROR);
        if (SetFilePointer(native->Handle(), 0, &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR) {
            error = kChunkCannotSeek;
            return {};
        }
        MMIOINFO info{};
        info.fccIOProc = FOURCC_DOS;
        // The DOS I/O procedure takes the open file as an HFILE in adwInfo[0].
        info.adwInfo[0] = static_cast<DWORD>(HandleToLong(native->Handle()));
        const DWORD mode = native->Mode() == Access::ReadWrite ? MMIO_READWRITE : MMIO_READ;
        HMMIO stream = mmioOpenA(nullptr, &info, mode);
        if (stream == nullptr) {
            error = info.wErrorRet != 0 ? info.wErrorRet : kChunkCannotOpen;
            return {};
        }
        Owned<ChunkStream> chunks = Make<MmioChunkStream>(stream);
        if (!chunks) {
            mmioClose(stream, MMIO_FHOPEN);
            error = MMIOERR_OUTOFMEMORY;
        }
        return chunks;
    }

private:
    static bool Identify(const char* name, BY_HANDLE_FILE_INFORMATION& information) noexcept {
        // Access 0 only queries attributes, so a file held open elsewhere
        // without sharing can still be identified.
        ScopedHandle handle(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return handle.Valid() && GetFileInformationByHandle(handle.Get(), &information);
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
