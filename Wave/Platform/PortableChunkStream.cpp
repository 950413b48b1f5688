// RIFF chunk navigation over any File, with the behaviour of the multimedia
// chunk calls: descend with the four searches, ascend with size fix-up and
// padding for created chunks, create plain/RIFF/LIST chunks, and plain
// positioned reads, writes and seeks.
//
// Differences from those calls, on purpose: walks compute offsets in 64 bits
// and always move forward, so a size near 4 GiB ends a walk instead of
// wrapping it back; a read error is reported as such and not as "not found";
// and reads go through a small window so that walking thousands of small
// chunks costs a few file reads, not two per chunk. Writes go straight to the
// file and update the window, so the stream always sees its own writes. The
// file must not be changed by anything else while the stream is open.
#include <algorithm>
#include <cstring>
#include <limits>

#include "Wave/Platform/Platform.h"

namespace wave::platform {
namespace {

constexpr std::size_t kWindowSize = 8 * 1024;
constexpr std::uint32_t kChunkOutOfMemory = 258;  // the multimedia calls' value
constexpr std::uint64_t kChunkHeaderSize = 8;
constexpr std::uint64_t kFormTypeSize = 4;
constexpr std::uint64_t kMaxOffset32 = std::numeric_limits<std::uint32_t>::max();

std::uint32_t LoadU32(const std::byte* bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void StoreU32(std::byte* bytes, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::uint64_t PaddedSize(std::uint32_t size) noexcept {
    return std::uint64_t{size} + (size & 1U);
}

class PortableChunkStream final : public ChunkStream {
public:
    PortableChunkStream(File& file, std::uint64_t fileSize, Bytes window) noexcept
        : file_(file), fileSize_(fileSize), window_(std::move(window)) {}

    std::uint32_t Descend(MMCKINFO& ck, const MMCKINFO* parent, ChunkSearch search) noexcept override {
        // Taken before ck is filled, in case the caller passed one record twice.
        const FOURCC wantedId = ck.ckid;
        const FOURCC wantedType = ck.fccType;
        std::uint64_t end = fileSize_;
        if (parent != nullptr) end = std::min(end, std::uint64_t{parent->dwDataOffset} + parent->cksize);

        std::uint64_t offset = position_;
        while (offset + kChunkHeaderSize <= end) {
            std::byte header[kChunkHeaderSize + kFormTypeSize];
            std::uint32_t got = 0;
            if (!ReadBytes(offset, header, got)) return kChunkCannotRead;
            if (got < kChunkHeaderSize) return kChunkNotFound;  // the file is shorter than it was

            const FOURCC id = LoadU32(header);
            const std::uint32_t size = LoadU32(header + 4);
            const std::uint64_t dataOffset = offset + kChunkHeaderSize;
            if (dataOffset > kMaxOffset32) return kChunkNotFound;  // not expressible in MMCKINFO

            // A RIFF or LIST chunk too small to hold its form type is an
            // ordinary chunk to every search, except a RIFF search: a RIFF
            // size is often a placeholder (0 from a recorder that never
            // finished), and the form type behind it is still there.
            const bool formInFile = got >= kChunkHeaderSize + kFormTypeSize;
            const bool hasForm = (id == kRiffId || id == kListId) && formInFile &&
                                 (size >= kFormTypeSize || (id == kRiffId && search == ChunkSearch::FindRiff));
            const FOURCC form = hasForm ? LoadU32(header + kChunkHeaderSize) : 0;

            if (Matches(search, id, hasForm, form, wantedId, wantedType)) {
                ck.ckid = id;
                ck.cksize = size;
                ck.fccType = form;
                ck.dwDataOffset = static_cast<std::uint32_t>(dataOffset);
                ck.dwFlags = 0;
                position_ = dataOffset + (hasForm ? kFormTypeSize : 0);
                return kChunkOk;
            }
            offset = dataOffset + PaddedSize(size);  // 64-bit: strictly forward
        }
        return kChunkNotFound;
    }

    std::uint32_t Ascend(MMCKINFO& ck) noexcept override {
        if ((ck.dwFlags & kChunkDirty) != 0) {
            if (position_ < ck.dwDataOffset) return kChunkCannotSeek;
            const std::uint64_t length = position_ - ck.dwDataOffset;
            if (length > kMaxOffset32) return kChunkCannotWrite;
            const auto length32 = static_cast<std::uint32_t>(length);
            if (length32 != ck.cksize) {
                std::byte size[4];
                StoreU32(size, length32);
                if (!WriteBytes(std::uint64_t{ck.dwDataOffset} - 4, size)) return kChunkCannotWrite;
                ck.cksize = length32;
            }
            if ((length32 & 1U) != 0) {
                const std::byte pad[1] = {std::byte{0}};
                if (!WriteBytes(position_, pad)) return kChunkCannotWrite;
            }
            ck.dwFlags &= ~kChunkDirty;
        }
        position_ = std::uint64_t{ck.dwDataOffset} + PaddedSize(ck.cksize);
        return kChunkOk;
    }

    std::uint32_t CreateChunk(MMCKINFO& ck, ChunkKind kind) noexcept override {
        const bool hasForm = kind == ChunkKind::Riff || kind == ChunkKind::List;
        const FOURCC id = kind == ChunkKind::Riff ? kRiffId : kind == ChunkKind::List ? kListId : ck.ckid;
        const std::uint64_t dataOffset = position_ + kChunkHeaderSize;
        if (dataOffset > kMaxOffset32) return kChunkCannotWrite;

        std::byte header[kChunkHeaderSize + kFormTypeSize];
        StoreU32(header, id);
        StoreU32(header + 4, ck.cksize);
        StoreU32(header + 8, ck.fccType);
        const std::size_t headerSize = hasForm ? sizeof header : kChunkHeaderSize;
        // On failure the position stays where the chunk would have begun.
        if (!WriteBytes(position_, std::span<const std::byte>(header, headerSize))) return kChunkCannotWrite;

        ck.ckid = id;
        ck.dwDataOffset = static_cast<std::uint32_t>(dataOffset);
        ck.dwFlags = kChunkDirty;
        position_ += headerSize;
        return kChunkOk;
    }

    bool Read(std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        const bool ok = ReadBytes(position_, buffer, done);
        position_ += done;
        return ok;
    }

    bool Write(std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        const bool ok = WriteBytes(position_, data, done);
        position_ += done;
        return ok;
    }

    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) noexcept override {
        std::int64_t target = offset;
        if (origin == SeekOrigin::Current) {
            const auto here = static_cast<std::int64_t>(position_);
            if (offset > 0 && here > std::numeric_limits<std::int64_t>::max() - offset) return -1;
            target = here + offset;
        }
        if (target < 0) return -1;
        position_ = static_cast<std::uint64_t>(target);
        return target;
    }

    std::uint32_t Close() noexcept override { return kChunkOk; }

private:
    static bool Matches(ChunkSearch search, FOURCC id, bool hasForm, FOURCC form, FOURCC wantedId,
                        FOURCC wantedType) noexcept {
        switch (search) {
            case ChunkSearch::Next:
                return true;
            case ChunkSearch::FindChunk:
                return id == wantedId;
            case ChunkSearch::FindRiff:
                return id == kRiffId && hasForm && (wantedType == 0 || form == wantedType);
            case ChunkSearch::FindList:
                return id == kListId && hasForm && (wantedType == 0 || form == wantedType);
        }
        return false;
    }

    // Small reads are served from the window, refilled at the requested
    // offset when they miss it (walks move forward); large ones go straight
    // to the file, which holds the same bytes.
    bool ReadBytes(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept {
        done = 0;
        if (buffer.empty()) return true;
        if (!window_ || buffer.size() > window_.size()) return ReadFull(file_, offset, buffer, done);
        if (!InWindow(offset, buffer.size())) {
            windowLength_ = 0;
            std::uint32_t got = 0;
            if (!ReadFull(file_, offset, window_.span(), got)) return false;
            windowStart_ = offset;
            windowLength_ = got;
        }
        // Here offset >= windowStart_ and the window ends at or after offset.
        const std::uint64_t available = windowStart_ + windowLength_ - offset;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(available, buffer.size()));
        if (count != 0) std::memcpy(buffer.data(), window_.data() + (offset - windowStart_), count);
        done = static_cast<std::uint32_t>(count);
        return true;
    }

    bool InWindow(std::uint64_t offset, std::size_t size) const noexcept {
        return windowLength_ != 0 && offset >= windowStart_ && offset + size <= windowStart_ + windowLength_;
    }

    bool WriteBytes(std::uint64_t offset, std::span<const std::byte> data) noexcept {
        std::uint32_t done = 0;
        return WriteBytes(offset, data, done);
    }

    bool WriteBytes(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept {
        const bool ok = WriteFull(file_, offset, data, done);
        // Whatever reached the file is mirrored in the window and the size.
        const std::uint64_t writtenEnd = offset + done;
        if (done != 0) fileSize_ = std::max(fileSize_, writtenEnd);
        const std::uint64_t windowEnd = windowStart_ + windowLength_;
        if (windowLength_ != 0 && offset < windowEnd && writtenEnd > windowStart_) {
            const std::uint64_t from = std::max(offset, windowStart_);
            const std::uint64_t to = std::min(writtenEnd, windowEnd);
            std::memcpy(window_.data() + (from - windowStart_), data.data() + (from - offset),
                        static_cast<std::size_t>(to - from));
        }
        return ok;
    }

    File& file_;
    std::uint64_t position_ = 0;
    std::uint64_t fileSize_ = 0;
    Bytes window_;  // empty: no memory for it, every read goes to the file
    std::uint64_t windowStart_ = 0;
    std::uint32_t windowLength_ = 0;
};

}  // namespace

Owned<ChunkStream> OpenPortableChunkStream(File& file, std::uint32_t& error) noexcept {
    std::uint64_t fileSize = 0;
    if (!file.GetSize(fileSize)) {
        error = kChunkCannotOpen;
        return {};
    }
    Owned<PortableChunkStream> stream = Make<PortableChunkStream>(file, fileSize, Bytes::Allocate(kWindowSize));
    if (!stream) {
        error = kChunkOutOfMemory;
        return {};
    }
    error = kChunkOk;
    return stream;
}

}  // namespace wave::platform
