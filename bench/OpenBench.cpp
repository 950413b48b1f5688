// Opening and closing files that carry 0, 100 and 10,000 info items, against
// libsndfile opening and closing the same files; and opening a hostile file
// that is nothing but empty chunks, with the most heap the open holds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "BenchSupport.h"
#include "TestAllocator.h"

#if WAVE_BENCH_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace bench {
namespace {

// An even number of bytes, so no pad byte follows the audio and the next chunk starts at 44 + 4096
// = 4140.
constexpr std::uint32_t kAudioBytes = 4 * KiB;

void Append(std::vector<std::byte>& bytes, const void* data, std::size_t size) {
    const auto* from = static_cast<const std::byte*>(data);
    bytes.insert(bytes.end(), from, from + size);
}

// Writes the low byte first, as RIFF stores its sizes, whatever the byte order of the host: 4096
// becomes 00 10 00 00.
void AppendU32(std::vector<std::byte>& bytes, std::uint32_t value) {
    std::byte le[4];
    for (int i = 0; i < 4; ++i) le[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    Append(bytes, le, 4);
}

// A canonical PCM file with a little audio and a LIST/INFO chunk of `items`
// text items of assorted ids and odd and even sizes.
std::vector<std::byte> FileWithItems(std::uint32_t items) {
    static const char* const ids[] = {"INAM", "IART", "ICMT", "ICOP", "IGNR", "ISFT", "IPRD", "ISBJ"};
    std::vector<std::byte> list;
    for (std::uint32_t i = 0; i < items; ++i) {
        const std::string text = "item " + std::to_string(i);
        // The size field counts the text and its zero but not the pad byte added below. "item 0"
        // gives 7, which is odd, so the item takes 8 + 7 + 1 = 16 bytes; "item 10" gives 8 and
        // needs no pad.
        const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);  // with its zero
        Append(list, ids[i % 8], 4);
        AppendU32(list, size);
        Append(list, text.c_str(), size);
        if (size & 1) list.push_back(std::byte{0});
    }
    // The 12 bytes are the LIST id, its size field and the INFO tag. With no items the file gets
    // no LIST chunk at all, so the extra passed to CanonicalHeader is 0.
    const std::uint32_t listChunk = items == 0 ? 0 : 12 + static_cast<std::uint32_t>(list.size());
    std::vector<std::byte> file = CanonicalHeader(kAudioBytes, listChunk);
    std::vector<std::byte> audio(kAudioBytes);
    FillPattern(audio, 7);
    Append(file, audio.data(), audio.size());
    if (items > 0) {
        Append(file, "LIST", 4);
        // A chunk's size leaves out its own 8-byte header, so this counts only the INFO tag and
        // the items: a single 16-byte item gives 20 here and 28 in listChunk.
        AppendU32(file, 4 + static_cast<std::uint32_t>(list.size()));
        Append(file, "INFO", 4);
        Append(file, list.data(), list.size());
    }
    return file;
}

// Makes each file once per process, so OpenWave and OpenSndfile open the same one and repeated
// runs do not write it again. A failure is remembered too, as an empty path that callers must
// check. The reference stays valid because a std::map does not move its elements when others are
// added.
const std::string& PathWithItems(std::uint32_t items) {
    static std::map<std::uint32_t, std::string> made;
    if (auto found = made.find(items); found != made.end()) return found->second;
    const std::string path = PathIn("open-" + std::to_string(items) + ".wav");
    const std::vector<std::byte> bytes = FileWithItems(items);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    return made[items] = written ? path : std::string();
}

void OpenWave(benchmark::State& state, std::uint32_t items) {
    const std::string& path = PathWithItems(items);
    if (path.empty()) return Fail(state, "making the file");
    if (TheConfig().smoke && items > 0) {
        // The items must all be there, or the benchmark measures less work.
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        // Ids repeat after eight items, so larger files hold several INAM items. The expected 7 is
        // the size of the first; with 100 items the last is "item 96", of size 8, and finding that
        // one would fail the check.
        const bool found = handle != 0 && WaveGetListChunkSize(handle, "INAM") == std::strlen("item 0") + 1;
        if (handle != 0) WaveClose(handle);
        if (!found) return Fail(state, "the info items of the opened file");
    }
    for (auto _ : state) {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        if (handle == 0 || !WaveClose(handle)) {
            Fail(state, "WaveOpen");
            break;
        }
    }
}

#if WAVE_BENCH_HAVE_SNDFILE
void OpenSndfile(benchmark::State& state, std::uint32_t items) {
    const std::string& path = PathWithItems(items);
    if (path.empty()) return Fail(state, "making the file");
    for (auto _ : state) {
        // libsndfile wants the format field zeroed when it opens a WAV file for reading, so the
        // struct is cleared anew for each open.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            Fail(state, std::string("sf_open: ") + sf_strerror(nullptr));
            break;
        }
        sf_close(file);
    }
}
#endif

// A file of fileBytes made of a little audio and then only empty chunks:
// info items of a LIST/INFO chunk, or DISP chunks, 8 bytes each.
enum class Hostile { InfoItems, DispChunks };

// Offset of the first empty chunk: 4140 for DISP chunks, 4152 for info items, which have a LIST
// header in front. HostilePath lays the file out by it and OpenHostile derives its item count from
// it.
std::uint64_t HostileChunkStart(Hostile kind) {
    return 44 + kAudioBytes + (kind == Hostile::InfoItems ? 12 : 0);
}

const std::string& HostilePath(Hostile kind, std::uint32_t fileBytes) {
    static std::map<std::pair<Hostile, std::uint32_t>, std::string> made;
    if (auto found = made.find({kind, fileBytes}); found != made.end()) return found->second;
    const char* id = kind == Hostile::InfoItems ? "IKEY" : "DISP";
    const std::string path = PathIn(std::string("open-hostile-") + id + "-" + std::to_string(fileBytes) + ".wav");
    const std::uint64_t chunkStart = HostileChunkStart(kind);
    // Rounds down to whole 8-byte chunks. At 1 MiB the DISP file has 1,044,436 bytes left, so it
    // gets 130,554 chunks and ends 4 bytes short of fileBytes. The subtraction is unsigned, so
    // fileBytes must not be below chunkStart.
    const std::uint32_t chunkBytes = static_cast<std::uint32_t>((fileBytes - chunkStart) / 8 * 8);

    std::vector<std::byte> head = CanonicalHeader(kAudioBytes, chunkBytes + static_cast<std::uint32_t>(chunkStart - 44 - kAudioBytes));
    std::vector<std::byte> audio(kAudioBytes);
    FillPattern(audio, 11);
    Append(head, audio.data(), audio.size());
    if (kind == Hostile::InfoItems) {
        Append(head, "LIST", 4);
        AppendU32(head, 4 + chunkBytes);
        Append(head, "INFO", 4);
    }
    std::vector<std::byte> piece;
    for (int i = 0; i < 8192; ++i) {
        Append(piece, id, 4);
        AppendU32(piece, 0);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
    // Writes 64 KiB pieces of 8,192 chunk headers. chunkBytes is a multiple of 8, so the shorter
    // last piece still ends on a whole header. A failed or short write clears written and ends the
    // loop.
    for (std::uint64_t done = 0; written && done < chunkBytes;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), chunkBytes - done));
        written = ::pwrite(fd, piece.data(), length, static_cast<off_t>(chunkStart + done)) ==
                  static_cast<ssize_t>(length);
        done += length;
    }
    if (fd >= 0) ::close(fd);
    return made[{kind, fileBytes}] = written ? path : std::string();
}

// The time of an open and close, and (in one extra open outside the timing)
// the most heap the open holds, against the file's size.
void OpenHostile(benchmark::State& state, Hostile kind, std::uint32_t fileBytes) {
    const std::string& path = HostilePath(kind, fileBytes);
    if (path.empty()) return Fail(state, "making the file");
    const std::uint32_t items = static_cast<std::uint32_t>((fileBytes - HostileChunkStart(kind)) / 8);

    std::size_t peak = 0;
    {
        // Counted before the timed loop, so that the counting allocator adds nothing to the times.
        // It is uninstalled before the result is checked, so a failed open does not leave it in
        // place.
        wavetest::TestAllocator counting;
        counting.Install();
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        const bool counted = handle != 0 && WaveClose(handle);
        counting.Uninstall();
        if (!counted) return Fail(state, "WaveOpen of a file of empty chunks");
        peak = counting.PeakBytes();
    }

    for (auto _ : state) {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        if (handle == 0 || !WaveClose(handle)) {
            Fail(state, "WaveOpen of a file of empty chunks");
            break;
        }
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["items"] = items;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileBytes);
}

}  // namespace

void RegisterOpen(const Config& config) {
    for (const std::uint32_t items : config.itemCounts) {
        const std::string name = "open/" + std::to_string(items) + "/";
        Add(name + "wave", [items](benchmark::State& state) { OpenWave(state, items); }, 3)
            ->Unit(benchmark::kMicrosecond);
#if WAVE_BENCH_HAVE_SNDFILE
        Add(name + "sndfile", [items](benchmark::State& state) { OpenSndfile(state, items); }, 3)
            ->Unit(benchmark::kMicrosecond);
#endif
    }
    const std::uint32_t hostileBytes = static_cast<std::uint32_t>(config.smoke ? 1 * MiB : 100 * MiB);
    const std::string hostile = "open_hostile/" + std::to_string(hostileBytes) + "/";
    Add(hostile + "info", [hostileBytes](benchmark::State& state) { OpenHostile(state, Hostile::InfoItems, hostileBytes); })
        ->Unit(benchmark::kMillisecond);
    Add(hostile + "disp", [hostileBytes](benchmark::State& state) { OpenHostile(state, Hostile::DispChunks, hostileBytes); })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
