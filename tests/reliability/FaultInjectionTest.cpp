// Every file call fails in turn: for each scenario and each kind of fault, the
// fault is put at call k = 1, 2, ... until the scenario completes without
// reaching it. At every k the call that met the fault reports 0, nothing
// leaks, the handle still closes, and nothing is lost that could have been
// kept. A short transfer is not a failure: the scenario must end exactly as
// without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "CanonicalLayout.h"
#include "FaultyFileSystem.h"
#include "ReliabilitySupport.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

constexpr std::uint32_t kBigAudio = 2'500'000;  // three pieces of a move

const ByteVector& BigAudio(std::uint32_t seed) {
    static const ByteVector audio[2] = {PatternBytes(kBigAudio, 0), PatternBytes(kBigAudio, 3)};
    return audio[seed == 0 ? 0 : 1];
}

bool IsFailure(Fault fault) { return fault == Fault::FailOnce || fault == Fault::FailFrom || fault == Fault::DiskFull; }

// IMA ADPCM, 505 samples per 256-byte block, with fact, items and a DISP chunk,
// the audio before the LIST so that the walk needs several reads.
ByteVector ImaFixture() {
    ByteVector disp = {1, 0, 0, 0, 'h', 'i'};
    return Riff({Chunk("fmt ", FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01})), Chunk("fact", {0xD0, 0x9D, 0, 0}),
                 Chunk("data", PatternBytes(20480)), List("INFO", {Text("INAM", "Take one"), Text("ICMT", "odd")}),
                 Chunk("DISP", disp)});
}

std::string ItemText(std::uint32_t handle, const char* id) {
    const std::uint32_t size = WaveGetListChunkSize(handle, id);
    std::string text(size, '\0');
    std::uint32_t length = size;
    if (size == 0 || !WaveGetListChunk(handle, id, text.data(), &length)) return "<none>";
    return text;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        allocator_.Install();
        files_.Install();
        descriptors_ = OpenDescriptors();
        live_ = allocator_.Live();
    }

    void TearDown() override {
        EXPECT_EQ(OpenDescriptors(), descriptors_) << "a descriptor leaked";
        EXPECT_EQ(allocator_.Live(), live_) << "a block leaked";
    }

    // Runs one exported call; a call that met an injected failure must say so.
    template <class F>
    std::uint32_t Call(const char* what, F&& call) {
        files_.ClearFired();
        const std::uint32_t result = call();
        lastMet_ = files_.Fired();
        if (lastMet_ && IsFailure(fault_)) {
            EXPECT_EQ(result, 0u) << what << " met " << FaultName(fault_) << " at call " << k_ << " ("
                                  << files_.FiredCall() << ") and reported success";
        }
        met_ = met_ || lastMet_;
        results_.push_back(result != 0 ? 1 : 0);
        return result;
    }

    void BeginAct() { files_.Arm(fault_, k_); }
    // True when the act reached the armed call.
    bool EndAct() {
        log_ = files_.Log();
        const bool reached = fault_ != Fault::None && files_.Calls() >= k_;
        files_.Disarm();
        return reached;
    }

    // The calls the fault-free run made before the first call named `name`
    // (all of them when there is none).
    std::size_t BaselineCallsBefore(const std::string& name) const {
        return static_cast<std::size_t>(std::find(baselineLog_.begin(), baselineLog_.end(), name) -
                                        baselineLog_.begin());
    }
    // How many of the baseline's first `count` calls are named `name`.
    std::size_t BaselineCount(const std::string& name, std::size_t count) const {
        count = std::min(count, baselineLog_.size());
        return static_cast<std::size_t>(std::count(baselineLog_.begin(), baselineLog_.begin() + static_cast<long>(count), name));
    }

    // Runs the scenario once without faults, then with every fault at every k.
    // The scenario leaves what it ended with in outcome_.
    void ForEveryFault(const std::function<bool()>& scenario) {
        fault_ = Fault::None;
        k_ = 0;
        {
            SCOPED_TRACE("without faults");
            results_.clear();
            met_ = false;
            scenario();
            baselineLog_ = log_;
            baselineResults_ = results_;
            baselineOutcome_ = outcome_;
        }
        ASSERT_FALSE(HasFailure()) << "the scenario fails without faults";
        for (Fault fault : {Fault::FailOnce, Fault::FailFrom, Fault::Short, Fault::DiskFull}) {
            for (k_ = 1; k_ < 2000; ++k_) {
                fault_ = fault;
                SCOPED_TRACE(std::string(FaultName(fault)) + " at call " + std::to_string(k_));
                results_.clear();
                outcome_.clear();
                met_ = false;
                const bool reached = scenario();
                if (fault == Fault::Short) {
                    EXPECT_EQ(results_, baselineResults_) << "a short transfer changed a result";
                    EXPECT_EQ(outcome_, baselineOutcome_) << "a short transfer changed the outcome";
                }
                if (HasFailure() || !reached) {
                    if (std::getenv("WAVE_RELIABILITY_VERBOSE") != nullptr)
                        std::printf("%s: faults at k = 1..%u\n", FaultName(fault), k_);
                    break;
                }
            }
        }
    }

    TestAllocator allocator_;
    FaultyFileSystem files_;
    TempDir dir_;
    Fault fault_ = Fault::None;
    std::uint32_t k_ = 0;
    bool met_ = false;
    bool lastMet_ = false;
    std::vector<std::uint32_t> results_, baselineResults_;
    std::vector<std::string> log_, baselineLog_;
    ByteVector outcome_, baselineOutcome_;

private:
    int descriptors_ = 0;
    std::int64_t live_ = 0;
};

TEST_F(FaultInjection, OpenAndParseInBothModes) {
    const std::string path = dir_.File("take.wav");
    const ByteVector fixture = ImaFixture();
    WriteFileBytes(path, fixture);
    for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ForEveryFault([&] {
            const int descriptors = OpenDescriptors();
            const std::int64_t live = allocator_.Live();
            BeginAct();
            const std::uint32_t handle = Call("WaveOpen", [&] { return WaveOpen(path.c_str(), mode); });
            const bool reached = EndAct();
            if (handle == 0) {
                EXPECT_TRUE(met_) << "WaveOpen failed without meeting a fault";
                EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed WaveOpen left a descriptor open";
                EXPECT_EQ(allocator_.Live(), live) << "a failed WaveOpen left memory behind";
            } else {
                std::uint32_t length = 0, samples = 0;
                EXPECT_EQ(WaveGetDataLength(handle, &length), 1u);
                EXPECT_EQ(length, 20480u);
                EXPECT_EQ(WaveGetSampleCount(handle, &samples), 1u);
                EXPECT_EQ(samples, 40400u);
                EXPECT_EQ(ItemText(handle, "INAM"), "Take one");
                EXPECT_EQ(ItemText(handle, "ICMT"), "odd");
                EXPECT_EQ(WaveClose(handle), 1u);
            }
            // Opening never changes a file, not even a refused one.
            EXPECT_EQ(ReadWhole(path), fixture);
            outcome_ = {static_cast<std::uint8_t>(handle != 0)};
            return reached;
        });
    }
}

TEST_F(FaultInjection, ReadAllAudio) {
    const std::string path = dir_.File("read.wav");
    const ByteVector audio = PatternBytes(300'000);
    WriteFileBytes(path, PcmWave(2, 8000, 16, audio));
    const std::uint32_t requests[] = {4000, 70000, 6, 4, 65536, 12345, 100000};
    ForEveryFault([&] {
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        EXPECT_NE(handle, 0u);
        ByteVector got;
        BeginAct();
        int failures = 0;
        for (int i = 0; i < 1000; ++i) {
            std::uint32_t length = requests[i % 7];
            ByteVector buffer(length);
            if (Call("WaveReadData", [&] { return WaveReadData(handle, buffer.data(), &length); })) {
                got.insert(got.end(), buffer.begin(), buffer.begin() + length);
                continue;
            }
            if (!lastMet_) {
                EXPECT_EQ(length, 0u) << "a read failed without a fault before the end";
                break;
            }
            // A failed read leaves the position alone: the next one retries.
            if (++failures > 3) break;
        }
        const bool reached = EndAct();
        if (fault_ == Fault::FailFrom && met_) {
            EXPECT_EQ(got, Slice(audio, 0, got.size())) << "bytes read before the failure are wrong";
        } else {
            EXPECT_EQ(got, audio) << "the audio read is not the audio in the file";
        }
        EXPECT_EQ(WaveClose(handle), 1u);
        outcome_ = got;
        return reached;
    });
}

TEST_F(FaultInjection, WriteAndExtend) {
    const std::string path = dir_.File("write.wav");
    const ByteVector audio = PatternBytes(100'000);
    WriteFileBytes(path, PcmWave(1, 8000, 16, audio));
    ForEveryFault([&] {
        WriteFileBytes(path, PcmWave(1, 8000, 16, audio));
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        EXPECT_NE(handle, 0u);
        // What the audio must hold, and per byte up to two other values a
        // failed write may have left there.
        ByteVector model = audio;
        std::vector<int> other1(model.size(), -1), other2(model.size(), -1);
        std::uint32_t at = 80'000;  // audio-relative position

        BeginAct();
        std::uint32_t sample = at / 2;
        Call("WaveSetPosition", [&] { return WaveSetPosition(handle, &sample); });
        for (const ByteVector& data : {PatternBytes(50'000, 7), PatternBytes(10'001, 13)}) {
            std::uint32_t lengthBefore = 0, positionBefore = 0;
            WaveGetDataLength(handle, &lengthBefore);
            WaveGetPosition(handle, &positionBefore);
            std::uint32_t length = static_cast<std::uint32_t>(data.size());
            const bool written = Call("WaveWriteData", [&] { return WaveWriteData(handle, data.data(), &length, 0); });
            EXPECT_EQ(length, data.size() / 2 * 2);
            if (written) {
                if (model.size() < at + length) {
                    model.resize(at + length);
                    other1.resize(model.size(), -1);
                    other2.resize(model.size(), -1);
                }
                std::copy(data.begin(), data.begin() + length, model.begin() + at);
                std::fill(other1.begin() + at, other1.begin() + at + length, -1);
                std::fill(other2.begin() + at, other2.begin() + at + length, -1);
                at += length;
            } else {
                std::uint32_t lengthAfter = 0, positionAfter = 0;
                WaveGetDataLength(handle, &lengthAfter);
                WaveGetPosition(handle, &positionAfter);
                EXPECT_EQ(lengthAfter, lengthBefore) << "a failed write changed the audio length";
                EXPECT_EQ(positionAfter, positionBefore) << "a failed write moved the position";
                for (std::size_t i = at; i < std::min<std::size_t>(model.size(), at + length); ++i)
                    (other1[i] < 0 ? other1[i] : other2[i]) = data[i - at];
            }
        }
        const bool reached = EndAct();

        EXPECT_EQ(WaveFlush(handle), 1u);
        EXPECT_EQ(WaveClose(handle), 1u);
        const ByteVector file = ReadWhole(path);
        CanonicalFile layout;
        EXPECT_EQ(ParseCanonical(file, layout), "");
        EXPECT_EQ(layout.dataLength, model.size());
        const ByteVector written = Slice(file, layout.dataOffset, layout.dataLength);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < std::min(written.size(), model.size()); ++i)
            if (written[i] != model[i] && written[i] != other1[i] && written[i] != other2[i]) ++wrong;
        EXPECT_EQ(wrong, 0u) << "audio bytes that no write put there";
        outcome_ = file;
        return reached;
    });
}

// A commit from a known state: the handle, the audio it holds and where.
struct CommitCase {
    std::string path;
    std::uint32_t handle = 0;
    ByteVector audio;
    std::uint32_t oldOffset = 0;
    std::uint32_t newOffset = 44;
    Items items;          // the info items the committed file must hold
    std::size_t disp = 0;  // and how many DISP chunks
    bool reset = false;    // the act is WaveReset (the audio is discarded)
    // Other programs' chunks the committed file must hold, before and after the audio.
    std::vector<std::pair<std::uint32_t, ByteVector>> keptBefore, keptAfter;
};

class CommitFaults : public FaultInjection {
protected:
    // Runs the commit of `make()` under every fault and checks what the file
    // keeps: byte-identical when the fault came before anything was written,
    // whole pieces moved and no more when it came during the move, and after a
    // second commit without faults the same canonical file, with all the
    // audio, as a commit that met no fault.
    void Run(const std::function<CommitCase()>& make) {
        ForEveryFault([&] {
            CommitCase c = make();
            EXPECT_NE(c.handle, 0u);
            const ByteVector before = ReadWhole(c.path);
            const auto length = static_cast<std::uint32_t>(c.audio.size());
            const bool moving = c.oldOffset != c.newOffset && !c.reset;
            const bool movingUp = moving && c.newOffset > c.oldOffset;

            BeginAct();
            const std::uint32_t committed = Call(c.reset ? "WaveReset" : "WaveFlush", [&] {
                return c.reset ? WaveReset(c.handle) : WaveFlush(c.handle);
            });
            const bool reached = EndAct();
            const ByteVector after = ReadWhole(c.path);

            // Calls of the fault-free run that belong to the move.
            const std::size_t moveCalls = moving ? BaselineCallsBefore("OpenChunkStream") : 0;
            // A full disk can stop a move only where it reserves its space.
            const bool failedInMove =
                committed == 0 && (fault_ == Fault::DiskFull ? movingUp && k_ <= BaselineCallsBefore("Reserve") + 1
                                                             : k_ <= moveCalls);
            if (committed == 0 && fault_ != Fault::DiskFull) {
                const std::size_t callsBefore = k_ - 1;  // all of them succeeded
                const auto pieces = static_cast<std::uint32_t>(BaselineCount("WriteAt", std::min(callsBefore, moveCalls)));
                if (BaselineCount("WriteAt", callsBefore) == 0) {
                    if (fault_ == Fault::FailOnce) { EXPECT_EQ(after, before) << "a commit that wrote nothing changed the file"; }
                    else {
                        // The space reserved for the move could not be given back.
                        EXPECT_EQ(Slice(after, 0, before.size()), before);
                        EXPECT_TRUE(std::all_of(after.begin() + static_cast<long>(std::min(after.size(), before.size())),
                                                after.end(), [](std::uint8_t b) { return b == 0; }));
                    }
                } else if (failedInMove) {
                    // The pieces moved stay moved, and the space given back
                    // never cuts into the part of the audio already moved up.
                    const ByteVector moved = AfterMovedPieces(before, c.newOffset, c.oldOffset, length, pieces);
                    // When it cannot be given back, the reserved space (the whole
                    // committed size) is still zero past what the pieces reached.
                    ByteVector reserved = after;
                    if (reserved.size() > moved.size() &&
                        std::all_of(reserved.begin() + static_cast<long>(moved.size()), reserved.end(),
                                    [](std::uint8_t b) { return b == 0; }))
                        reserved.resize(moved.size());
                    EXPECT_TRUE(reserved == moved) << "the file is not what " << pieces << " moved pieces leave";
                } else if (moving) {
                    EXPECT_EQ(Slice(after, c.newOffset, length), c.audio) << "the moved audio is damaged";
                }
            }
            // A full disk fails a commit that grows the file with the file
            // untouched, move or no move: the space is reserved first.
            const bool grows = baselineOutcome_.size() > before.size();
            if (committed == 0 && fault_ == Fault::DiskFull && grows) {
                EXPECT_EQ(after, before) << "a full disk at a growing commit changed the file";
            }

            // While a broken-off move is pending, the handle reads the audio
            // right or not at all.
            if (committed == 0 && !c.reset) {
                std::uint32_t start = 0, size = 4096;
                ByteVector head(size);
                WaveSetPosition(c.handle, &start);
                if (WaveReadData(c.handle, head.data(), &size) != 0) {
                    EXPECT_TRUE(Slice(head, 0, size) == Slice(c.audio, 0, size)) << "a read after the failed commit";
                } else {
                    EXPECT_TRUE(failedInMove) << "a failed commit that moved nothing stopped reads";
                }
            }

            // A second commit brings back everything: a move that broke off
            // is continued where it stopped.
            ByteVector expected = c.audio;
            if (c.reset) expected.clear();

            EXPECT_EQ(WaveFlush(c.handle), 1u) << "a commit without faults after the failed one";
            EXPECT_EQ(WaveClose(c.handle), 1u);
            const ByteVector file = ReadWhole(c.path);
            CanonicalFile layout;
            EXPECT_EQ(ParseCanonical(file, layout), "");
            EXPECT_EQ(layout.dataOffset, c.newOffset);
            EXPECT_TRUE(Slice(file, layout.dataOffset, layout.dataLength) == expected)
                << "the audio after the second commit is not what the failed one kept";
            Items items;
            for (const auto& [id, data] : layout.info)
                items.emplace_back(std::string(reinterpret_cast<const char*>(&id), 4), std::string(data.begin(), data.end()));
            EXPECT_EQ(items, c.items);
            EXPECT_EQ(layout.disp.size(), c.disp);
            EXPECT_TRUE(layout.keptBefore == c.keptBefore) << "other programs' chunks before the audio changed";
            EXPECT_TRUE(layout.keptAfter == c.keptAfter) << "other programs' chunks after the audio changed";
            EXPECT_EQ(file, baselineOutcome_.empty() ? file : baselineOutcome_);

            // The library reads its own result back.
            const std::uint32_t reopened = WaveOpen(c.path.c_str(), WAVE_OPEN_READ);
            std::uint32_t dataLength = 0;
            EXPECT_EQ(WaveGetDataLength(reopened, &dataLength), 1u);
            EXPECT_EQ(dataLength, expected.size());
            for (const auto& [id, text] : c.items) EXPECT_EQ(ItemText(reopened, id.c_str()), text);
            EXPECT_EQ(WaveClose(reopened), 1u);
            outcome_ = file;
            return reached;
        });
    }
};

TEST_F(CommitFaults, FirstCommitOfANewRecordingMovesTheAudioUp) {
    Run([&] {
        CommitCase c;
        c.path = dir_.File("new.wav");
        std::remove(c.path.c_str());
        c.audio = BigAudio(0);
        c.handle = WaveOpen(c.path.c_str(), WAVE_OPEN_READWRITE);
        const WAVEFORMATEX format = Pcm16Mono();
        WaveSetFormat(c.handle, &format);
        std::uint32_t length = kBigAudio;
        EXPECT_EQ(WaveWriteData(c.handle, c.audio.data(), &length, 0), 1u);
        WaveSetListChunk(c.handle, "INAM", "First take", 10);
        c.oldOffset = 0;
        c.items = {{"INAM", "First take"}};
        return c;
    });
}

TEST_F(CommitFaults, CommitWhoseHeaderShrinksMovesTheAudioDown) {
    Run([&] {
        CommitCase c;
        c.path = dir_.File("fmt18.wav");
        c.audio = BigAudio(3);
        WriteFileBytes(c.path, Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("data", c.audio),
                                     List("INFO", {Text("INAM", "Old")})}));
        c.handle = WaveOpen(c.path.c_str(), WAVE_OPEN_READWRITE);
        c.oldOffset = 46;
        c.items = {{"INAM", "Old"}};
        return c;
    });
}

TEST_F(CommitFaults, CommitWithoutAMoveRewritesHeaderAndItems) {
    Run([&] {
        CommitCase c;
        c.path = dir_.File("canonical.wav");
        c.audio = PatternBytes(100'000, 5);
        WriteFileBytes(c.path, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", c.audio),
                                     List("INFO", {Text("INAM", "old")}), Chunk("DISP", {1, 0, 0, 0, 'x'})}));
        c.handle = WaveOpen(c.path.c_str(), WAVE_OPEN_READWRITE);
        WaveSetListChunk(c.handle, "INAM", "A longer name", 13);
        WaveSetListChunk(c.handle, "ICMT", "odd", 3);
        c.oldOffset = 44;
        c.items = {{"INAM", "A longer name"}, {"ICMT", "odd"}};
        c.disp = 1;
        return c;
    });
}

// Other programs' chunks on both sides of the audio, a format chunk that
// shrinks (audio and chunks move down) and an item that grows past the old
// end of the file: at every fault every chunk is still there for the next
// commit, byte for byte.
TEST_F(CommitFaults, CommitThatMovesOtherProgramsChunks) {
    const ByteVector bext = PatternBytes(602, 1), ixml = PatternBytes(4001, 2), cue = PatternBytes(28, 3);
    const Chunk adtl = List("adtl", {Chunk("labl", {1, 0, 0, 0, 'a', 0})});
    Run([&] {
        CommitCase c;
        c.path = dir_.File("kept.wav");
        c.audio = BigAudio(3);
        WriteFileBytes(c.path, Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("bext", bext),
                                     Chunk("iXML", ixml), Chunk("data", c.audio), Chunk("cue ", cue),
                                     List("INFO", {Text("INAM", "Old")}), adtl}));
        c.handle = WaveOpen(c.path.c_str(), WAVE_OPEN_READWRITE);
        WaveSetListChunk(c.handle, "ICMT", "a comment long enough to pass the old end", 41);
        c.oldOffset = 46 + 610 + 4010;
        c.newOffset = 44 + 610 + 4010;
        c.items = {{"INAM", "Old"}, {"ICMT", "a comment long enough to pass the old end"}};
        c.keptBefore = {{FourccOf("bext"), bext}, {FourccOf("iXML"), ixml}};
        const ByteVector adtlBytes = adtl.Bytes();
        c.keptAfter = {{FourccOf("cue "), cue}, {FourccOf("LIST"), Slice(adtlBytes, 8, adtlBytes.size() - 8)}};
        return c;
    });
}

TEST_F(CommitFaults, Reset) {
    Run([&] {
        CommitCase c;
        c.path = dir_.File("reset.wav");
        c.audio = PatternBytes(10'000, 9);
        WriteFileBytes(c.path, Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("data", c.audio),
                                     List("INFO", {Text("INAM", "Kept")})}));
        c.handle = WaveOpen(c.path.c_str(), WAVE_OPEN_READWRITE);
        c.oldOffset = 46;
        c.items = {{"INAM", "Kept"}};
        c.reset = true;
        return c;
    });
}

// A move that breaks off after its first piece, in both directions: the
// issue's 3 MB moved down past a 10 KB chunk, and a new recording moved up
// behind its header. Until a commit completes the move the handle refuses to
// read or write the half-moved audio; the next commit continues from where
// the move stopped and every byte arrives.
struct BrokenMoveCase {
    const char* name;
    bool recording;        // a new recording (moves up) or a file with a chunk in front (moves down)
    std::uint32_t call;    // the call that fails: the second piece's read or write
    const char* callName;
};

class BrokenMove : public FaultInjection, public ::testing::WithParamInterface<BrokenMoveCase> {};

TEST_P(BrokenMove, IsContinuedWhereItStopped) {
    const BrokenMoveCase& c = GetParam();
    const std::string path = dir_.File("broken.wav");
    const ByteVector audio = PatternBytes(3'000'000, 11);
    std::uint32_t handle = 0;
    if (c.recording) {
        std::remove(path.c_str());
        handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        const WAVEFORMATEX format = Pcm16Mono();
        ASSERT_EQ(WaveSetFormat(handle, &format), 1u);
        std::uint32_t length = static_cast<std::uint32_t>(audio.size());
        ASSERT_EQ(WaveWriteData(handle, audio.data(), &length, 0), 1u);
    } else {
        WriteFileBytes(path, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("JUNK", PatternBytes(10'240, 5)),
                                   Chunk("data", audio)}));
        handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    }
    ASSERT_NE(handle, 0u);
    const ByteVector before = ReadWhole(path);

    files_.Arm(Fault::FailOnce, c.call);
    EXPECT_EQ(WaveFlush(handle), 0u);
    ASSERT_EQ(files_.FiredCall(), c.callName);
    files_.Disarm();

    // Half moved: the old header is still in place, and the handle keeps
    // its totals but touches no audio byte.
    const ByteVector broken = ReadWhole(path);
    if (!c.recording) {
        EXPECT_TRUE(Slice(broken, 0, 44) == Slice(before, 0, 44)) << "the old header changed";
    }
    EXPECT_FALSE(broken == before) << "the first piece did not move";
    std::uint32_t dataLength = 0, sample = 0, size = 4096;
    EXPECT_EQ(WaveGetDataLength(handle, &dataLength), 1u);
    EXPECT_EQ(dataLength, audio.size());
    EXPECT_EQ(WaveSetPosition(handle, &sample), 1u);
    ByteVector buffer(size);
    EXPECT_EQ(WaveReadData(handle, buffer.data(), &size), 0u);
    size = 4096;
    EXPECT_EQ(WaveWriteData(handle, buffer.data(), &size, 0), 0u);
    EXPECT_TRUE(ReadWhole(path) == broken) << "a refused write changed the file";
    // Nor is a copy saved that would leave this file half-moved.
    const std::string copy = dir_.File("copy.wav");
    EXPECT_EQ(WaveSetFilename(handle, copy.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy));

    EXPECT_EQ(WaveFlush(handle), 1u);
    const ByteVector file = ReadWhole(path);
    CanonicalFile layout;
    ASSERT_EQ(ParseCanonical(file, layout), "");
    EXPECT_EQ(layout.dataOffset, 44u);
    EXPECT_TRUE(Slice(file, layout.dataOffset, layout.dataLength) == audio) << "audio lost or shifted";
    // And the handle reads it again.
    size = 4096;
    EXPECT_EQ(WaveReadData(handle, buffer.data(), &size), 1u);
    EXPECT_TRUE(buffer == Slice(audio, 0, 4096));
    EXPECT_EQ(WaveSetFilename(handle, copy.c_str()), 1u);
    EXPECT_EQ(WaveClose(handle), 1u);
    EXPECT_TRUE(ReadWhole(copy) == file);
}

// Calls before the second piece: GetSize (and Reserve when the file grows),
// then the first piece's read and write.
INSTANTIATE_TEST_SUITE_P(Moves, BrokenMove,
                         ::testing::Values(BrokenMoveCase{"UpAtTheSecondRead", true, 5, "ReadAt"},
                                           BrokenMoveCase{"UpAtTheSecondWrite", true, 6, "WriteAt"},
                                           BrokenMoveCase{"DownAtTheSecondRead", false, 4, "ReadAt"},
                                           BrokenMoveCase{"DownAtTheSecondWrite", false, 5, "WriteAt"}),
                         [](const ::testing::TestParamInfo<BrokenMoveCase>& info) { return std::string(info.param.name); });

// A move that breaks off again each time it is continued, one piece further
// each time, still ends with every byte in place: each attempt continues from
// where the last one stopped.
TEST_F(FaultInjection, AMoveContinuedSeveralTimes) {
    const ByteVector audio = PatternBytes(3'000'000, 23);
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "moving up" : "moving down");
        const std::string path = dir_.File("again.wav");
        std::remove(path.c_str());
        std::uint32_t handle = 0;
        if (recording) {
            handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
            const WAVEFORMATEX format = Pcm16Mono();
            std::uint32_t length = static_cast<std::uint32_t>(audio.size());
            ASSERT_EQ(WaveSetFormat(handle, &format), 1u);
            ASSERT_EQ(WaveWriteData(handle, audio.data(), &length, 0), 1u);
        } else {
            WriteFileBytes(path, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("JUNK", PatternBytes(10'240, 5)),
                                       Chunk("data", audio)}));
            handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        }
        ASSERT_NE(handle, 0u);

        // Every second piece written fails: one piece gets through per commit.
        int pieces = 0;
        files_.faults.fail = [&](const IoEvent& event) {
            return event.kind == IoKind::Write && event.size >= 65536 && ++pieces % 2 == 0;
        };
        std::vector<std::uint32_t> results;
        for (int attempt = 0; attempt < 5 && (results.empty() || results.back() == 0); ++attempt)
            results.push_back(WaveFlush(handle));
        files_.faults.fail = nullptr;
        EXPECT_EQ(results, (std::vector<std::uint32_t>{0, 0, 1}));
        EXPECT_EQ(WaveClose(handle), 1u);

        CanonicalFile layout;
        const ByteVector file = ReadWhole(path);
        ASSERT_EQ(ParseCanonical(file, layout), "");
        EXPECT_TRUE(Slice(file, layout.dataOffset, layout.dataLength) == audio) << "audio lost or shifted";
    }
}

// What happens to the handle between the broken-off move and the commit that
// completes it: a format whose header is longer (the audio goes on to the
// new place once the old move is done), or a reset (the half-moved audio is
// dropped, the items stay).
TEST_F(FaultInjection, ABrokenMoveThenAFormatChangeOrAReset) {
    const ByteVector audio = PatternBytes(3'000'000, 17);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "format change");
        const std::string path = dir_.File("changed.wav");
        WriteFileBytes(path, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("JUNK", PatternBytes(10'240, 5)),
                                   Chunk("data", audio), List("INFO", {Text("INAM", "Kept")})}));
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
        ASSERT_NE(handle, 0u);
        files_.Arm(Fault::FailOnce, 5);  // the second piece's write
        EXPECT_EQ(WaveFlush(handle), 0u);
        files_.Disarm();

        WAVEFORMATEX format = Pcm16Mono();
        format.wFormatTag = 3;  // float with no sample count: an 18-byte fmt, no fact
        format.wBitsPerSample = 32;
        format.nBlockAlign = 4;
        format.nAvgBytesPerSec = 32000;
        if (reset) {
            EXPECT_EQ(WaveReset(handle), 1u);
        } else {
            ASSERT_EQ(WaveSetFormat(handle, &format), 1u);
            EXPECT_EQ(WaveFlush(handle), 1u);
        }
        EXPECT_EQ(WaveClose(handle), 1u);

        CanonicalFile layout;
        const ByteVector file = ReadWhole(path);
        ASSERT_EQ(ParseCanonical(file, layout), "");
        EXPECT_EQ(layout.dataOffset, reset ? 44u : 46u);
        EXPECT_TRUE(Slice(file, layout.dataOffset, layout.dataLength) == (reset ? ByteVector{} : audio))
            << "audio lost or shifted";
        ASSERT_EQ(layout.info.size(), 1u);
    }
}

TEST_F(FaultInjection, SaveUnderANewName) {
    const std::string oldName = dir_.File("a.wav");
    const std::string newName = dir_.File("b.wav");
    const ByteVector original = Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", PatternBytes(5000)),
                                      List("INFO", {Text("INAM", "A")})});
    const ByteVector target = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'};
    ForEveryFault([&] {
        WriteFileBytes(oldName, original);
        WriteFileBytes(newName, target);
        const std::uint32_t handle = WaveOpen(oldName.c_str(), WAVE_OPEN_READWRITE);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(WaveSetListChunk(handle, "ICMT", "copy", 4), 1u);

        BeginAct();
        const std::uint32_t saved = Call("WaveSetFilename", [&] { return WaveSetFilename(handle, newName.c_str()); });
        const bool reached = EndAct();

        EXPECT_EQ(ReadWhole(oldName), original) << "saving under a new name changed the old file";
        if (saved == 0) {
            EXPECT_EQ(ReadWhole(newName), target) << "a failed save changed the existing target";
        }
        char name[300] = {};
        EXPECT_EQ(WaveGetFilename(handle, name, sizeof name), 1u);
        EXPECT_EQ(std::string(name), saved ? newName : oldName);

        // Saved or not, the handle still has a file, held, to commit to.
        EXPECT_EQ(WaveOpen(name, WAVE_OPEN_READ), 0u) << "the handle's file is not held";
        EXPECT_EQ(WaveFlush(handle), 1u);
        EXPECT_EQ(WaveClose(handle), 1u);
        CanonicalFile layout;
        const ByteVector file = ReadWhole(name);
        EXPECT_EQ(ParseCanonical(file, layout), "");
        EXPECT_EQ(layout.info.size(), 2u);
        if (std::string(name) == newName) { EXPECT_EQ(ReadWhole(oldName), original); }
        outcome_ = file;
        return reached;
    });
}

}  // namespace
}  // namespace wavetest
