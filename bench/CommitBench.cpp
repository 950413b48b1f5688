// Committing a header. The first commit of a new recording moves the audio
// up 44 bytes; its limit is a bare back-to-front pread/pwrite copy in pieces
// of the same size, followed by the same data sync a commit ends with. Both
// start from a recording whose data is already on disk and in the page
// cache. The later commit moves nothing and must not depend on the length.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"
#include "TestAllocator.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPieceSize = 0xFFFFF;  // what the engine moves per piece
constexpr std::uint32_t kHeaderSize = 44;

std::string RecordingPath(const char* who, std::uint32_t size) {
    return PathIn(std::string("commit-") + who + "-" + std::to_string(size) + ".wav");
}

// A new recording through the library: size bytes written from offset 0,
// not yet committed, its data synced so that the commit's own sync measures
// only what the commit writes.
std::uint32_t NewRecording(const std::string& path, std::uint32_t size) {
    ::unlink(path.c_str());
    const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    const WAVEFORMATEX format = Stereo16();
    if (handle == 0 || !WaveSetFormat(handle, &format)) return handle == 0 ? 0 : (WaveClose(handle), 0u);
    std::vector<std::byte> piece(1 * MiB);
    for (std::uint32_t done = 0; done < size;) {
        std::uint32_t length = std::min<std::uint32_t>(static_cast<std::uint32_t>(piece.size()), size - done);
        FillPattern(std::span(piece).first(length), done);
        if (!WaveWriteData(handle, piece.data(), &length, 0)) {
            WaveClose(handle);
            return 0;
        }
        done += length;
    }
    if (!SyncByName(path)) {
        WaveClose(handle);
        return 0;
    }
    return handle;
}

void FirstCommitWave(benchmark::State& state, std::uint32_t size) {
    const std::string path = RecordingPath("wave", size);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::uint32_t handle = NewRecording(path, size);
        if (handle == 0) {
            Fail(state, "making a new recording");
            break;
        }
        // Counts the bytes the library holds through its allocation seam
        // during the commit, and the most it held at once.
        wavetest::TestAllocator counting;
        counting.Install();
        const Clock::time_point begin = Clock::now();
        const std::uint32_t committed = WaveFlush(handle);
        const Clock::time_point end = Clock::now();
        counting.Uninstall();
        peak = std::max(peak, counting.PeakBytes());
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());

        std::uint32_t length = 0;
        const bool ok = committed && WaveGetDataLength(handle, &length) && length == size;
        WaveClose(handle);
        if (!ok) {
            Fail(state, "WaveFlush of a new recording");
            break;
        }
    }
    ::unlink(path.c_str());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// The limit for an in-place move: the same pieces, back to front, then the
// header and a data sync.
bool BareMove(int fd, std::uint32_t size, std::vector<std::byte>& buffer, double& syncSeconds) {
    for (std::uint64_t remaining = size; remaining > 0;) {
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSize, remaining));
        const off_t from = static_cast<off_t>(remaining - piece);
        if (::pread(fd, buffer.data(), piece, from) != static_cast<ssize_t>(piece)) return false;
        if (::pwrite(fd, buffer.data(), piece, from + kHeaderSize) != static_cast<ssize_t>(piece)) return false;
        remaining -= piece;
    }
    const std::vector<std::byte> header = CanonicalHeader(size);
    if (::pwrite(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return false;
    const Clock::time_point begin = Clock::now();
    const bool synced = ::fdatasync(fd) == 0;
    syncSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return synced;
}

void FirstCommitBare(benchmark::State& state, std::uint32_t size) {
    const std::string path = RecordingPath("bare", size);
    std::vector<std::byte> buffer(kPieceSize);
    double syncTotal = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !WritePattern(fd, 0, size) || ::fdatasync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            Fail(state, "making a new file");
            break;
        }
        double syncSeconds = 0;
        const Clock::time_point begin = Clock::now();
        const bool moved = BareMove(fd, size, buffer, syncSeconds);
        const Clock::time_point end = Clock::now();
        ::close(fd);
        if (!moved) {
            Fail(state, "bare move");
            break;
        }
        syncTotal += syncSeconds;
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    ::unlink(path.c_str());
    state.counters["sync_seconds"] =
        benchmark::Counter(syncTotal, benchmark::Counter::kAvgIterations);
}

void LaterCommitWave(benchmark::State& state, std::uint32_t size) {
    const std::string path = RecordingPath("later", size);
    const std::uint32_t handle = NewRecording(path, size);
    if (handle == 0 || !WaveFlush(handle)) {
        if (handle != 0) WaveClose(handle);
        return Fail(state, "first commit of a new recording");
    }
    for (auto _ : state) {
        if (!WaveFlush(handle)) {
            Fail(state, "WaveFlush with nothing to move");
            break;
        }
    }
    WaveClose(handle);
    ::unlink(path.c_str());
}

// A tag edit as a batch tagger makes it: open, set an item, commit, close.
// The kept file carries what a broadcast recorder writes in front of the
// audio, a 602-byte bext and a 64 KiB iXML; the commit leaves them in place,
// so the edit should cost what it costs on a plain file.
constexpr std::uint32_t kTagAudio = 1 * MiB;
constexpr std::uint32_t kBextSize = 602;
constexpr std::uint32_t kIxmlSize = 64 * KiB;

bool MakeTagFile(const std::string& path, bool withChunks) {
    std::vector<std::byte> chunks;
    const auto addChunk = [&](const char* id, std::uint32_t size) {
        const std::size_t at = chunks.size();
        chunks.resize(at + 8 + size);
        std::memcpy(chunks.data() + at, id, 4);
        for (int i = 0; i < 4; ++i) chunks[at + 4 + i] = static_cast<std::byte>(size >> (8 * i));
        FillPattern(std::span(chunks).subspan(at + 8, size), size);
    };
    if (withChunks) {
        addChunk("bext", kBextSize);
        addChunk("iXML", kIxmlSize);
    }
    const std::vector<std::byte> header = CanonicalHeader(kTagAudio, static_cast<std::uint32_t>(chunks.size()));
    std::vector<std::byte> head(header.begin(), header.begin() + 36);
    head.insert(head.end(), chunks.begin(), chunks.end());
    head.insert(head.end(), header.begin() + 36, header.end());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                         WritePattern(fd, head.size(), kTagAudio) && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && written;
}

void TagEdit(benchmark::State& state, bool withChunks) {
    const std::string path = PathIn(withChunks ? "tag-kept.wav" : "tag-plain.wav");
    if (!MakeTagFile(path, withChunks)) return Fail(state, "making the file to tag");
    std::uint32_t take = 0;
    for (auto _ : state) {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        // Same length every time, so every edit after the first moves nothing.
        const std::string title = "Take " + std::to_string(100000 + take++ % 900000);
        const bool edited = handle != 0 &&
                            WaveSetListChunk(handle, "INAM", title.c_str(), static_cast<std::uint32_t>(title.size() + 1)) &&
                            WaveFlush(handle);
        if (handle != 0) WaveClose(handle);
        if (!edited) {
            Fail(state, "open, set item, commit");
            break;
        }
    }
    ::unlink(path.c_str());
}

}  // namespace

void RegisterCommit(const Config& config) {
    // A commit per iteration, each after a fresh recording: three per run
    // (one in a smoke run), and bench/run repeats the runs.
    const benchmark::IterationCount commits = config.smoke ? 1 : 3;
    for (const std::uint32_t size : config.commitSizes) {
        const std::string first = "first_commit/" + std::to_string(size) + "/";
        Add(first + "wave", [size](benchmark::State& state) { FirstCommitWave(state, size); }, 1, Timing::Manual)
            ->Iterations(commits)
            ->Unit(benchmark::kMillisecond);
        Add(first + "bare", [size](benchmark::State& state) { FirstCommitBare(state, size); }, 1, Timing::Manual)
            ->Iterations(commits)
            ->Unit(benchmark::kMillisecond);
    }
    // A fixed count, so that the recording is made once per run and not once
    // per attempt of the iteration estimate.
    for (const std::uint32_t size : config.commitSizes) {
        benchmark::internal::Benchmark* later =
            Add("later_commit/" + std::to_string(size) + "/wave",
                [size](benchmark::State& state) { LaterCommitWave(state, size); }, 3)
                ->Unit(benchmark::kMicrosecond);
        if (!config.smoke) later->Iterations(300);
    }
    for (const bool withChunks : {true, false}) {
        benchmark::internal::Benchmark* edit =
            Add("tag_edit/" + std::to_string(kTagAudio) + (withChunks ? "/kept" : "/plain"),
                [withChunks](benchmark::State& state) { TagEdit(state, withChunks); }, 2)
                ->Unit(benchmark::kMicrosecond);
        if (!config.smoke) edit->Iterations(300);
    }
}

}  // namespace bench
