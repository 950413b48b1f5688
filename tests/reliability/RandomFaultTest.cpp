// Seeded random sequences of writes, positioning, reads, item edits, format
// changes, commits, resets and saves under new names on a file with other
// programs' chunks on both sides of the audio, while file calls fail, stop
// short or find the disk full, and allocations fail, at random: after every
// commit that succeeds the file holds what the handle holds, and the other
// programs' chunks byte for byte.
//
// Reproduce: WAVE_RANDOM_FAULT_SEED=<seed> WAVE_RANDOM_FAULT_RUNS=1 (WAVE_RANDOM_FAULT_VERBOSE=1
// prints every step)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

#include "CanonicalLayout.h"
#include "FaultyFileSystem.h"
#include "ReliabilitySupport.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

std::uint32_t EnvNumber(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}

// PCM (no fact) and IMA ADPCM (a longer fmt chunk, and a fact once a write
// gave it a duration), so that the header changes size both ways.
ByteVector PcmStereo() { return FormatBytes(1, 2, 8000, 16, 4); }
ByteVector ImaMono() { return FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01}); }  // 505 samples per block

using KeptList = std::vector<std::pair<std::uint32_t, ByteVector>>;

class RandomFaults : public ::testing::Test {
protected:
    void SetUp() override {
        files_.Install();
        allocator_.Install();
    }

    void RunOne(std::uint32_t seed) {
        std::mt19937 random(seed);
        const auto next = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        std::string path = dir_.File("random.wav");
        for (int i = 0; i < 3; ++i) std::remove(dir_.File("saved" + std::to_string(i) + ".wav").c_str());
        ByteVector audio = PatternBytes(1'200'000, seed);  // over one piece of a move
        const ByteVector bext = PatternBytes(602, 1), ixml = PatternBytes(4001, 2), cue = PatternBytes(28, 3);
        const Chunk adtl = List("adtl", {Chunk("labl", {1, 0, 0, 0, 'a', 0})});
        const ByteVector adtlBytes = adtl.Bytes();
        WriteFileBytes(path, Riff({Chunk("fmt ", FormatBytes(1, 2, 8000, 16, 4)), Chunk("bext", bext), Chunk("iXML", ixml),
                                   Chunk("data", audio), Chunk("cue ", cue), adtl, List("INFO", {Text("INAM", "Old")})}));
        const KeptList keptBefore = {{FourccOf("bext"), bext}, {FourccOf("iXML"), ixml}};
        const KeptList keptAfter = {{FourccOf("cue "), cue}, {FourccOf("LIST"), Slice(adtlBytes, 8, adtlBytes.size() - 8)}};
        std::map<std::uint32_t, ByteVector> items = {{FourccOf("INAM"), {'O', 'l', 'd'}}};
        // Bytes a failed write may or may not have changed: the other value allowed there.
        std::map<std::size_t, std::uint8_t> either;
        std::uint32_t position = 0;  // bytes from the first audio byte
        bool ima = false;

        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        ASSERT_NE(handle, 0u);
        const auto matches = [&](std::size_t at, std::uint8_t value) {
            if (audio[at] == value) return true;
            const auto other = either.find(at);
            return other != either.end() && other->second == value;
        };
        const auto verify = [&](const char* when) {
            const ByteVector file = ReadWhole(path);
            CanonicalFile layout;
            ASSERT_EQ(ParseCanonical(file, layout), "") << when;
            ASSERT_EQ(layout.dataLength, audio.size()) << when;
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < audio.size(); ++i) {
                const std::uint8_t value = file[layout.dataOffset + i];
                if (!matches(i, value)) ++wrong;
                audio[i] = value;  // settled now
            }
            either.clear();
            EXPECT_EQ(wrong, 0u) << when << ": audio bytes no write put there";
            EXPECT_TRUE(layout.keptBefore == keptBefore) << when << ": chunks before the audio changed";
            EXPECT_TRUE(layout.keptAfter == keptAfter) << when << ": chunks after the audio changed";
            std::map<std::uint32_t, ByteVector> written;
            for (const auto& [id, data] : layout.info) written[id] = data;
            EXPECT_TRUE(written == items) << when << ": items differ";
        };

        for (int step = 0; step < 40 && !HasFailure(); ++step) {
            const std::uint32_t op = next(11);
            const bool faulty = next(3) == 0;
            const bool memoryShort = !faulty && next(4) == 0;
            if (faulty) {
                const Fault kinds[] = {Fault::FailOnce, Fault::FailFrom, Fault::DiskFull, Fault::Short};
                files_.Arm(kinds[next(4)], 1 + next(12));
            }
            if (memoryShort) allocator_.Arm(TestAllocator::Mode::FailOnce, 1 + next(4));
            files_.ClearFired();
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op));
            switch (op) {
                case 0:
                case 1: {  // write at the position, overwriting and extending
                    std::uint32_t length = 4 * (1 + next(op == 0 ? 64 : 20'000));
                    const ByteVector data = PatternBytes(length, seed + static_cast<std::uint32_t>(step));
                    std::uint32_t offered = length;
                    if (WaveWriteData(handle, data.data(), &offered, 100) == 1) {
                        ASSERT_EQ(offered, ima ? length / 256 * 256 : length);
                        length = offered;
                        if (audio.size() < position + length) audio.resize(position + length);
                        for (std::uint32_t i = 0; i < length; ++i) {
                            either.erase(position + i);
                            audio[position + i] = data[i];
                        }
                        position += length;
                    } else if (files_.Fired()) {
                        // The overwritten part may hold either; the extension is not audio.
                        for (std::uint32_t i = 0; i < length && position + i < audio.size(); ++i)
                            if (audio[position + i] != data[i]) either[position + i] = data[i];
                    }
                    break;
                }
                case 2: {
                    std::uint32_t sample = next(3) == 0 ? 0xFFFFFFFF : next(static_cast<std::uint32_t>(audio.size() / 4) + 1);
                    const std::uint64_t bytes = ima ? std::uint64_t{sample / 505} * 256 : std::uint64_t{sample} * 4;
                    ASSERT_EQ(WaveSetPosition(handle, &sample), 1u);
                    position = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, audio.size()));
                    break;
                }
                case 3: {  // read at the position: right or not at all
                    std::uint32_t length = ima ? 256 * (1 + next(40)) : 4 * (1 + next(2000));
                    ByteVector buffer(length);
                    if (WaveReadData(handle, buffer.data(), &length) == 1) {
                        for (std::uint32_t i = 0; i < length; ++i)
                            ASSERT_TRUE(matches(position + i, buffer[i])) << "read wrong audio at " << position + i;
                        position += length;
                    }
                    break;
                }
                case 4: {  // an item that grows or shrinks the LIST, or goes
                    const char* ids[] = {"ICMT", "IART", "INAM"};
                    const char* id = ids[next(3)];
                    const std::string text(next(3) == 0 ? 0 : 1 + next(3000), static_cast<char>('a' + next(26)));
                    if (WaveSetListChunk(handle, id, text.data(), static_cast<std::uint32_t>(text.size())) != 1) {
                        ASSERT_TRUE(memoryShort);
                        break;
                    }
                    if (text.empty())
                        items.erase(FourccOf(id));
                    else
                        items[FourccOf(id)] = ByteVector(text.begin(), text.end());
                    break;
                }
                case 5: {
                    const bool wasIma = ima;
                    ima = next(2) == 0;
                    const ByteVector format = ima ? ImaMono() : PcmStereo();
                    if (WaveSetFormat(handle, reinterpret_cast<const WAVEFORMATEX*>(format.data())) != 1) {
                        ASSERT_TRUE(memoryShort);
                        ima = wasIma;
                    }
                    break;
                }
                case 6:
                case 7:
                case 8:
                    if (WaveFlush(handle) == 1) {
                        files_.Disarm();
                        verify("after a commit");
                    }
                    {
                        // A commit that moved the audio, even one that failed
                        // later, leaves the position at the start: set it anew.
                        std::uint32_t start = 0;
                        ASSERT_EQ(WaveSetPosition(handle, &start), 1u);
                        position = 0;
                    }
                    break;
                case 10: {
                    const std::string target = dir_.File("saved" + std::to_string(next(3)) + ".wav");
                    if (WaveSetFilename(handle, target.c_str()) == 1) path = target;
                    break;
                }
                case 9:
                    // The record drops the audio whatever the commit does.
                    audio.clear();
                    either.clear();
                    position = 0;
                    if (WaveReset(handle) == 1) {
                        files_.Disarm();
                        verify("after a reset");
                    }
                    break;
            }
            if (std::getenv("WAVE_RANDOM_FAULT_VERBOSE") != nullptr) {
                std::uint32_t length = 0;
                WaveGetDataLength(handle, &length);
                std::printf("step %d op %u faulty %d fired %d (%s) model %zu handle %u position %u\n", step, op, faulty,
                            files_.Fired(), files_.FiredCall().c_str(), audio.size(), length, position);
            }
            files_.Disarm();
            allocator_.Disarm();
        }
        if (!HasFailure()) {
            EXPECT_EQ(WaveFlush(handle), 1u) << "a commit without faults at the end";
            verify("at the end");
        }
        EXPECT_EQ(WaveClose(handle), 1u);
    }

    TempDir dir_;
    FaultyFileSystem files_;
    TestAllocator allocator_;
};

TEST_F(RandomFaults, EveryCommitHoldsWhatTheHandleHolds) {
    const std::uint32_t first = EnvNumber("WAVE_RANDOM_FAULT_SEED", 1);
    const std::uint32_t runs = EnvNumber("WAVE_RANDOM_FAULT_RUNS", 20);
    for (std::uint32_t seed = first; seed < first + runs && !HasFailure(); ++seed) RunOne(seed);
}

}  // namespace
}  // namespace wavetest
