/*
 * Tracks the kept chunks and whether the data of each still lies in the file or in a memory pool.
 * A record's location is a file offset while its bit in inMemory_ is clear and a pool offset once
 * it is set, so the two change together. Prepare sizes the table, Add fills it, and the Load
 * methods bring in data that a write is about to overwrite. SettleInFile turns the records back
 * into file offsets after a commit.
 */
#include "Wave/Internal/KeptChunks.h"

#include <cstring>
#include <limits>

namespace wave {

bool KeptChunks::Prepare(std::uint32_t count) noexcept {
    *this = KeptChunks{};
    if (count == 0) return true;
    // Counted in 64 bits: on a 32-bit system the records of a file of
    // hundreds of millions of tiny chunks would not fit in a size_t.
    const std::uint64_t recordBytes = std::uint64_t{count} * sizeof(Chunk);
    if (recordBytes > std::numeric_limits<std::size_t>::max()) return false;
    Bytes records = Bytes::Allocate(static_cast<std::size_t>(recordBytes));
    // One bit per chunk, rounded up: 9 chunks take 2 bytes.
    Bytes inMemory = Bytes::Allocate((std::size_t{count} + 7) / 8);
    if (!records || !inMemory) return false;
    records_ = std::move(records);
    inMemory_ = std::move(inMemory);
    return true;
}

// Has no capacity check, so it may run at most as often as Prepare's count. Chunks before the
// audio must come first, because beforeCount_ is the index where the others begin.
void KeptChunks::Add(platform::FOURCC id, std::uint32_t size, std::uint32_t dataOffset, bool beforeAudio) noexcept {
    Records()[count_++] = Chunk{id, size, dataOffset};
    const std::uint64_t bytes = ChunkBytesFor(size);
    if (beforeAudio) {
        ++beforeCount_;
        beforeBytes_ += bytes;
    } else {
        afterBytes_ += bytes;
        if (firstInFileAfterAudio_ == kNone) firstInFileAfterAudio_ = dataOffset;
    }
}

void KeptChunks::FindFirstInFileAfterAudio() noexcept {
    firstInFileAfterAudio_ = kNone;
    for (std::uint32_t index = beforeCount_; index < count_; ++index) {
        if (!InMemory(index)) {
            firstInFileAfterAudio_ = At(index).location;
            return;
        }
    }
}

bool KeptChunks::InMemory(std::uint32_t index) const noexcept {
    // Index 10, for example, is bit 2 of byte 1.
    return (std::to_integer<unsigned>(inMemory_.data()[index / 8]) >> (index % 8) & 1u) != 0;
}

// Valid only while InMemory(index) holds; otherwise location is a file offset and would index the
// pool wrongly.
std::span<const std::byte> KeptChunks::Data(std::uint32_t index) const noexcept {
    const Chunk& chunk = At(index);
    return pool_.span().subspan(chunk.location, chunk.size);
}

// Walks the chunks three times: to add up sizes, to read, and to update the records. The picker
// must choose the same chunks each time, or the offsets would not match the bytes read.
template <class Picker>
bool KeptChunks::LoadPicked(platform::File& file, std::uint64_t beforeStart, std::uint64_t afterStart,
                            Picker&& pick) noexcept {
    const auto picked = [&](std::uint32_t index, const Chunk& chunk, std::uint64_t placed) {
        return !InMemory(index) && pick(index, chunk, placed);
    };
    std::uint64_t needed = 0;
    ForEachPlaced(beforeStart, afterStart, [&](std::uint32_t index, const Chunk& chunk, std::uint64_t placed) {
        if (picked(index, chunk, placed)) needed += chunk.size;
    });

    // The new pool holds what the old one did and the picked chunks after it;
    // it replaces the old one only once every read succeeded.
    const std::uint64_t used = pool_.size();
    Bytes pool;
    if (needed != 0) {
        // Pool offsets are stored in the 32-bit location field.
        if (used + needed > 0xFFFFFFFFull) return false;
        pool = Bytes::Allocate(static_cast<std::size_t>(used + needed));
        if (!pool) return false;
        if (used != 0) std::memcpy(pool.data(), pool_.data(), static_cast<std::size_t>(used));
        std::uint64_t at = used;
        bool read = true;
        ForEachPlaced(beforeStart, afterStart, [&](std::uint32_t index, const Chunk& chunk, std::uint64_t placed) {
            if (!read || !picked(index, chunk, placed)) return;
            std::uint32_t done = 0;
            const std::span<std::byte> target = pool.span().subspan(static_cast<std::size_t>(at), chunk.size);
            read = platform::ReadFull(file, chunk.location, target, done) && done == chunk.size;
            at += chunk.size;
        });
        if (!read) return false;
    }

    // Reached only after every read succeeded, so a failure leaves records and pool as they were.
    // With 100 bytes in use, picked chunks of 30 and 50 bytes get locations 100 and 130. Picked
    // empty chunks are marked too, even when no new pool was needed.
    std::uint64_t at = used;
    ForEachPlaced(beforeStart, afterStart, [&](std::uint32_t index, const Chunk& chunk, std::uint64_t placed) {
        if (!picked(index, chunk, placed)) return;
        Records()[index].location = static_cast<std::uint32_t>(at);
        at += chunk.size;
        inMemory_.data()[index / 8] |= static_cast<std::byte>(1u << (index % 8));
    });
    if (needed != 0) pool_ = std::move(pool);
    FindFirstInFileAfterAudio();
    return true;
}

bool KeptChunks::LoadMoved(platform::File& file, std::uint64_t beforeStart, std::uint64_t afterStart) noexcept {
    return LoadPicked(file, beforeStart, afterStart,
                      [](std::uint32_t, const Chunk& chunk, std::uint64_t placed) { return chunk.location != placed; });
}

bool KeptChunks::LoadOverlapping(platform::File& file, std::uint64_t begin, std::uint64_t end) noexcept {
    // The chunks still in the file behind the audio keep their file order,
    // so the first of them is the first the write can reach.
    if (begin >= end || end <= firstInFileAfterAudio_) return true;
    // Loads every chunk behind the audio that is still in the file, not just those the range
    // touches. The picker ignores placement, so both starts can be 0.
    return LoadPicked(file, 0, 0,
                      [&](std::uint32_t index, const Chunk&, std::uint64_t) { return index >= beforeCount_; });
}

// Call only once the chunks are in the file at these places, since the in-memory copies are
// dropped here.
void KeptChunks::SettleInFile(std::uint64_t beforeStart, std::uint64_t afterStart) noexcept {
    ForEachPlaced(beforeStart, afterStart, [&](std::uint32_t index, const Chunk&, std::uint64_t placed) {
        Records()[index].location = static_cast<std::uint32_t>(placed);
    });
    if (inMemory_) std::memset(inMemory_.data(), 0, inMemory_.size());
    pool_ = Bytes{};
    FindFirstInFileAfterAudio();
}

}  // namespace wave
