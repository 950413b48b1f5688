// What a crash in the middle of a commit leaves. For each scenario and each k,
// a child process runs the scenario with system calls that end the process
// (_exit, no clean-up) just before its (k+1)-th call that changes what is on
// disk (write, truncate, allocate, sync, create, rename, link, unlink), that
// is right after the k-th; k runs from 0 until the child finishes the
// scenario. The parent then opens the file with the library and records what
// survived: whether it opens, whether all the audio is there, which items and
// other programs' chunks it shows, and any file left over. The table of
// stages is printed; the guarantees are asserted.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "ReliabilitySupport.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Platform/Posix/PosixCalls.h"
#include "Wave/Wave.h"

namespace wavetest {
namespace {

constexpr int kKilled = 41;
constexpr int kFinished = 42;
constexpr int kScenarioFailed = 43;

// What a reader finds in the file after the crash.
struct Survivor {
    bool opens = false;
    bool allAudio = false;   // the audio reads back exactly as expected
    bool noAudio = false;    // it opens with a data length of 0
    bool oldAudio = false;   // the audio reads back as it was before the commit
    std::string items;       // "old", "new", "none" or "other"
    bool otherChunks = true;  // every other program's chunk is there, byte for byte
    std::size_t leftOver = 0;  // files in the folder that are neither the file nor its copy
    bool operator==(const Survivor&) const = default;
};

std::string Describe(const Survivor& s) {
    std::string text = !s.opens ? "does not open"
                       : (s.allAudio   ? "all audio"
                          : s.oldAudio ? "the audio as before"
                          : s.noAudio  ? "no audio"
                                       : "audio damaged") +
                             (", " + s.items) +
                             " items" + (s.otherChunks ? "" : ", other programs' chunks lost");
    if (s.leftOver != 0) text += ", " + std::to_string(s.leftOver) + " file(s) left over";
    return text;
}

struct Scenario {
    const char* name;
    ByteVector file;  // the file before the scenario (empty: none)
    ByteVector audio;  // the audio the file must hold after the commit (a reset: before it)
    Items oldItems, newItems;
    // Runs in the child: everything before `arm()` is preparation, the
    // calls after it are the ones a crash may interrupt. False when a call
    // that should succeed fails.
    std::function<bool(const std::string& path, const std::function<void()>& arm)> run;
    // The commit moves no audio: the file must open with all its audio at
    // every k (for a reset: with all of it or none).
    bool keepsAudioThroughout = false;
    bool resets = false;
    std::vector<Chunk> otherChunks{};  // other programs' chunks, kept by the commit
    // Saving under a new name: the copy's file name (it is what the parent
    // inspects; the file itself must not change) and what it held before.
    std::string savesAs{};
    ByteVector oldTarget{};
    // When the commit brings audio written since the last one: what the
    // file held before (either is whole).
    ByteVector oldAudio{};
};

std::string ItemText(std::uint32_t handle, const std::string& id) {
    const std::uint32_t size = WaveGetListChunkSize(handle, id.c_str());
    if (size == 0) return {};
    std::string text(size, '\0');
    std::uint32_t length = size;
    if (!WaveGetListChunk(handle, id.c_str(), text.data(), &length)) return {};
    return text;
}

// The top-level chunks of a RIFF file, walked by their headers as a plain
// reader would (within the file, whatever the RIFF size says).
std::vector<ByteVector> TopLevelChunks(const ByteVector& file) {
    std::vector<ByteVector> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size = ReadU32(file, at + 4);
        if (size > file.size() - at - 8) break;
        chunks.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

Survivor Inspect(const std::string& path, const Scenario& scenario) {
    Survivor s;
    const std::vector<ByteVector> chunks =
        scenario.otherChunks.empty() ? std::vector<ByteVector>{} : TopLevelChunks(ReadWhole(path));
    for (const Chunk& chunk : scenario.otherChunks) {
        ByteVector bytes = chunk.Bytes();
        bytes.resize(8 + ReadU32(bytes, 4));  // without the pad byte
        if (std::find(chunks.begin(), chunks.end(), bytes) == chunks.end()) s.otherChunks = false;
    }
    const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
    if (handle == 0) return s;
    s.opens = true;
    std::uint32_t length = 0;
    WaveGetDataLength(handle, &length);
    s.noAudio = length == 0;
    ByteVector audio;
    ByteVector buffer(1 << 16);
    for (;;) {
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        if (!WaveReadData(handle, buffer.data(), &size)) break;
        audio.insert(audio.end(), buffer.begin(), buffer.begin() + size);
    }
    s.allAudio = length == scenario.audio.size() && audio == scenario.audio;
    s.oldAudio = !scenario.oldAudio.empty() && audio == scenario.oldAudio;
    std::set<std::string> ids;
    for (const auto& [id, text] : scenario.oldItems) ids.insert(id);
    for (const auto& [id, text] : scenario.newItems) ids.insert(id);
    const auto shows = [&](const Items& items) {
        for (const std::string& id : ids) {
            std::string want;
            for (const auto& [itemId, text] : items)
                if (itemId == id) want = text;
            if (ItemText(handle, id) != want) return false;
        }
        return true;
    };
    const bool any = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return !ItemText(handle, id).empty(); });
    s.items = shows(scenario.newItems) ? "new" : shows(scenario.oldItems) ? "old" : !any ? "none" : "other";
    WaveClose(handle);
    return s;
}

// The system calls that change what is on disk, replaced in the child (and,
// to name the stages, in one run without a crash): each counts once the
// scenario is armed and ends the process when it would be one more than
// `survive`.
struct CrashPlan {
    bool armed = false;
    std::uint64_t survive = ~std::uint64_t{0};
    std::uint64_t changes = 0;
    std::vector<std::string>* stages = nullptr;
};
CrashPlan plan;

std::string Base(const char* name) { return std::filesystem::path(name).filename().string(); }

template <class Describe>
void BeforeChange(Describe&& describe) {
    if (!plan.armed) return;
    if (plan.changes++ == plan.survive) _exit(kKilled);
    if (plan.stages != nullptr) plan.stages->push_back(describe());
}

class CrashingCalls {
public:
    explicit CrashingCalls(std::uint64_t survive, std::vector<std::string>* stages = nullptr)
        : saved_(wave::platform::SystemCalls()) {
        plan = CrashPlan{false, survive, 0, stages};
        using wave::platform::RealSystemCalls;
        auto& calls = wave::platform::SystemCalls();
        calls.open = [](const char* name, int flags, mode_t mode) {
            if ((flags & O_CREAT) != 0) BeforeChange([&] { return "create " + Base(name); });
            return RealSystemCalls().open(name, flags, mode);
        };
        calls.pwrite = [](int fd, const void* data, size_t size, off_t offset) {
            BeforeChange([&] { return "write " + std::to_string(size) + " at " + std::to_string(offset); });
            return RealSystemCalls().pwrite(fd, data, size, offset);
        };
        calls.ftruncate = [](int fd, off_t size) {
            BeforeChange([&] { return "truncate to " + std::to_string(size); });
            return RealSystemCalls().ftruncate(fd, size);
        };
        calls.posix_fallocate = [](int fd, off_t offset, off_t length) {
            BeforeChange([&] { return "reserve to " + std::to_string(offset + length); });
            return RealSystemCalls().posix_fallocate(fd, offset, length);
        };
        calls.fdatasync = [](int fd) {
            BeforeChange([] { return std::string("sync"); });
            return RealSystemCalls().fdatasync(fd);
        };
        calls.fsync = [](int fd) {
            BeforeChange([] { return std::string("sync"); });
            return RealSystemCalls().fsync(fd);
        };
        calls.rename = [](const char* from, const char* to) {
            BeforeChange([&] { return "rename " + Base(from) + " to " + Base(to); });
            return RealSystemCalls().rename(from, to);
        };
        calls.link = [](const char* from, const char* to) {
            BeforeChange([&] { return "link " + Base(from) + " as " + Base(to); });
            return RealSystemCalls().link(from, to);
        };
        calls.unlink = [](const char* name) {
            BeforeChange([&] { return "unlink " + Base(name); });
            return RealSystemCalls().unlink(name);
        };
    }
    ~CrashingCalls() {
        wave::platform::SystemCalls() = saved_;
        plan = CrashPlan{};
    }
    CrashingCalls(const CrashingCalls&) = delete;
    CrashingCalls& operator=(const CrashingCalls&) = delete;

    void Arm() { plan.armed = true; }

private:
    wave::platform::PosixCalls saved_;
};

class CrashTest : public ::testing::TestWithParam<Scenario> {
protected:
    // Runs the scenario in a child that dies after `survive` changes; the
    // exit code says whether it died, finished or failed.
    int RunChild(const Scenario& scenario, std::uint64_t survive) {
        Prepare(scenario);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            CrashingCalls crashing(survive);
            const bool ok = scenario.run(path_, [&] { crashing.Arm(); });
            _exit(ok ? kFinished : kScenarioFailed);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    void Prepare(const Scenario& scenario) {
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directories(dir_.Path());
        if (!scenario.file.empty()) WriteFileBytes(path_, scenario.file);
        if (!scenario.oldTarget.empty()) WriteFileBytes(Inspected(scenario), scenario.oldTarget);
    }

    // The file the table describes: the file itself, or its copy.
    std::string Inspected(const Scenario& scenario) const {
        return scenario.savesAs.empty() ? path_ : dir_.File(scenario.savesAs);
    }

    Survivor Look(const Scenario& scenario) const {
        Survivor survivor = Inspect(Inspected(scenario), scenario);
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            if (name != "take.wav" && name != scenario.savesAs) ++survivor.leftOver;
        }
        return survivor;
    }

    TempDir dir_;
    std::string path_ = dir_.File("take.wav");
};

TEST_P(CrashTest, EveryStageLeavesAFileThatIsDescribed) {
    const Scenario& scenario = GetParam();

    // The changes the whole scenario makes, named for the table.
    std::vector<std::string> stages;
    {
        Prepare(scenario);
        CrashingCalls counting(~std::uint64_t{0}, &stages);
        ASSERT_TRUE(scenario.run(path_, [&] { counting.Arm(); })) << "the scenario fails without a crash";
    }

    std::vector<std::pair<std::string, Survivor>> table;  // per k
    for (std::uint64_t k = 0;; ++k) {
        SCOPED_TRACE("crash after change " + std::to_string(k));
        const int code = RunChild(scenario, k);
        ASSERT_TRUE(code == kKilled || code == kFinished) << "the child ended with " << code;
        const Survivor survivor = Look(scenario);
        table.emplace_back(k == 0 ? "before the first change" : "after " + stages[k - 1], survivor);
        if (!scenario.savesAs.empty()) {
            // The file saved from is never written; its copy appears whole
            // or not at all.
            EXPECT_TRUE(ReadWhole(path_) == scenario.file) << "saving under a new name changed the file";
            EXPECT_TRUE(survivor.allAudio || ReadWhole(Inspected(scenario)) == scenario.oldTarget)
                << "the new name shows neither the old target nor the whole copy";
        }
        if (scenario.keepsAudioThroughout) {
            EXPECT_TRUE(survivor.opens) << "a commit that moves no audio left a file that does not open";
            if (scenario.resets) {
                EXPECT_TRUE(survivor.noAudio || survivor.allAudio) << "a reset left part of the audio";
            } else {
                EXPECT_TRUE(survivor.allAudio || survivor.oldAudio) << "a commit that moves no audio lost audio";
            }
        }
        if (code == kFinished) {
            EXPECT_EQ(k, stages.size()) << "the child finished at another stage than the run without a crash";
            EXPECT_TRUE(survivor.opens);
            EXPECT_TRUE(scenario.resets ? survivor.noAudio : survivor.allAudio);
            EXPECT_EQ(survivor.items, "new");
            EXPECT_TRUE(survivor.otherChunks);
            EXPECT_EQ(survivor.leftOver, 0u) << "a finished scenario left a file behind";
            break;
        }
        ASSERT_LT(k, stages.size() + 1) << "the child outlived the scenario";
    }

    // The table, with runs of equal outcomes folded.
    std::printf("%s: %zu changes\n", scenario.name, stages.size());
    for (std::size_t i = 0; i < table.size();) {
        std::size_t j = i;
        while (j + 1 < table.size() && table[j + 1].second == table[i].second) ++j;
        std::printf("  k %zu..%zu (%s .. %s): %s\n", i, j, table[i].first.c_str(), table[j].first.c_str(),
                    Describe(table[i].second).c_str());
        i = j + 1;
    }
}

// --- scenarios: preparation in the child, then arm(), then the commit ---

const ByteVector& Audio() {
    static const ByteVector audio = PatternBytes(2'500'000, 3);  // a move of three pieces
    return audio;
}

const ByteVector& ShortAudio() {
    static const ByteVector audio = PatternBytes(60'000, 5);
    return audio;
}

bool Commit(const std::string& path, const std::function<void()>& arm,
            const std::function<bool(std::uint32_t)>& edit, bool reset = false) {
    const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    if (handle == 0 || !edit(handle)) return false;
    arm();
    const bool ok = (reset ? WaveReset(handle) : WaveFlush(handle)) == 1;
    WaveClose(handle);
    return ok;
}

bool SetItems(std::uint32_t handle, const Items& items) {
    for (const auto& [id, text] : items)
        if (!WaveSetListChunk(handle, id.c_str(), text.data(), static_cast<std::uint32_t>(text.size()))) return false;
    return true;
}

ByteVector InfoList(const Items& items) {
    ByteVector body = {'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items) {
        const ByteVector bytes = Chunk(id, ByteVector(text.begin(), text.end())).Bytes();
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return body;
}

std::vector<Scenario> Scenarios() {
    const Items oldItems = {{"INAM", "Old name"}};
    const Items newItems = {{"INAM", "A new and longer name"}, {"ICMT", "odd"}};
    std::vector<Scenario> all;

    all.push_back({"FirstCommitOfARecording", {}, Audio(), {}, {{"INAM", "First take"}},
                   [](const std::string& path, const std::function<void()>& arm) {
                       const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
                       const WAVEFORMATEX format = Pcm16Mono();
                       std::uint32_t length = static_cast<std::uint32_t>(Audio().size());
                       if (!WaveSetFormat(handle, &format) || !WaveWriteData(handle, Audio().data(), &length, 0) ||
                           !SetItems(handle, {{"INAM", "First take"}}))
                           return false;
                       arm();
                       const bool ok = WaveFlush(handle) == 1;
                       WaveClose(handle);
                       return ok;
                   }});

    // A format whose header is longer: the audio moves up by 2 bytes.
    all.push_back({"HeaderGrows", Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", Audio()),
                                        Chunk("LIST", InfoList(oldItems))}),
                   Audio(), oldItems, oldItems, [](const std::string& path, const std::function<void()>& arm) {
                       return Commit(path, arm, [](std::uint32_t handle) {
                           WAVEFORMATEX format = Pcm16Mono();
                           format.wFormatTag = 3;  // float, no `fact` for a count of 0
                           format.wBitsPerSample = 32;
                           format.nBlockAlign = 4;
                           format.nAvgBytesPerSec = 32000;
                           return WaveSetFormat(handle, &format) == 1;
                       });
                   }});

    // An 18-byte `fmt ` as several programs write it: the audio moves down.
    all.push_back({"HeaderShrinks", Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("data", Audio()),
                                          Chunk("LIST", InfoList(oldItems))}),
                   Audio(), oldItems, newItems, [newItems](const std::string& path, const std::function<void()>& arm) {
                       return Commit(path, arm, [&](std::uint32_t handle) { return SetItems(handle, newItems); });
                   }});

    Scenario itemsOnly{"ItemsOnly", Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", ShortAudio()),
                                          Chunk("LIST", InfoList(oldItems)), Chunk("DISP", {1, 0, 0, 0, 'x'})}),
                       ShortAudio(), oldItems, newItems,
                       [newItems](const std::string& path, const std::function<void()>& arm) {
                           return Commit(path, arm, [&](std::uint32_t handle) { return SetItems(handle, newItems); });
                       }};
    itemsOnly.keepsAudioThroughout = true;
    all.push_back(itemsOnly);

    Scenario shorter = itemsOnly;
    shorter.name = "ItemsShrink";
    shorter.file = Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", ShortAudio()),
                         Chunk("LIST", InfoList(newItems))});
    shorter.oldItems = newItems;
    shorter.newItems = oldItems;
    shorter.run = [oldItems, newItems](const std::string& path, const std::function<void()>& arm) {
        return Commit(path, arm, [&](std::uint32_t handle) {
            return WaveSetListChunk(handle, "ICMT", nullptr, 0) == 1 && SetItems(handle, oldItems);
        });
    };
    all.push_back(shorter);

    Scenario reset{"Reset", Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", ShortAudio()),
                                  Chunk("LIST", InfoList(oldItems))}),
                   ShortAudio(), oldItems, oldItems, [](const std::string& path, const std::function<void()>& arm) {
                       return Commit(path, arm, [](std::uint32_t) { return true; }, true);
                   }};
    reset.keepsAudioThroughout = true;
    reset.resets = true;
    all.push_back(reset);

    // Other programs' chunks before and after the audio, items edited: the
    // chunks after the items move with the LIST's size.
    const Chunk bext("bext", PatternBytes(602, 9)), cue("cue ", PatternBytes(28, 4));
    Scenario others{"OtherProgramsChunks",
                    Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), bext, Chunk("data", ShortAudio()),
                          Chunk("LIST", InfoList(oldItems)), cue}),
                    ShortAudio(), oldItems, newItems,
                    [newItems](const std::string& path, const std::function<void()>& arm) {
                        return Commit(path, arm, [&](std::uint32_t handle) { return SetItems(handle, newItems); });
                    }};
    others.otherChunks = {bext, cue};
    others.keepsAudioThroughout = true;
    all.push_back(others);

    // The same with the audio moving down past them (an 18-byte `fmt `).
    Scenario othersMoved = others;
    othersMoved.name = "OtherProgramsChunksAndAMove";
    othersMoved.file = Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), bext, Chunk("data", Audio()),
                             Chunk("LIST", InfoList(oldItems)), cue});
    othersMoved.audio = Audio();
    othersMoved.keepsAudioThroughout = false;
    all.push_back(othersMoved);

    // Audio appended since the last commit (over where the items were), then
    // committed: a recording flushed as it goes.
    static const ByteVector appended = PatternBytes(30'000, 21);
    ByteVector longer = ShortAudio();
    longer.insert(longer.end(), appended.begin(), appended.end());
    Scenario append{"AppendThenCommit", itemsOnly.file, longer, oldItems, oldItems,
                    [](const std::string& path, const std::function<void()>& arm) {
                        return Commit(path, arm, [](std::uint32_t handle) {
                            std::uint32_t end = 0xFFFFFFFF, length = static_cast<std::uint32_t>(appended.size());
                            return WaveSetPosition(handle, &end) == 1 &&
                                   WaveWriteData(handle, appended.data(), &length, 0) == 1;
                        });
                    }};
    append.oldAudio = ShortAudio();
    append.keepsAudioThroughout = true;
    all.push_back(append);

    // Saving under a new name over an existing file, then committing there.
    Scenario save{"SaveUnderANewName", itemsOnly.file, ShortAudio(), oldItems, newItems,
                  [newItems](const std::string& path, const std::function<void()>& arm) {
                      const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
                      if (handle == 0 || !SetItems(handle, newItems)) return false;
                      arm();
                      const std::string copy = (std::filesystem::path(path).parent_path() / "copy.wav").string();
                      const bool ok = WaveSetFilename(handle, copy.c_str()) == 1 && WaveFlush(handle) == 1;
                      WaveClose(handle);
                      return ok;
                  }};
    save.savesAs = "copy.wav";
    save.oldTarget = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'};
    all.push_back(save);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Commits, CrashTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wavetest
