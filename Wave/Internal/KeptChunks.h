// Other programs' chunks (bext, iXML, cue , smpl, adtl lists, ...) that a
// record keeps so that every commit writes them back byte for byte. Each is a
// 12-byte record; its bytes stay in the file until something is about to
// overwrite their place (a commit that moves them, audio written over the
// chunks behind it) and are read into one memory pool only then. So an open costs no more
// than the records, however large the chunks, and a failed or interrupted
// commit still has every chunk: in the file where it was, or in memory.
#pragma once

#include <cstdint>
#include <span>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Platform/Memory.h"
#include "Wave/Platform/Platform.h"

namespace wave {

class KeptChunks {
public:
    struct Chunk {
        platform::FOURCC id;
        std::uint32_t size;      // data bytes, without the pad byte
        std::uint32_t location;  // file offset of the data, or pool offset once in memory
    };

    // Room for exactly count chunks, replacing any held; false without memory.
    bool Prepare(std::uint32_t count) noexcept;
    // The next chunk in file order: every chunk before the audio first. Needs room.
    void Add(platform::FOURCC id, std::uint32_t size, std::uint32_t dataOffset, bool beforeAudio) noexcept;

    std::uint32_t Count() const noexcept { return count_; }
    std::uint32_t BeforeAudioCount() const noexcept { return beforeCount_; }
    // Bytes the chunks take in the file: headers, data and pad bytes.
    std::uint64_t BeforeAudioBytes() const noexcept { return beforeBytes_; }
    std::uint64_t AfterAudioBytes() const noexcept { return afterBytes_; }

    const Chunk& At(std::uint32_t index) const noexcept { return Records()[index]; }
    bool InMemory(std::uint32_t index) const noexcept;
    // The data of a chunk in memory.
    std::span<const std::byte> Data(std::uint32_t index) const noexcept;

    // Calls visit(index, chunk, dataOffset) in order with the data offset each
    // chunk gets when the chunks before the audio are written from headerOffset
    // beforeStart on and the others from afterStart on.
    template <class Visitor>
    void ForEachPlaced(std::uint64_t beforeStart, std::uint64_t afterStart, Visitor&& visit) const noexcept;

    // Brings into memory every chunk still in the file that a commit placing
    // them as ForEachPlaced does would not find at its place.
    bool LoadMoved(platform::File& file, std::uint64_t beforeStart, std::uint64_t afterStart) noexcept;
    // Before audio is written over [begin, end), which starts inside or at
    // the end of the audio: once it reaches a chunk behind the audio, brings
    // into memory every chunk still in the file behind the audio. They all
    // move at the next commit anyway, and taking them at once keeps a run
    // of small writes over many small chunks from reading, copying and
    // walking them all again at every write.
    bool LoadOverlapping(platform::File& file, std::uint64_t begin, std::uint64_t end) noexcept;
    // After a commit wrote every chunk as ForEachPlaced places them: they are
    // in the file again and the memory goes back.
    void SettleInFile(std::uint64_t beforeStart, std::uint64_t afterStart) noexcept;

private:
    Chunk* Records() noexcept { return reinterpret_cast<Chunk*>(records_.data()); }
    const Chunk* Records() const noexcept { return reinterpret_cast<const Chunk*>(records_.data()); }
    // Loads the chunks still in the file for which pick(index, chunk, placedOffset) holds;
    // false, with nothing changed, when a read fails or memory runs out.
    template <class Picker>
    bool LoadPicked(platform::File& file, std::uint64_t beforeStart, std::uint64_t afterStart, Picker&& pick) noexcept;

    // The lowest data offset of a chunk behind the audio that is still in
    // the file; none: no such chunk.
    void FindFirstInFileAfterAudio() noexcept;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    Bytes records_;   // count_ records
    Bytes inMemory_;  // one bit per record
    Bytes pool_;      // the data of the chunks in memory
    std::uint32_t count_ = 0;
    std::uint32_t beforeCount_ = 0;
    std::uint64_t beforeBytes_ = 0;
    std::uint64_t afterBytes_ = 0;
    std::uint64_t firstInFileAfterAudio_ = kNone;
};

template <class Visitor>
void KeptChunks::ForEachPlaced(std::uint64_t beforeStart, std::uint64_t afterStart, Visitor&& visit) const noexcept {
    std::uint64_t header = beforeStart;
    for (std::uint32_t index = 0; index < count_; ++index) {
        if (index == beforeCount_) header = afterStart;
        const Chunk& chunk = At(index);
        visit(index, chunk, header + 8);
        header += ChunkBytesFor(chunk.size);
    }
}

}  // namespace wave
