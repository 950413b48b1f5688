/*
 * Gives the fuzz targets one in-memory file system and works out from raw input bytes what a
 * handle should show. The chunk walks parse the bytes directly, without calling the library, so
 * their results can be compared with what it writes. They share the little-endian read and the
 * step to the next chunk, and check that a chunk header fits before reading it. Item reads do go
 * through the handle, with the id normalised first.
 */
#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>

#include "Wave/Wave.h"

namespace wavefuzz {

wavetest::MemoryFileSystem& Files() {
    // Created and installed once and never deleted, so files from one run remain until a caller
    // clears them.
    static wavetest::MemoryFileSystem* files = [] {
        auto* created = new wavetest::MemoryFileSystem(16u << 20);
        created->Install();
        return created;
    }();
    return *files;
}

namespace {

std::uint32_t U32At(const std::uint8_t* data, std::size_t at) {
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// Chunk bodies are padded to an even length: a chunk at 12 with size 5 is followed by one at 26.
// The 64-bit sum keeps a size near 4 GiB from wrapping back into the file.
std::uint64_t NextChunk(std::uint64_t at, std::uint32_t size) { return at + 8 + size + (size & 1u); }

}  // namespace

std::vector<std::string> ItemIdsIn(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> ids = {"INAM", "ICMT", "ISFT", "IART", "ICOP", "ICRD"};
    for (std::size_t at = 0; at + 12 <= size; ++at) {
        if (std::memcmp(data + at, "LIST", 4) != 0) continue;
        const std::uint32_t listSize = U32At(data, at + 4);
        const std::size_t end = std::min<std::size_t>(size, at + 8 + std::min<std::uint64_t>(listSize, size));
        for (std::size_t sub = at + 12; sub + 8 <= end && ids.size() < 64;) {
            ids.emplace_back(reinterpret_cast<const char*>(data + sub), 4);
            const std::uint64_t next = NextChunk(sub, U32At(data, sub + 4));
            if (next > end) break;
            sub = static_cast<std::size_t>(next);
        }
        break;
    }
    return ids;
}

std::vector<KeptChunk> KeptChunksIn(const std::uint8_t* data, std::size_t size) {
    // The first RIFF chunk whose form type is in the file, whatever its size says.
    std::uint64_t riff = 0;
    while (riff + 12 <= size && std::memcmp(data + riff, "RIFF", 4) != 0) riff = NextChunk(riff, U32At(data, riff + 4));
    if (riff + 12 > size) return {};
    const std::uint32_t riffSize = U32At(data, riff + 4);
    const std::uint64_t formStart = riff + 12;
    // A RIFF size too small for the form type runs to the end of the file.
    const std::uint64_t end = riffSize < 4 ? size : std::min<std::uint64_t>(size, riff + 8 + riffSize);

    // The audio: the first data chunk from the form start, past the RIFF end if need be.
    std::uint64_t dataOffset = size;
    // This walk is bounded by the file, not the RIFF end, unlike the one below.
    for (std::uint64_t at = formStart; at + 8 <= size; at = NextChunk(at, U32At(data, at + 4))) {
        if (std::memcmp(data + at, "data", 4) == 0) {
            dataOffset = at + 8;
            break;
        }
    }

    std::vector<KeptChunk> kept;
    for (std::uint64_t at = formStart; at + 8 <= end; at = NextChunk(at, U32At(data, at + 4))) {
        const std::string id(reinterpret_cast<const char*>(data + at), 4);
        const std::uint32_t chunkSize = U32At(data, at + 4);
        bool own = false;
        for (const char* other : {"fmt ", "fact", "data", "DISP", "JUNK", "junk", "PAD ", "FLLR"}) own = own || id == other;
        if (id == "LIST" && chunkSize >= 4 && at + 12 <= size && std::memcmp(data + at + 8, "INFO", 4) == 0) own = true;
        if (own) continue;
        // A truncated chunk keeps only the bytes present: a claimed 100 with 10 left gives 10.
        const std::uint64_t held = std::min<std::uint64_t>(chunkSize, size - (at + 8));
        kept.push_back({id, std::vector<std::uint8_t>(data + at + 8, data + at + 8 + held), at + 8 < dataOffset});
    }
    return kept;
}

std::string NormalisedId(const std::string& id) {
    std::string out = "    ";
    // "AB" becomes "AB" plus two spaces, and "ABCDE" becomes "ABCD".
    for (std::size_t i = 0; i < 4 && i < id.size() && id[i] != '\0'; ++i) out[i] = id[i];
    return out;
}

std::string ItemOf(std::uint32_t handle, const std::string& id) {
    const std::string text = NormalisedId(id);
    const std::uint32_t size = WaveGetListChunkSize(handle, text.c_str());
    std::string data(size + 1, '\0');
    std::uint32_t length = size + 1;
    if (!WaveGetListChunk(handle, text.c_str(), data.data(), &length)) return "";
    FUZZ_CHECK(length == size);
    data.resize(length);
    // The brackets tell an empty item, "[]", from an absent one, "".
    return "[" + data + "]";
}

}  // namespace wavefuzz
