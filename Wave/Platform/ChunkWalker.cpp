#include "Wave/Platform/ChunkWalker.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Wave/Platform/LittleEndian.h"

namespace wave::platform {
namespace {

constexpr std::uint64_t kChunkHeaderSize = 8;
constexpr std::uint64_t kFormTypeSize = 4;
constexpr std::uint64_t kMaxOffset32 = std::numeric_limits<std::uint32_t>::max();

// One transfer never asks for more than this, so a count always fits the
// 32-bit `done` of ReadAt/WriteAt.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::uint64_t PaddedSize(std::uint32_t size) noexcept { return std::uint64_t{size} + (size & 1U); }

bool Matches(ChunkSearch search, FOURCC id, bool hasForm, FOURCC form, FOURCC wantedId, FOURCC wantedType) noexcept {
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

}  // namespace

bool ReadFull(ByteTransport& transport, std::uint64_t offset, std::span<std::byte> buffer,
              std::uint32_t& done) noexcept {
    done = 0;
    // `done` could not count a longer transfer; nothing in the library asks.
    if (buffer.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    while (done < buffer.size()) {
        std::span<std::byte> rest = buffer.subspan(done);
        if (rest.size() > kMaxTransfer) rest = rest.first(kMaxTransfer);
        std::uint32_t got = 0;
        if (!transport.ReadAt(offset + done, rest, got)) return false;
        if (got == 0) break;  // end of the bytes
        if (got > rest.size()) got = static_cast<std::uint32_t>(rest.size());
        done += got;
    }
    return true;
}

bool WriteFull(ByteTransport& transport, std::uint64_t offset, std::span<const std::byte> data,
               std::uint32_t& done) noexcept {
    done = 0;
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    while (done < data.size()) {
        std::span<const std::byte> rest = data.subspan(done);
        if (rest.size() > kMaxTransfer) rest = rest.first(kMaxTransfer);
        std::uint32_t put = 0;
        if (!transport.WriteAt(offset + done, rest, put)) return false;
        // A write that moves nothing without an error would repeat forever;
        // it means there is no room left (the POSIX file reports ENOSPC).
        if (put == 0) return false;
        if (put > rest.size()) put = static_cast<std::uint32_t>(rest.size());
        done += put;
    }
    return true;
}

ChunkWalker::ChunkWalker(ByteTransport& transport, std::uint64_t size, Bytes window) noexcept
    : transport_(transport), size_(size), window_(std::move(window)) {}

ChunkWalker::ChunkWalker(Owned<ByteTransport> transport, std::uint64_t size, Bytes window) noexcept
    : owned_(std::move(transport)), transport_(*owned_), size_(size), window_(std::move(window)) {}

std::uint32_t ChunkWalker::Descend(MMCKINFO& ck, const MMCKINFO* parent, ChunkSearch search) noexcept {
    // Taken before ck is filled, in case the caller passed one record twice.
    const FOURCC wantedId = ck.ckid;
    const FOURCC wantedType = ck.fccType;
    std::uint64_t end = std::min(size_, transport_.MaxPosition() + 1);
    if (parent != nullptr) end = std::min(end, std::uint64_t{parent->dwDataOffset} + parent->cksize);

    std::uint64_t offset = position_;
    while (offset + kChunkHeaderSize <= end) {
        std::byte header[kChunkHeaderSize + kFormTypeSize];
        std::uint32_t got = 0;
        if (!ReadBytes(offset, header, got)) return kChunkCannotRead;
        if (got < kChunkHeaderSize) return kChunkNotFound;  // the bytes end here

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

std::uint32_t ChunkWalker::Ascend(MMCKINFO& ck) noexcept {
    if ((ck.dwFlags & kChunkDirty) != 0) {
        // The size field sits just before the data.
        if (ck.dwDataOffset < kChunkHeaderSize || position_ < ck.dwDataOffset) return kChunkCannotSeek;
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
    const std::uint64_t end = std::uint64_t{ck.dwDataOffset} + PaddedSize(ck.cksize);
    if (end > transport_.MaxPosition()) return kChunkCannotSeek;
    position_ = end;
    return kChunkOk;
}

std::uint32_t ChunkWalker::CreateChunk(MMCKINFO& ck, ChunkKind kind) noexcept {
    const bool hasForm = kind == ChunkKind::Riff || kind == ChunkKind::List;
    const FOURCC id = kind == ChunkKind::Riff ? kRiffId : kind == ChunkKind::List ? kListId : ck.ckid;
    const std::uint64_t dataOffset = position_ + kChunkHeaderSize;
    const std::size_t headerSize = hasForm ? kChunkHeaderSize + kFormTypeSize : kChunkHeaderSize;
    if (dataOffset > kMaxOffset32 || position_ + headerSize > transport_.MaxPosition()) return kChunkCannotWrite;

    std::byte header[kChunkHeaderSize + kFormTypeSize];
    StoreU32(header, id);
    StoreU32(header + 4, ck.cksize);
    StoreU32(header + 8, ck.fccType);
    // On failure the position stays where the chunk would have begun.
    if (!WriteBytes(position_, std::span<const std::byte>(header, headerSize))) return kChunkCannotWrite;

    ck.ckid = id;
    ck.dwDataOffset = static_cast<std::uint32_t>(dataOffset);
    ck.dwFlags = kChunkDirty;
    position_ += headerSize;
    return kChunkOk;
}

bool ChunkWalker::Read(std::span<std::byte> buffer, std::uint32_t& done) noexcept {
    const bool ok = ReadBytes(position_, buffer, done);
    position_ += done;
    return ok;
}

bool ChunkWalker::Write(std::span<const std::byte> data, std::uint32_t& done) noexcept {
    const bool ok = WriteBytes(position_, data, done);
    position_ += done;
    return ok;
}

std::int64_t ChunkWalker::Seek(std::int64_t offset, SeekOrigin origin) noexcept {
    std::int64_t target = offset;
    if (origin == SeekOrigin::Current) {
        const auto here = static_cast<std::int64_t>(position_);
        if (offset > 0 && here > std::numeric_limits<std::int64_t>::max() - offset) return -1;
        target = here + offset;
    }
    if (target < 0 || static_cast<std::uint64_t>(target) > transport_.MaxPosition()) return -1;
    position_ = static_cast<std::uint64_t>(target);
    return target;
}

std::uint32_t ChunkWalker::Close() noexcept {
    if (closed_) return kChunkOk;
    closed_ = true;
    return transport_.Close();
}

// Small reads are served from the window, refilled at the requested offset
// when they miss it (walks move forward); large ones go straight to the
// transport, which holds the same bytes.
bool ChunkWalker::ReadBytes(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept {
    done = 0;
    if (buffer.empty()) return true;
    if (!window_ || buffer.size() > window_.size()) return ReadFull(transport_, offset, buffer, done);
    if (!InWindow(offset, buffer.size())) {
        windowLength_ = 0;
        std::uint32_t got = 0;
        if (!ReadFull(transport_, offset, window_.span(), got)) return false;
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

bool ChunkWalker::InWindow(std::uint64_t offset, std::size_t size) const noexcept {
    return windowLength_ != 0 && offset >= windowStart_ && offset + size <= windowStart_ + windowLength_;
}

bool ChunkWalker::WriteBytes(std::uint64_t offset, std::span<const std::byte> data) noexcept {
    std::uint32_t done = 0;
    return WriteBytes(offset, data, done);
}

bool ChunkWalker::WriteBytes(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept {
    done = 0;
    // An empty write never reaches the transport: the multimedia stream
    // would cut the file there.
    if (data.empty()) return true;
    if (offset + data.size() > transport_.MaxPosition()) return false;
    const bool ok = WriteFull(transport_, offset, data, done);
    // Whatever reached the transport is mirrored in the window and the size.
    const std::uint64_t writtenEnd = offset + done;
    if (done != 0 && size_ != ByteTransport::kUnknownSize) size_ = std::max(size_, writtenEnd);
    const std::uint64_t windowEnd = windowStart_ + windowLength_;
    if (windowLength_ != 0 && offset < windowEnd && writtenEnd > windowStart_) {
        const std::uint64_t from = std::max(offset, windowStart_);
        const std::uint64_t to = std::min(writtenEnd, windowEnd);
        std::memcpy(window_.data() + (from - windowStart_), data.data() + (from - offset),
                    static_cast<std::size_t>(to - from));
    }
    return ok;
}

namespace {

// What both ways of opening a walker share: the transport's size, a read
// window where its bytes stay put, and the errors. `make(size, window)`
// constructs the walker.
template <class Construct>
Owned<ChunkStream> OpenWalker(ByteTransport& transport, std::uint32_t& error, Construct&& make) noexcept {
    std::uint64_t size = 0;
    if (!transport.GetSize(size)) {
        error = kChunkCannotOpen;
        return {};
    }
    Owned<ChunkWalker> walker = make(size, transport.Stable() ? Bytes::Allocate(ChunkWalker::kWindowSize) : Bytes{});
    if (!walker) {
        error = kChunkOutOfMemory;
        return {};
    }
    error = kChunkOk;
    return walker;
}

}  // namespace

Owned<ChunkStream> OpenChunkWalker(ByteTransport& transport, std::uint32_t& error) noexcept {
    return OpenWalker(transport, error, [&](std::uint64_t size, Bytes window) {
        return Make<ChunkWalker>(transport, size, std::move(window));
    });
}

Owned<ChunkStream> OpenChunkWalker(Owned<ByteTransport> transport, std::uint32_t& error) noexcept {
    if (!transport) {
        error = kChunkCannotOpen;
        return {};
    }
    ByteTransport& bytes = *transport;
    // Without memory for the walker, the transport stays here and closes itself.
    return OpenWalker(bytes, error, [&](std::uint64_t size, Bytes window) {
        return Make<ChunkWalker>(std::move(transport), size, std::move(window));
    });
}

}  // namespace wave::platform
