// The cost of finding a handle: one WaveGetDataLength call while 0, 1, 1,000
// and 60,000 other handles are open. The handles are opened on empty files of
// the tests' in-memory file system, so the descriptor limit does not bound
// them; the called handle is opened last, the worst case for a table that
// would walk its entries from the first.
#include "BenchSupport.h"
#include "MemoryFileSystem.h"

namespace bench {
namespace {

void GetDataLength(benchmark::State& state, std::uint32_t others) {
    wavetest::MemoryFileSystem memory;
    memory.Install();
    std::vector<std::uint32_t> open;
    open.reserve(others + 1);
    bool opened = true;
    for (std::uint32_t i = 0; i <= others && opened; ++i) {
        const std::string name = "memory-" + std::to_string(i) + ".wav";
        const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        opened = handle != 0;
        if (opened) open.push_back(handle);
    }
    memory.Uninstall();

    const std::uint32_t called = opened ? open.back() : 0;
    const WAVEFORMATEX format = Stereo16();
    if (!opened || !WaveSetFormat(called, &format)) {
        Fail(state, "opening the handles");
    } else {
        for (auto _ : state) {
            std::uint32_t length = 1;
            if (!WaveGetDataLength(called, &length)) {
                Fail(state, "WaveGetDataLength");
                break;
            }
            benchmark::DoNotOptimize(length);
        }
    }
    for (const std::uint32_t handle : open) WaveClose(handle);
}

}  // namespace

void RegisterHandles(const Config& config) {
    for (const std::uint32_t others : config.otherHandles)
        Add("handles/" + std::to_string(others) + "/wave",
            [others](benchmark::State& state) { GetDataLength(state, others); }, 3);
}

}  // namespace bench
