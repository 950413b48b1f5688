// Every allocation of the library fails in turn (once, or from then on). At
// every k: the call either reports 0 or ends exactly as without the failure
// (the library has fallbacks: reading without a window, moving with a smaller
// buffer), nothing leaks once the handle is closed, a failed WaveOpen leaves
// nothing behind, and a failed replacement keeps the old format or item.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "CanonicalLayout.h"
#include "ReliabilitySupport.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

using Mode = TestAllocator::Mode;

std::string ItemText(std::uint32_t handle, const char* id) {
    const std::uint32_t size = WaveGetListChunkSize(handle, id);
    std::string text(size, '\0');
    std::uint32_t length = size;
    if (size == 0 || !WaveGetListChunk(handle, id, text.data(), &length)) return "<none>";
    return text;
}

// Other programs' chunks that every file below carries, before and after the audio.
const ByteVector kBext = PatternBytes(602, 4);
// An odd length, so the chunk needs a pad byte and takes 8 + 29 + 1 = 38 bytes in the file.
const ByteVector kCue = PatternBytes(29, 5);

// With longFmt the PCM format takes 18 bytes instead of 16, so the audio starts at 12 + 26 + 610 +
// 8 = 656. The canonical header ends at 654, which forces a commit to move the audio down by 2
// bytes.
ByteVector FileWithItems(const ByteVector& audio, bool longFmt) {
    ByteVector fmt = longFmt ? FormatBytes(1, 1, 8000, 16) : PcmFmtBody(1, 8000, 16);
    return Riff({Chunk("fmt ", fmt), Chunk("bext", kBext), Chunk("data", audio), Chunk("cue ", kCue),
                 List("INFO", {Text("INAM", "Name"), Text("ICMT", "odd")}), Chunk("DISP", {1, 0, 0, 0, 'd'})});
}

// Drives one scenario through the failure positions one by one. A scenario prepares its file,
// calls Arm, makes library calls through Call, calls EndAct, then checks the result and sets
// outcome_. Only allocations between Arm and EndAct are numbered, so preparation and final checks
// run with memory available.
class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        allocator_.Install();
        descriptors_ = OpenDescriptors();
    }
    void TearDown() override { EXPECT_EQ(OpenDescriptors(), descriptors_) << "a descriptor leaked"; }

    // Runs an exported call; one that met the failure and still reported
    // success must end as the fault-free run does (checked by the outcome).
    template <class F>
    std::uint32_t Call(F&& call) {
        // Cleared for each call, so that a failure met by an earlier call, or by a getter between
        // two calls, is not blamed on this one. A result of 0 without a refused allocation leaves
        // failedAny_ alone, and the outcome is still compared.
        allocator_.ClearFired();
        const std::uint32_t result = call();
        if (allocator_.Fired() && result == 0) failedAny_ = true;
        return result;
    }

    void Arm() { allocator_.Arm(mode_, k_); }
    bool EndAct() {
        // The count is read before Disarm, which sets it back to 0. With k_ = 5 and four
        // allocations made, the failure lay beyond the scenario and the answer is false. Count
        // mode needs its own test, because its k_ of 0 would compare as reached.
        const bool reached = mode_ != Mode::Count && allocator_.Allocations() >= k_;
        allocator_.Disarm();
        return reached;
    }

    // The scenario returns whether the failure was reached and sets outcome_;
    // a run in which no call failed must have the fault-free outcome.
    void ForEveryAllocation(const std::function<bool()>& scenario) {
        // Every run must come back to this number of blocks. The test's own strings and vectors do
        // not enter it, because only the library allocates through allocator_.
        const std::int64_t live = allocator_.Live();
        mode_ = Mode::Count;
        k_ = 0;
        failedAny_ = false;
        scenario();
        const std::string baseline = outcome_;
        // HasFailure looks at the whole test, so a failure from an earlier mode or table entry
        // also ends the work here.
        ASSERT_FALSE(HasFailure()) << "the scenario fails without allocation failures";
        EXPECT_EQ(allocator_.Live(), live) << "a block leaked without failures";
        for (Mode mode : {Mode::FailOnce, Mode::FailFrom}) {
            // Tries k_ = 1, 2, 3 and so on until a run makes fewer than k_ allocations: a scenario
            // that makes 7 of them runs 8 times in this mode. The end is found by running, not
            // from the fault-free count, since a fallback can change how many allocations a run
            // makes.
            for (k_ = 1; k_ < 1000; ++k_) {
                mode_ = mode;
                SCOPED_TRACE(std::string(mode == Mode::FailOnce ? "fail-once" : "fail-from") + " at allocation " +
                             std::to_string(k_));
                failedAny_ = false;
                // Emptied so that a scenario that sets no outcome_ cannot pass with the one from
                // the run before.
                outcome_.clear();
                const bool reached = scenario();
                EXPECT_EQ(allocator_.Live(), live) << "a block leaked";
                if (!failedAny_) { EXPECT_EQ(outcome_, baseline) << "a call that succeeded ended differently"; }
                if (HasFailure() || !reached) break;
            }
        }
    }

    TestAllocator allocator_;
    TempDir dir_;
    Mode mode_ = Mode::Count;
    std::uint32_t k_ = 0;
    bool failedAny_ = false;
    std::string outcome_;

private:
    int descriptors_ = 0;
};

// What a handle shows through the getters, as one string.
std::string Describe(std::uint32_t handle) {
    std::string out;
    std::uint8_t format[64] = {};
    // Only the 18 bytes of the basic format enter the string; a difference in the extra bytes
    // behind them does not show here.
    if (WaveGetFormat(handle, format, sizeof format)) out.append(reinterpret_cast<char*>(format), 18);
    std::uint32_t length = 0, samples = 0;
    WaveGetDataLength(handle, &length);
    WaveGetSampleCount(handle, &samples);
    out += " length " + std::to_string(length) + " samples " + std::to_string(samples);
    out += " INAM " + ItemText(handle, "INAM") + " ICMT " + ItemText(handle, "ICMT");
    return out;
}

TEST_F(AllocationFailure, OpenAndParseInBothModes) {
    const std::string path = dir_.File("open.wav");
    // The numbers fit together: 0x01F9 = 505 samples per block is (256 - 4) * 2 + 1, and 20480 /
    // 256 = 80 blocks of 505 samples give the 40400 (0x9DD0) in `fact`.
    const ByteVector fixture = Riff({Chunk("fmt ", FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01})),
                                     Chunk("fact", {0xD0, 0x9D, 0, 0}), Chunk("bext", kBext), Chunk("data", PatternBytes(20480)),
                                     List("INFO", {Text("INAM", "Name"), Text("ICMT", "odd")}),
                                     Chunk("DISP", {1, 0, 0, 0, 'd'})});
    WriteFileBytes(path, fixture);
    for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ForEveryAllocation([&] {
            const int descriptors = OpenDescriptors();
            Arm();
            const std::uint32_t handle = Call([&] { return WaveOpen(path.c_str(), mode); });
            const bool reached = EndAct();
            if (handle == 0) {
                EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed WaveOpen left a descriptor open";
            } else {
                outcome_ = Describe(handle);
                EXPECT_EQ(WaveClose(handle), 1u);
            }
            // Checked after failed and successful opens alike: nothing was edited or committed, so
            // not a byte may change, even in read-write mode.
            EXPECT_EQ(ReadWhole(path), fixture);
            return reached;
        });
    }
}

TEST_F(AllocationFailure, OpenANewFile) {
    const std::string path = dir_.File("new.wav");
    ForEveryAllocation([&] {
        // Removed in each run, so that WaveOpen has to create the file again instead of finding
        // the one the run before left.
        std::remove(path.c_str());
        Arm();
        const std::uint32_t handle = Call([&] { return WaveOpen(path.c_str(), WAVE_OPEN_READWRITE); });
        const bool reached = EndAct();
        outcome_ = handle != 0 ? "open" : "";
        if (handle != 0) { EXPECT_EQ(WaveClose(handle), 1u); }
        return reached;
    });
}

TEST_F(AllocationFailure, ReadAllAudio) {
    const std::string path = dir_.File("read.wav");
    const ByteVector audio = PatternBytes(200'000);
    WriteFileBytes(path, PcmWave(2, 8000, 16, audio));
    ForEveryAllocation([&] {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        ByteVector got;
        Arm();
        // The first five requests add up to 136873 bytes. That leaves 63127 of the 200000 for the
        // last one, which asks for more and must come back with a shortened length.
        for (std::uint32_t request : {1000u, 4u, 70000u, 333u, 65536u, 200000u}) {
            std::uint32_t length = request;
            ByteVector buffer(length);
            if (Call([&] { return WaveReadData(handle, buffer.data(), &length); }))
                got.insert(got.end(), buffer.begin(), buffer.begin() + length);
        }
        const bool reached = EndAct();
        // Checked whatever the calls reported, so a refused allocation may not cost a single byte
        // of audio.
        EXPECT_TRUE(got == audio) << "reading failed or read wrong bytes";
        EXPECT_EQ(WaveClose(handle), 1u);
        outcome_.assign(got.begin(), got.end());
        return reached;
    });
}

// A commit (or reset) under allocation failure: when it fails, a second
// commit without failures completes it with every audio byte.
struct Commit {
    const char* name;
    std::function<std::uint32_t(const std::string&)> open;  // makes the file, returns the handle
    ByteVector audio;
    bool reset;
    bool keepsChunks = true;  // the file carries FileWithItems' other chunks
};

TEST_F(AllocationFailure, WriteAndCommit) {
    const std::string path = dir_.File("commit.wav");
    const ByteVector big = PatternBytes(600'000, 1);   // a move buffer that can halve
    const ByteVector small = PatternBytes(10'000, 2);
    const WAVEFORMATEX format = {1, 1, 8000, 16000, 2, 16, 0};
    const Commit commits[] = {
        {"new recording moves up",
         [&](const std::string& name) {
             // The table entries and their runs share one path, so the previous file has to go
             // before WaveOpen can start a new recording.
             std::remove(name.c_str());
             const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
             WaveSetFormat(handle, &format);
             std::uint32_t length = static_cast<std::uint32_t>(big.size());
             WaveWriteData(handle, big.data(), &length, 0);
             WaveSetListChunk(handle, "INAM", "Name", 4);
             return handle;
         },
         big, false, false},
        {"18-byte fmt moves down",
         [&](const std::string& name) {
             WriteFileBytes(name, FileWithItems(big, true));
             return WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
         },
         big, false},
        {"no move, new items",
         [&](const std::string& name) {
             WriteFileBytes(name, FileWithItems(small, false));
             const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
             WaveSetListChunk(handle, "ISFT", "tool", 4);
             return handle;
         },
         small, false},
        {"reset",
         [&](const std::string& name) {
             WriteFileBytes(name, FileWithItems(small, true));
             return WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
         },
         {}, true},
        // The append covers the chunk behind the audio, which must be in
        // memory first; under the failure the write itself fails.
        {"append over the chunks behind the audio",
         [&](const std::string& name) {
             WriteFileBytes(name, FileWithItems(small, false));
             const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
             // 0xFFFFFFFF lies past any audio here. The expected result, the 10000 bytes twice
             // over, requires the write to go on at the end of the existing audio.
             std::uint32_t end = 0xFFFFFFFF, length = static_cast<std::uint32_t>(small.size());
             WaveSetPosition(handle, &end);
             WaveWriteData(handle, small.data(), &length, 0);
             return handle;
         },
         Concat({small, small}), false},
    };
    for (const Commit& commit : commits) {
        SCOPED_TRACE(commit.name);
        ForEveryAllocation([&] {
            // Opening and editing come before Arm, so k_ counts only the allocations of the flush
            // or reset. The bytes for the later comparison are read after this step, because
            // `open` makes the file anew.
            const std::uint32_t handle = commit.open(path);
            EXPECT_NE(handle, 0u);
            const ByteVector before = ReadWhole(path);
            Arm();
            const std::uint32_t done = Call([&] { return commit.reset ? WaveReset(handle) : WaveFlush(handle); });
            const bool reached = EndAct();
            // Without any memory the move cannot start: the file stays as it was.
            if (!done && mode_ == Mode::FailFrom && k_ == 1) {
                // Checked only where no allocation at all succeeded. With FailOnce or a larger k_,
                // the commit may have had memory for some of its work and changed the file before
                // it failed.
                EXPECT_TRUE(ReadWhole(path) == before) << "a commit without memory for its move changed the file";
            }
            // This also runs after a first commit that succeeded, and must report 1 there too.
            // After a failed reset, this plain flush has to finish the reset, since the audio
            // expected below is empty.
            EXPECT_EQ(WaveFlush(handle), 1u);
            EXPECT_EQ(WaveClose(handle), 1u);
            const ByteVector file = ReadWhole(path);
            CanonicalFile layout;
            EXPECT_EQ(ParseCanonical(file, layout), "");
            EXPECT_TRUE(Slice(file, layout.dataOffset, layout.dataLength) == commit.audio);
            const std::vector<std::pair<std::uint32_t, ByteVector>> keptBefore = {{FourccOf("bext"), kBext}};
            const std::vector<std::pair<std::uint32_t, ByteVector>> keptAfter = {{FourccOf("cue "), kCue}};
            if (commit.keepsChunks) {
                EXPECT_TRUE(layout.keptBefore == keptBefore && layout.keptAfter == keptAfter)
                    << "other programs' chunks changed";
            }
            // The whole file is the outcome, so a commit that got by with a fallback must write
            // the same bytes as one that had all its memory.
            outcome_.assign(file.begin(), file.end());
            return reached;
        });
    }
}

TEST_F(AllocationFailure, SaveUnderANewName) {
    const std::string oldName = dir_.File("a.wav");
    const std::string newName = dir_.File("b.wav");
    const ByteVector original = FileWithItems(PatternBytes(300'000), false);
    const ByteVector target = {'o', 'l', 'd'};
    ForEveryAllocation([&] {
        WriteFileBytes(oldName, original);
        WriteFileBytes(newName, target);
        const std::uint32_t handle = WaveOpen(oldName.c_str(), WAVE_OPEN_READWRITE);
        Arm();
        const std::uint32_t saved = Call([&] { return WaveSetFilename(handle, newName.c_str()); });
        const bool reached = EndAct();
        EXPECT_EQ(ReadWhole(oldName), original);
        // Read before the flush below, which may write to the file the handle now has. At this
        // point a successful save must have made an exact copy.
        const ByteVector nowTarget = ReadWhole(newName);
        EXPECT_TRUE(nowTarget == target || nowTarget == original) << "a half-made copy replaced the target";
        if (saved) { EXPECT_TRUE(nowTarget == original); }
        char name[300] = {};
        WaveGetFilename(handle, name, sizeof name);
        EXPECT_EQ(std::string(name), saved ? newName : oldName);
        EXPECT_EQ(WaveFlush(handle), 1u) << "the handle lost its file";
        EXPECT_EQ(WaveClose(handle), 1u);
        outcome_ = std::string(name) + (nowTarget == original ? " copied" : " not copied");
        return reached;
    });
}

TEST_F(AllocationFailure, FailedReplacementsKeepTheOldFormatAndItem) {
    const std::string path = dir_.File("items.wav");
    // Written once, outside the scenario, so the runs rely on WaveClose not committing the edits.
    // Otherwise a later run would find "Replaced" where it expects "Name".
    WriteFileBytes(path, FileWithItems(PatternBytes(1000), false));
    // With 505 samples per block, 8000 * 256 / 505 gives 4055 bytes per second, rounded down. The
    // last field, 2, announces the two extra bytes that follow the 18-byte struct in imaBlock.
    const WAVEFORMATEX ima = {0x11, 1, 8000, 4055, 256, 4, 2};
    std::uint8_t imaBlock[20] = {};
    // Copies 18 bytes rather than sizeof, which could include padding; the samples per block must
    // start right at byte 18.
    std::memcpy(imaBlock, &ima, 18);
    imaBlock[18] = 0xF9;
    imaBlock[19] = 0x01;
    ForEveryAllocation([&] {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        const std::string before = Describe(handle);
        Arm();
        const std::uint32_t formatSet =
            Call([&] { return WaveSetFormat(handle, reinterpret_cast<const WAVEFORMATEX*>(imaBlock)); });
        // Taken while the failure is still armed. If the format call failed, this must equal
        // `before` even when the getters themselves meet a refused allocation.
        const std::string afterFormat = Describe(handle);
        const std::uint32_t itemSet = Call([&] { return WaveSetListChunk(handle, "INAM", "Replaced", 8); });
        const std::uint32_t itemAdded = Call([&] { return WaveSetListChunk(handle, "ISFT", "new", 3); });
        const bool reached = EndAct();
        std::uint8_t format[20] = {};
        EXPECT_EQ(WaveGetFormat(handle, format, sizeof format), 1u) << "a failed WaveSetFormat lost the format";
        if (formatSet) {
            EXPECT_EQ(std::memcmp(format, imaBlock, 20), 0);
        } else {
            EXPECT_EQ(format[0], 1) << "a failed WaveSetFormat changed the format";
            EXPECT_EQ(afterFormat, before);
        }
        EXPECT_EQ(ItemText(handle, "INAM"), itemSet ? "Replaced" : "Name") << "a failed replacement lost the item";
        EXPECT_EQ(ItemText(handle, "ISFT"), itemAdded ? "new" : "<none>");
        EXPECT_EQ(ItemText(handle, "ICMT"), "odd");
        EXPECT_EQ(WaveClose(handle), 1u);
        outcome_ = std::to_string(formatSet) + std::to_string(itemSet) + std::to_string(itemAdded);
        return reached;
    });
}

}  // namespace
}  // namespace wavetest
