// Moving audio bytes: one call per iteration, each request size against a
// bare pread/pwrite loop, fread on a buffered FILE* and libsndfile's raw
// calls. Reads wrap around a 16-bit stereo file; writes append to a new file
// and start over (untimed) when the cap is reached.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "BenchSupport.h"

#if WAVE_BENCH_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace bench {
namespace {

constexpr std::uint32_t kHeaderSize = 44;

// The file the read family reads, made once per scratch folder and read
// through once per process so that the page cache is warm.
const std::string& ReadFilePath() {
    // Runs on the first call only. If the file can't be made or opened, the empty path is kept for
    // the rest of the process and every read benchmark reports a failure.
    static const std::string path = [] {
        const std::string name = PathIn("read.wav");
        const std::uint32_t audio = TheConfig().readAudioBytes;
        struct stat status {};
        // A file left by an earlier run is reused if its length is exact; its contents are not
        // compared. A missing file, or one made for another readAudioBytes, is written anew.
        if (::stat(name.c_str(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) != kHeaderSize + audio) {
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const std::vector<std::byte> header = CanonicalHeader(audio);
            // The sync puts the new file on disk now, so that writing it back does not overlap the
            // timed reads.
            const bool made = fd >= 0 && ::pwrite(fd, header.data(), header.size(), 0) == kHeaderSize &&
                              WritePattern(fd, kHeaderSize, audio) && ::fdatasync(fd) == 0;
            if (fd >= 0) ::close(fd);
            if (!made) return std::string();
        }
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string();
        std::vector<std::byte> buffer(1 * MiB);
        // The bytes are thrown away; reading them is what fills the page cache. Both the end of
        // the file and an error end the loop.
        for (off_t at = 0; ::pread(fd, buffer.data(), buffer.size(), at) > 0; at += static_cast<off_t>(buffer.size())) {
        }
        ::close(fd);
        return name;
    }();
    return path;
}

// Calls enough to refill the read window and to wrap at the larger sizes.
benchmark::IterationCount SmokeCalls(std::uint32_t size) {
    // One call for each whole request in the audio and two more: 1 MiB of audio in 64 KiB requests
    // gives 16 + 2 = 18 calls, and the 17th has to wrap. The cap keeps tiny requests from running
    // for millions of calls. The size must not be 0.
    return std::min<benchmark::IterationCount>(TheConfig().readAudioBytes / size + 2, 20000);
}

void Throughput(benchmark::State& state, std::uint32_t size) {
    // Widened before the multiplication, because many iterations of a large request pass what 32
    // bits can hold.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void ReadWave(benchmark::State& state, std::uint32_t size) {
    const std::string& path = ReadFilePath();
    const std::uint32_t handle = path.empty() ? 0 : WaveOpen(path.c_str(), WAVE_OPEN_READ);
    if (handle == 0) return Fail(state, "WaveOpen of the read file");
    std::vector<std::byte> buffer(size);

    if (TheConfig().smoke) {
        // The bytes must be the file's, not just the right number of them.
        std::vector<std::byte> expected(size);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool got = fd >= 0 && ::pread(fd, expected.data(), size, kHeaderSize) == static_cast<ssize_t>(size);
        if (fd >= 0) ::close(fd);
        std::uint32_t length = size;
        std::uint32_t start = 0;
        // Compares the first request with what pread finds right after the header, then goes back
        // to sample 0 so that the timed loop starts at the beginning. The audio must hold at least
        // one full request.
        if (!got || !WaveReadData(handle, buffer.data(), &length) || length != size || buffer != expected ||
            !WaveSetPosition(handle, &start)) {
            WaveClose(handle);
            return Fail(state, "WaveReadData returned other bytes than the file holds");
        }
    }

    for (auto _ : state) {
        std::uint32_t length = size;
        // A zero return may mean the end of the audio or an error. Rewinding and reading once more
        // tells them apart: only a second failure fails the run. The length is set again before
        // each call because WaveReadData overwrites it.
        if (WaveReadData(handle, buffer.data(), &length) == 0) {
            // End of the audio: start again from its first sample.
            std::uint32_t sample = 0;
            length = size;
            if (!WaveSetPosition(handle, &sample) || !WaveReadData(handle, buffer.data(), &length)) {
                Fail(state, "WaveReadData");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    WaveClose(handle);
    Throughput(state, size);
}

void ReadPread(benchmark::State& state, std::uint32_t size) {
    const std::string& path = ReadFilePath();
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(state, "open of the read file");
    std::vector<std::byte> buffer(size);
    const std::uint64_t end = kHeaderSize + std::uint64_t{TheConfig().readAudioBytes};
    std::uint64_t offset = kHeaderSize;
    for (auto _ : state) {
        // Wraps before a read that would cross the end, so each pread is a full one and a shorter
        // tail is skipped. With 100 bytes of audio and requests of 30, the offsets are 44, 74 and
        // 104, then 44 again.
        if (offset + size > end) offset = kHeaderSize;
        if (::pread(fd, buffer.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
            Fail(state, "pread");
            break;
        }
        offset += size;
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    Throughput(state, size);
}

void ReadFread(benchmark::State& state, std::uint32_t size) {
    const std::string& path = ReadFilePath();
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr || std::fseek(file, kHeaderSize, SEEK_SET) != 0) {
        if (file != nullptr) std::fclose(file);
        return Fail(state, "fopen of the read file");
    }
    std::vector<std::byte> buffer(size);
    for (auto _ : state) {
        if (std::fread(buffer.data(), 1, size, file) != size) {
            // A short read is taken as the end of the audio. Its bytes are dropped, fseek clears
            // the end-of-file mark, and the same iteration reads a full request from the start.
            if (std::fseek(file, kHeaderSize, SEEK_SET) != 0 || std::fread(buffer.data(), 1, size, file) != size) {
                Fail(state, "fread");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    Throughput(state, size);
}

std::string WriteFilePath(const char* who) { return PathIn(std::string("write-") + who + ".wav"); }

// Every writer starts over on a new file: the old one is unlinked, never
// truncated, because ext4 starts writing back a file that was truncated to
// zero when it is closed, and that would bill one side for the disk.
int NewFile(const std::string& path) {
    ::unlink(path.c_str());
    // The unlink may fail simply because there is no old file, so its result is ignored. O_EXCL
    // then makes the open fail if the name is still taken, and an old file is never written over.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// The write loop every writer shares: one `write(buffer, offset)` call per
// iteration, appending; when the next one would pass the cap, `start()`
// begins a new file off the clock. Returns the bytes in the current file.
template <class Start, class Write>
std::uint64_t AppendLoop(benchmark::State& state, std::uint32_t size, const char* startWhat, Start&& start,
                         const char* writeWhat, Write&& write) {
    std::vector<std::byte> buffer(size);
    FillPattern(buffer, size);
    const std::uint64_t cap = TheConfig().writeAudioBytes;
    // The first file must already be open and empty when the loop is entered, because start() is
    // called only at the cap. With a cap of 100 and requests of 30, writes go to 0, 30 and 60, and
    // the fourth begins a new file at 0.
    std::uint64_t written = 0;
    for (auto _ : state) {
        if (written + size > cap) {
            state.PauseTiming();
            const bool started = start();
            // The clock runs again before the result is looked at, so success and failure both
            // leave the pause behind.
            state.ResumeTiming();
            if (!started) {
                Fail(state, startWhat);
                break;
            }
            written = 0;
        }
        if (!write(buffer, written)) {
            Fail(state, writeWhat);
            break;
        }
        written += size;
    }
    return written;
}

void WriteWave(benchmark::State& state, std::uint32_t size) {
    const std::string path = WriteFilePath("wave");
    const WAVEFORMATEX format = Stereo16();
    std::uint32_t handle = 0;
    // A new, empty recording.
    const auto start = [&] {
        if (handle != 0) WaveClose(handle);
        ::unlink(path.c_str());
        handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        return handle != 0 && WaveSetFormat(handle, &format) != 0;
    };
    if (!start()) return Fail(state, "WaveOpen of a new recording");
    const std::uint64_t written = AppendLoop(
        state, size, "WaveOpen of a new recording", start, "WaveWriteData",
        [&](const std::vector<std::byte>& buffer, std::uint64_t) {
            std::uint32_t length = size;
            return WaveWriteData(handle, buffer.data(), &length, 0) != 0 && length == size;
        });
    std::uint32_t dataLength = 0;
    // Both numbers cover the current recording only: the loop's count returns to 0 whenever
    // start() opens a new one.
    if (TheConfig().smoke && (!WaveGetDataLength(handle, &dataLength) || dataLength != written))
        Fail(state, "WaveGetDataLength after writing");
    WaveClose(handle);
    ::unlink(path.c_str());
    Throughput(state, size);
}

void WritePwrite(benchmark::State& state, std::uint32_t size) {
    const std::string path = WriteFilePath("pwrite");
    int fd = NewFile(path);
    if (fd < 0) return Fail(state, "open of a new file");
    const auto start = [&] {
        ::close(fd);
        // If this fails, fd is left at -1, which is why the close after the loop is guarded.
        fd = NewFile(path);
        return fd >= 0;
    };
    AppendLoop(state, size, "open of a new file", start, "pwrite",
               [&](const std::vector<std::byte>& buffer, std::uint64_t offset) {
                   return ::pwrite(fd, buffer.data(), size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
               });
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    Throughput(state, size);
}

#if WAVE_BENCH_HAVE_SNDFILE
void ReadSndfile(benchmark::State& state, std::uint32_t size) {
    const std::string& path = ReadFilePath();
    SF_INFO info{};
    SNDFILE* file = path.empty() ? nullptr : sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return Fail(state, "sf_open of the read file");
    std::vector<std::byte> buffer(size);
    for (auto _ : state) {
        // libsndfile takes raw reads only in whole frames, 4 bytes for 16-bit stereo, so request
        // sizes must be multiples of 4. sf_seek counts frames of audio, not bytes of the file, so
        // 0 is the first sample and the header needs no offset.
        if (sf_read_raw(file, buffer.data(), size) != size) {
            if (sf_seek(file, 0, SEEK_SET) != 0 || sf_read_raw(file, buffer.data(), size) != size) {
                Fail(state, "sf_read_raw");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    sf_close(file);
    Throughput(state, size);
}

void WriteSndfile(benchmark::State& state, std::uint32_t size) {
    const std::string path = WriteFilePath("sndfile");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = nullptr;
    const auto start = [&] {
        if (file != nullptr) sf_close(file);
        // Cleared before the new file is made, so that if NewFile fails the cleanup after the loop
        // does not close the same SNDFILE twice.
        file = nullptr;
        const int fd = NewFile(path);
        // SF_TRUE hands the descriptor to libsndfile, and sf_close closes it. Opening by
        // descriptor lets this writer start from NewFile as WritePwrite does.
        if (fd >= 0) file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        return file != nullptr;
    };
    if (!start()) return Fail(state, "sf_open of a new file");
    AppendLoop(state, size, "sf_open of a new file", start, "sf_write_raw",
               [&](const std::vector<std::byte>& buffer, std::uint64_t) {
                   return sf_write_raw(file, buffer.data(), size) == size;
               });
    if (file != nullptr) sf_close(file);
    ::unlink(path.c_str());
    Throughput(state, size);
}
#endif

}  // namespace

void RegisterReadWrite(const Config& config) {
    for (const std::uint32_t size : config.requestSizes) {
        const std::string read = "read/" + std::to_string(size) + "/";
        // Add uses this count in a smoke run only; otherwise the library picks the number of
        // iterations. The lambdas capture size by value because they run after this function has
        // returned.
        const benchmark::IterationCount calls = SmokeCalls(size);
        Add(read + "wave", [size](benchmark::State& state) { ReadWave(state, size); }, calls);
        Add(read + "pread", [size](benchmark::State& state) { ReadPread(state, size); }, calls);
        Add(read + "fread", [size](benchmark::State& state) { ReadFread(state, size); }, calls);
#if WAVE_BENCH_HAVE_SNDFILE
        Add(read + "sndfile", [size](benchmark::State& state) { ReadSndfile(state, size); }, calls);
#endif
    }
    for (const std::uint32_t size : config.requestSizes) {
        const std::string write = "write/" + std::to_string(size) + "/";
        const benchmark::IterationCount calls = SmokeCalls(size);
        Add(write + "wave", [size](benchmark::State& state) { WriteWave(state, size); }, calls);
        Add(write + "pwrite", [size](benchmark::State& state) { WritePwrite(state, size); }, calls);
#if WAVE_BENCH_HAVE_SNDFILE
        Add(write + "sndfile", [size](benchmark::State& state) { WriteSndfile(state, size); }, calls);
#endif
    }
}

}  // namespace bench
