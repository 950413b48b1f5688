// The edges of the 32-bit design, on sparse files so that every run can
// afford them: a 4 GiB file is refused, one just under it works to its last
// byte, nothing is written that would carry a file past 32-bit sizes, the
// handle table holds 65,536 live handles and refuses the next one cleanly,
// and 10,000 info items survive a commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CanonicalLayout.h"
#include "MemoryFileSystem.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

constexpr std::uint64_t k4GiB = 0x100000000ull;

// A sparse file of `size` bytes: a PCM header claiming audio up to the end,
// and `tail` as its last bytes.
void MakeSparseWave(const std::string& path, std::uint64_t size, const ByteVector& tail) {
    const auto dataLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - 44, 0xFFFFFFFF));
    ByteVector header = Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16))});
    AppendId(header, "data");
    AppendU32(header, dataLength);
    // The RIFF size counts everything after its own field.
    const auto riffSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - 8, 0xFFFFFFFF));
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    WriteFileBytes(path, header);
    std::filesystem::resize_file(path, size);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - tail.size()));
    file.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(file.good());
}

ByteVector Head(const std::string& path, std::size_t count) {
    std::ifstream file(path, std::ios::binary);
    ByteVector bytes(count);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

TEST(Limits, AFileOf4GiBOrMoreIsRefused) {
    TempDir dir;
    const std::string path = dir.File("huge.wav");
    for (std::uint64_t size : {k4GiB, k4GiB + 4096}) {
        MakeSparseWave(path, size, {1, 2, 3, 4});
        const ByteVector head = Head(path, 64);
        EXPECT_EQ(WaveOpen(path.c_str(), WAVE_OPEN_READ), 0u) << size;
        EXPECT_EQ(WaveOpen(path.c_str(), WAVE_OPEN_READWRITE), 0u) << size;
        EXPECT_EQ(std::filesystem::file_size(path), size);
        EXPECT_EQ(Head(path, 64), head);
    }
}

class JustUnder4GiB : public ::testing::Test {
protected:
    void SetUp() override { MakeSparseWave(path_, kSize, tail_); }

    static constexpr std::uint64_t kSize = k4GiB - 2;
    static constexpr std::uint32_t kDataLength = static_cast<std::uint32_t>(kSize - 44);
    TempDir dir_;
    const std::string path_ = dir_.File("edge.wav");
    const ByteVector tail_ = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
};

TEST_F(JustUnder4GiB, OpensReadsItsLastBytesAndPositions) {
    const std::uint32_t handle = WaveOpen(path_.c_str(), WAVE_OPEN_READ);
    ASSERT_NE(handle, 0u);
    std::uint32_t length = 0, samples = 0;
    EXPECT_EQ(WaveGetDataLength(handle, &length), 1u);
    EXPECT_EQ(length, kDataLength);
    EXPECT_EQ(WaveGetSampleCount(handle, &samples), 1u);
    EXPECT_EQ(samples, kDataLength / 2);

    std::uint32_t sample = 0xFFFFFFFF;  // past the end: lands on the end
    EXPECT_EQ(WaveSetPosition(handle, &sample), 1u);
    EXPECT_EQ(sample, kDataLength / 2);
    std::uint8_t buffer[16] = {};
    std::uint32_t count = sizeof buffer;
    EXPECT_EQ(WaveReadData(handle, buffer, &count), 0u);
    EXPECT_EQ(count, 0u);

    sample = kDataLength / 2 - 4;
    EXPECT_EQ(WaveSetPosition(handle, &sample), 1u);
    EXPECT_EQ(sample, kDataLength / 2 - 4);
    std::uint32_t position = 0;
    EXPECT_EQ(WaveGetPosition(handle, &position), 1u);
    EXPECT_EQ(position, kDataLength / 2 - 4);
    count = sizeof buffer;
    EXPECT_EQ(WaveReadData(handle, buffer, &count), 1u);
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(ByteVector(buffer, buffer + 8), tail_);
    EXPECT_EQ(WaveClose(handle), 1u);
}

TEST_F(JustUnder4GiB, AWriteOrCommitPastTheLimitFailsAndWritesNothing) {
    const ByteVector head = Head(path_, 4096);
    const std::uint32_t handle = WaveOpen(path_.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);
    std::uint32_t sample = 0xFFFFFFFF;
    ASSERT_EQ(WaveSetPosition(handle, &sample), 1u);
    const std::uint8_t more[4] = {9, 9, 9, 9};
    std::uint32_t count = sizeof more;
    EXPECT_EQ(WaveWriteData(handle, more, &count, 0), 0u);
    std::uint32_t length = 0;
    EXPECT_EQ(WaveGetDataLength(handle, &length), 1u);
    EXPECT_EQ(length, kDataLength);

    // The audio fits, but not with an item behind it.
    const std::string name(100, 'n');
    EXPECT_EQ(WaveSetListChunk(handle, "INAM", name.data(), 100), 1u);
    EXPECT_EQ(WaveFlush(handle), 0u);
    EXPECT_EQ(WaveClose(handle), 1u);

    EXPECT_EQ(std::filesystem::file_size(path_), kSize);
    EXPECT_EQ(Head(path_, 4096), head);
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(kSize - tail_.size()));
    ByteVector end(tail_.size());
    file.read(reinterpret_cast<char*>(end.data()), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, tail_);
}

// Another program's chunk of almost 4 GiB behind a little audio: an append
// that the audio alone could take would carry the committed file past 32-bit
// sizes with the chunk behind it, so it is refused before anything is read
// or written.
TEST(Limits, OtherProgramsChunksCountTowardsTheLimit) {
    TempDir dir;
    const std::string path = dir.File("peaks.wav");
    constexpr std::uint64_t kSize = k4GiB - 2;
    const ByteVector audio = PatternBytes(1000);
    ByteVector head = Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio)});
    const std::uint64_t peakSize = kSize - head.size() - 8;
    AppendId(head, "PEAK");
    AppendU32(head, static_cast<std::uint32_t>(peakSize));
    const auto riffSize = static_cast<std::uint32_t>(kSize - 8);
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
    WriteFileBytes(path, head);
    std::filesystem::resize_file(path, kSize);

    TestAllocator allocator;
    allocator.Install();
    const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);
    std::uint32_t sample = 0xFFFFFFFF;
    ASSERT_EQ(WaveSetPosition(handle, &sample), 1u);
    const std::uint8_t more[4] = {9, 9, 9, 9};
    std::uint32_t count = sizeof more;
    EXPECT_EQ(WaveWriteData(handle, more, &count, 0), 0u);
    EXPECT_EQ(WaveSetListChunk(handle, "INAM", "x", 1), 1u);
    EXPECT_EQ(WaveFlush(handle), 0u);
    EXPECT_EQ(WaveClose(handle), 1u);
    EXPECT_LT(allocator.PeakBytes(), 1u << 20) << "the large chunk was read";

    EXPECT_EQ(std::filesystem::file_size(path), kSize);
    EXPECT_EQ(Head(path, head.size()), head);
}

TEST(Limits, SixtyFiveThousandFiveHundredThirtySixLiveHandlesThenOneMoreFailsCleanly) {
    // More files than this process may open: the handles go through a file
    // system held in memory.
    MemoryFileSystem files;
    files.Install();
    TestAllocator allocator;
    allocator.Install();
    files.Put("shared.wav", PcmWave(1, 8000, 16, PatternBytes(64)));

    std::vector<std::uint32_t> handles;
    handles.reserve(65536);
    for (int i = 0; i < 65536; ++i) {
        const std::uint32_t handle = WaveOpen("shared.wav", WAVE_OPEN_READ);
        ASSERT_NE(handle, 0u) << "open number " << i + 1;
        handles.push_back(handle);
    }
    std::vector<std::uint32_t> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two live handles share a value";

    const std::int64_t live = allocator.Live();
    EXPECT_EQ(WaveOpen("shared.wav", WAVE_OPEN_READ), 0u);
    EXPECT_EQ(allocator.Live(), live) << "the refused open left memory behind";
    EXPECT_EQ(files.OpenFiles(), 65536) << "the refused open left a file open";
    std::uint32_t length = 0;
    EXPECT_EQ(WaveGetDataLength(handles[12345], &length), 1u);
    EXPECT_EQ(length, 64u);

    // A freed slot is usable again, and no live handle is disturbed.
    EXPECT_EQ(WaveClose(handles[1000]), 1u);
    const std::uint32_t again = WaveOpen("shared.wav", WAVE_OPEN_READ);
    EXPECT_NE(again, 0u);
    handles[1000] = again;
    for (std::uint32_t handle : handles) ASSERT_EQ(WaveClose(handle), 1u);
    EXPECT_EQ(files.OpenFiles(), 0);
    EXPECT_EQ(allocator.Live(), 0);
}

// 10,000 distinct four-character ids.
std::string ItemId(int n) {
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return std::string("I") + letters[n / (52 * 52) % 52] + letters[n / 52 % 52] + letters[n % 52];
}

TEST(Limits, TenThousandInfoItemsSurviveACommitAndAReopen) {
    TempDir dir;
    const std::string path = dir.File("items.wav");
    const WAVEFORMATEX format = {1, 1, 8000, 16000, 2, 16, 0};
    std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(WaveSetFormat(handle, &format), 1u);
    const ByteVector audio = PatternBytes(1000);
    std::uint32_t length = 1000;
    ASSERT_EQ(WaveWriteData(handle, audio.data(), &length, 0), 1u);
    constexpr int kItems = 10000;
    for (int i = 0; i < kItems; ++i) {
        const std::string text = "item " + std::to_string(i);  // odd and even sizes
        ASSERT_EQ(WaveSetListChunk(handle, ItemId(i).c_str(), text.data(), static_cast<std::uint32_t>(text.size())), 1u);
    }
    ASSERT_EQ(WaveFlush(handle), 1u);
    ASSERT_EQ(WaveClose(handle), 1u);

    CanonicalFile layout;
    ASSERT_EQ(ParseCanonical(ReadFileBytes(path), layout), "");
    ASSERT_EQ(layout.info.size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(layout.info[9999].first, FourccOf(ItemId(9999).c_str()));

    handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
    ASSERT_NE(handle, 0u);
    for (int i = 0; i < kItems; ++i) {
        const std::string text = "item " + std::to_string(i);
        char buffer[32] = {};
        std::uint32_t size = sizeof buffer;
        ASSERT_EQ(WaveGetListChunk(handle, ItemId(i).c_str(), buffer, &size), 1u) << ItemId(i);
        ASSERT_EQ(std::string(buffer, size), text);
    }
    EXPECT_EQ(WaveClose(handle), 1u);
}

}  // namespace
}  // namespace wavetest
