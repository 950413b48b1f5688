#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>

#include "Wave/Wave.h"

namespace wavefuzz {

wavetest::MemoryFileSystem& Files() {
    static wavetest::MemoryFileSystem* files = [] {
        auto* created = new wavetest::MemoryFileSystem(16u << 20);
        created->Install();
        return created;
    }();
    return *files;
}

std::vector<std::string> ItemIdsIn(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> ids = {"INAM", "ICMT", "ISFT", "IART", "ICOP", "ICRD"};
    for (std::size_t at = 0; at + 12 <= size; ++at) {
        if (std::memcmp(data + at, "LIST", 4) != 0) continue;
        const std::uint32_t listSize = data[at + 4] | (data[at + 5] << 8) | (data[at + 6] << 16) |
                                       (static_cast<std::uint32_t>(data[at + 7]) << 24);
        const std::size_t end = std::min<std::size_t>(size, at + 8 + std::min<std::uint64_t>(listSize, size));
        for (std::size_t sub = at + 12; sub + 8 <= end && ids.size() < 64;) {
            ids.emplace_back(reinterpret_cast<const char*>(data + sub), 4);
            const std::uint32_t subSize = data[sub + 4] | (data[sub + 5] << 8) | (data[sub + 6] << 16) |
                                          (static_cast<std::uint32_t>(data[sub + 7]) << 24);
            const std::uint64_t next = std::uint64_t{sub} + 8 + subSize + (subSize & 1u);
            if (next > end) break;
            sub = static_cast<std::size_t>(next);
        }
        break;
    }
    return ids;
}

std::string NormalisedId(const std::string& id) {
    std::string out = "    ";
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
    return "[" + data + "]";
}

}  // namespace wavefuzz
