// What both fuzz targets share: the in-memory file system they run on, a
// check that stops the run loudly, and a few readers of the API's state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MemoryFileSystem.h"

namespace wavefuzz {

// A finding: say what broke and abort, so that libFuzzer (or the replay
// driver) reports the input.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The file system of this process's runs, installed on first use. Files are
// held in memory and cannot grow past 16 MiB.
wavetest::MemoryFileSystem& Files();

// Four-character ids the input's first LIST chunk names, plus the usual ones.
std::vector<std::string> ItemIdsIn(const std::uint8_t* data, std::size_t size);

// Another program's chunk that every commit must write back unchanged.
struct KeptChunk {
    std::string id;
    std::vector<std::uint8_t> body;  // what the file holds of it
    bool beforeAudio;
    bool operator==(const KeptChunk&) const = default;
};

// The chunks inside the first RIFF chunk of a file the library opened, other
// than fmt , fact, data, DISP, INFO lists and padding, in file order: found
// by a walk of its own, not the library's.
std::vector<KeptChunk> KeptChunksIn(const std::uint8_t* data, std::size_t size);

// The id as the library turns text into a FOURCC: four characters, stopping
// at a zero, padded with spaces.
std::string NormalisedId(const std::string& id);

// An item as the handle shows it: "" when absent.
std::string ItemOf(std::uint32_t handle, const std::string& id);

}  // namespace wavefuzz
