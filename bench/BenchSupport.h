// What the benchmark families share: the run's sizes (full or smoke), the
// scratch folder, test files, and a failure flag that turns any failed call
// into a non-zero exit, so the smoke run catches a broken benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Wave/Wave.h"

namespace bench {

inline constexpr std::uint64_t KiB = 1024;
inline constexpr std::uint64_t MiB = 1024 * KiB;

struct Config {
    bool smoke = false;
    std::string folder;                       // scratch files live here
    std::uint32_t readAudioBytes = 0;         // audio of the file the read family reads
    std::uint32_t writeAudioBytes = 0;        // each write run appends up to this much, then starts over
    std::vector<std::uint32_t> requestSizes;  // read and write request sizes
    std::vector<std::uint32_t> commitSizes;   // audio of the recordings committed
    std::vector<std::uint32_t> itemCounts;    // info items of the files opened
    std::vector<std::uint32_t> otherHandles;  // handles open beside the one called
};

const Config& TheConfig();

// Marks the run as failed and stops this benchmark.
void Fail(benchmark::State& state, const std::string& why);
bool AnyFailed();

std::string PathIn(const std::string& name);

// 16-bit stereo PCM at 44,100 Hz: the format of every benchmark file.
WAVEFORMATEX Stereo16() noexcept;
// The canonical 44-byte header of a PCM file with that format.
std::vector<std::byte> CanonicalHeader(std::uint32_t dataLength, std::uint32_t riffExtra = 0);
// Deterministic, non-repeating-looking audio bytes.
void FillPattern(std::span<std::byte> bytes, std::uint64_t seed) noexcept;

// Writes size bytes of pattern at offset through fd; false on any error.
bool WritePattern(int fd, std::uint64_t offset, std::uint64_t size);
// Syncs a file's data by name (any descriptor of the file will do).
bool SyncByName(const std::string& path);

enum class Timing { WallClock, Manual };

// Registers a benchmark timed in wall-clock time (or by the benchmark itself,
// Manual). A smoke run does smokeIterations calls (enough to reach every
// path) instead of timing.
template <class Function>
benchmark::internal::Benchmark* Add(const std::string& name, Function&& function,
                                    benchmark::IterationCount smokeIterations = 1,
                                    Timing timing = Timing::WallClock) {
    benchmark::internal::Benchmark* added = benchmark::RegisterBenchmark(name.c_str(), std::forward<Function>(function));
    if (timing == Timing::Manual)
        added->UseManualTime();
    else
        added->UseRealTime();
    if (TheConfig().smoke) added->Iterations(smokeIterations);
    return added;
}

void RegisterReadWrite(const Config& config);
void RegisterCommit(const Config& config);
void RegisterOpen(const Config& config);
void RegisterHandles(const Config& config);

}  // namespace bench
