// The benchmark executable. Besides Google Benchmark's own flags it takes:
//   --wave-smoke        tiny inputs and one iteration each: checks that every
//                       benchmark still runs (any failed call exits non-zero)
//   --wave-dir=<path>   scratch folder (kept, so large inputs are made once);
//                       without it a temporary folder is made and removed
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "BenchSupport.h"
#include "Wave/Platform/LittleEndian.h"

namespace bench {
namespace {

// Filled by main before the benchmarks are registered; the benchmarks read it through TheConfig
// and PathIn.
Config theConfig;
// Set by Fail and not cleared again, so one failed benchmark is enough to make main return 1 at
// the end.
std::atomic<bool> failed{false};

using wave::StoreU16;
using wave::StoreU32;

Config FullConfig() {
    Config config;
    config.readAudioBytes = 256 * MiB;
    config.writeAudioBytes = 256 * MiB;
    config.requestSizes = {4, 64, 4 * KiB, 64 * KiB, 1 * MiB};
    config.commitSizes = {16 * MiB, 64 * MiB, 256 * MiB};
    config.itemCounts = {0, 100, 10000};
    config.otherHandles = {0, 1, 1000, 60000};
    return config;
}

// Small enough to run in a second, large enough that every path runs: the
// read window refills, writes start over, a move takes several pieces.
Config SmokeConfig() {
    Config config;
    config.smoke = true;
    config.readAudioBytes = 2 * MiB;
    config.writeAudioBytes = 2 * MiB;
    config.requestSizes = {4, 64, 4 * KiB, 64 * KiB, 1 * MiB};
    config.commitSizes = {64 * KiB, 1 * MiB + 4, 3 * MiB};
    config.itemCounts = {0, 3, 30};
    config.otherHandles = {0, 1, 10, 100};
    return config;
}

}  // namespace

const Config& TheConfig() { return theConfig; }

// SkipWithError marks the run as failed but does not leave the calling function, so a benchmark
// has to return or break out of its loop itself after this call.
void Fail(benchmark::State& state, const std::string& why) {
    failed = true;
    std::fprintf(stderr, "benchmark failed: %s\n", why.c_str());
    state.SkipWithError(why.c_str());
}

bool AnyFailed() { return failed; }

std::string PathIn(const std::string& name) { return theConfig.folder + "/" + name; }

WAVEFORMATEX Stereo16() noexcept {
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    // The rate follows from the other fields: 2 channels of 16 bits make 4 bytes a frame, and
    // 44100 frames a second make 176400 bytes.
    format.nAvgBytesPerSec = 44100 * 4;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// Only the 44 header bytes are built here. The caller supplies the audio, its pad byte and the
// riffExtra bytes that the RIFF size already counts.
std::vector<std::byte> CanonicalHeader(std::uint32_t dataLength, std::uint32_t riffExtra) {
    const WAVEFORMATEX format = Stereo16();
    std::vector<std::byte> header(44);
    std::byte* at = header.data();
    std::memcpy(at, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header, hence 36 of the 44 bytes, and includes
    // the pad after odd data. For dataLength 5 and riffExtra 0 it is 36 + 5 + 1 = 42, while the
    // data chunk's own size stays 5.
    StoreU32(at + 4, 36 + dataLength + (dataLength & 1) + riffExtra);
    std::memcpy(at + 8, "WAVEfmt ", 8);
    // A 16-byte format chunk ends before cbSize, which puts the data chunk at offset 36.
    StoreU32(at + 16, 16);
    StoreU16(at + 20, format.wFormatTag);
    StoreU16(at + 22, format.nChannels);
    StoreU32(at + 24, format.nSamplesPerSec);
    StoreU32(at + 28, format.nAvgBytesPerSec);
    StoreU16(at + 32, format.nBlockAlign);
    StoreU16(at + 34, format.wBitsPerSample);
    std::memcpy(at + 36, "data", 4);
    StoreU32(at + 40, dataLength);
    return header;
}

void FillPattern(std::span<std::byte> bytes, std::uint64_t seed) noexcept {
    // Adding 1 lets seed 0 start from state 1; from a zero state the shifts and xors below would
    // yield nothing but zeros.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(bytes.data() + i, &state, 8);
    }
    // The last 1 to 7 bytes take the low byte of their index and do not depend on the seed.
    for (; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i);
}

bool WritePattern(int fd, std::uint64_t offset, std::uint64_t size) {
    std::vector<std::byte> piece(1 * MiB);
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
        // The seed is the piece number, so pieces differ: 2.5 MiB written in whole pieces uses
        // seeds 0, 1 and 2, the last for 512 KiB.
        FillPattern(std::span(piece).first(count), done / piece.size());
        const ssize_t put = ::pwrite(fd, piece.data(), count, static_cast<off_t>(offset + done));
        // A result of 0 counts as failure too, since done would not advance and the loop would not
        // end.
        if (put <= 0) return false;
        done += static_cast<std::uint64_t>(put);
    }
    return true;
}

bool SyncByName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The result is kept until after the close, so the descriptor is released whether or not the
    // flush worked.
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace bench

int main(int argc, char** argv) {
    bool smoke = false;
    std::string folder;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i > 0 && arg == "--wave-smoke") {
            smoke = true;
        } else if (i > 0 && arg.starts_with("--wave-dir=")) {
            folder = std::string(arg.substr(std::strlen("--wave-dir=")));
        } else {
            rest.push_back(argv[i]);
        }
    }

    bench::theConfig = smoke ? bench::SmokeConfig() : bench::FullConfig();
    bool removeFolder = false;
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside this string, which then
        // holds the real folder name.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wave-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        folder = pattern;
        removeFolder = true;
    } else {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
    }
    // This has to follow the assignment of the whole Config above, which would overwrite the
    // folder, and come before the registrations that receive it.
    bench::theConfig.folder = folder;

    bench::RegisterReadWrite(bench::theConfig);
    bench::RegisterCommit(bench::theConfig);
    bench::RegisterOpen(bench::theConfig);
    bench::RegisterHandles(bench::theConfig);

    // Counted before the closing null pointer is added, so the pair looks like main's own argc and
    // argv. Initialize takes out the flags it knows and lowers count; what remains is reported as
    // unrecognized.
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (removeFolder) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    return bench::AnyFailed() ? 1 : 0;
}
