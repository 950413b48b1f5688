// Different handles on different threads at once, without any lock of the
// caller's: many threads record, commit, save under a new name, read back and
// close their own files while all of them also read one shared file. Run
// under ThreadSanitizer too (tools/test.d/25-tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 12;

// Collects failed checks from all threads without stopping any of them. The counter's old value is
// 0 for exactly one failing check, and that one stores its line; later failures only raise the
// count.
struct Failures {
    std::atomic<int> count{0};
    std::atomic<int> firstLine{0};
    void Check(bool ok, int line) {
        if (ok) return;
        if (count.fetch_add(1) == 0) firstLine.store(line);
    }
};

// Expects a Failures object named `failures` in the enclosing scope.
#define CHECK_THAT(condition) failures.Check(static_cast<bool>(condition), __LINE__)

void ReadShared(const std::string& shared, const ByteVector& audio, Failures& failures) {
    const std::uint32_t handle = WaveOpen(shared.c_str(), WAVE_OPEN_READ);
    CHECK_THAT(handle != 0);
    // The buffer starts zeroed and the whole of it is compared, so a read that returns too few
    // bytes also shows up as a mismatch.
    ByteVector got(audio.size());
    std::uint32_t length = static_cast<std::uint32_t>(got.size());
    CHECK_THAT(WaveReadData(handle, got.data(), &length) == 1);
    CHECK_THAT(got == audio);
    CHECK_THAT(WaveClose(handle) == 1);
}

void Record(const TempDir& dir, int thread, int round, Failures& failures) {
    const std::string name = dir.File("t" + std::to_string(thread) + "-" + std::to_string(round) + ".wav");
    const std::string copy = dir.File("c" + std::to_string(thread) + "-" + std::to_string(round) + ".wav");
    // The size stays even, a whole number of 2-byte samples: round 0 has 20,000 bytes and round 11
    // has 20,022. The thread number seeds the pattern.
    const ByteVector audio = PatternBytes(20000 + 2 * static_cast<std::size_t>(round), static_cast<std::uint32_t>(thread));
    const std::string title = "thread " + std::to_string(thread) + " round " + std::to_string(round);
    const WAVEFORMATEX format = {1, 1, 8000, 16000, 2, 16, 0};

    std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
    CHECK_THAT(handle != 0);
    CHECK_THAT(WaveSetFormat(handle, &format) == 1);
    std::uint32_t length = static_cast<std::uint32_t>(audio.size());
    CHECK_THAT(WaveWriteData(handle, audio.data(), &length, 0) == 1);
    CHECK_THAT(WaveSetListChunk(handle, "INAM", title.data(), static_cast<std::uint32_t>(title.size())) == 1);
    CHECK_THAT(WaveFlush(handle) == 1);
    CHECK_THAT(WaveSetFilename(handle, copy.c_str()) == 1);
    // Set only after the switch to the new name, so this item belongs to the copy and must not
    // turn up in the first file.
    CHECK_THAT(WaveSetListChunk(handle, "ICMT", "copy", 4) == 1);
    CHECK_THAT(WaveFlush(handle) == 1);
    ByteVector got(audio.size());
    length = static_cast<std::uint32_t>(got.size());
    // No WaveSetPosition comes before this read: it expects the position to be at the first audio
    // byte after the commit.
    CHECK_THAT(WaveReadData(handle, got.data(), &length) == 1 && got == audio);
    CHECK_THAT(WaveClose(handle) == 1);

    for (const std::string& file : {name, copy}) {
        handle = WaveOpen(file.c_str(), WAVE_OPEN_READ);
        CHECK_THAT(handle != 0);
        std::uint32_t dataLength = 0;
        CHECK_THAT(WaveGetDataLength(handle, &dataLength) == 1 && dataLength == audio.size());
        char text[64] = {};
        std::uint32_t size = sizeof text;
        CHECK_THAT(WaveGetListChunk(handle, "INAM", text, &size) == 1 && std::string(text, size) == title);
        // Both sides are truth values: the copy must have a 4-byte ICMT, and the original must not
        // report that size.
        CHECK_THAT((WaveGetListChunkSize(handle, "ICMT") == 4) == (file == copy));
        CHECK_THAT(WaveClose(handle) == 1);
        // A closed handle must be refused, even while other threads are opening and closing
        // theirs.
        CHECK_THAT(WaveClose(handle) == 0);
    }
}

TEST(Threads, DifferentHandlesOnDifferentThreadsAtOnce) {
    TempDir dir;
    const std::string shared = dir.File("shared.wav");
    const ByteVector sharedAudio = PatternBytes(8000, 77);
    WriteFileBytes(shared, PcmWave(1, 8000, 16, sharedAudio));

    Failures failures;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Start together, so that opens and closes really overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                Record(dir, t, round, failures);
                ReadShared(shared, sharedAudio, failures);
            }
        });
    }
    // Joining first makes the totals final before they are read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.count.load(), 0) << "first failed check at line " << failures.firstLine.load();
}

}  // namespace
}  // namespace wavetest
