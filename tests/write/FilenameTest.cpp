// Saving an open file under a new name and going on with the copy, and
// reading the name back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "TempDir.h"
#include "WriteSupport.h"

namespace wavetest {
namespace {

const ByteVector kPcm16 = PcmFormat(1, 8000, 16);
const ByteVector kAudio = PatternBytes(1'000);

std::string NameOf(std::uint32_t wave) {
    char buffer[300] = {};
    if (!WaveGetFilename(wave, buffer, sizeof buffer)) return "<failed>";
    return buffer;
}

class FilenameTest : public testing::Test {
protected:
    void SetUp() override { WriteFileBytes(original_, originalBytes_); }

    TempDir dir_;
    std::string original_ = dir_.File("take.wav");
    std::string copy_ = dir_.File("copy.wav");
    ByteVector originalBytes_ = PcmWave(1, 8000, 16, kAudio);
    FaultyFileSystem fileSystem_;
};

// The copy is what was on disk; the handle goes on with it, and the next
// commit reaches the copy only.
TEST_F(FilenameTest, CopiesThenContinuesOnTheCopy) {
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetListChunk(wave, "INAM", "Copy", 4), 1u);

    ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
    EXPECT_EQ(NameOf(wave), copy_);
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);

    const ByteVector start = {0xEE, 0xEE};
    ASSERT_EQ(Write(wave, start), 1u);
    ASSERT_EQ(WaveFlush(wave), 1u);
    ByteVector audio = kAudio;
    audio[0] = audio[1] = 0xEE;
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), CanonicalFile(kPcm16, 0, audio, {{"INAM", {'C', 'o', 'p', 'y'}}}));
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

// An existing target is replaced by the copy.
TEST_F(FilenameTest, ReplacesAnExistingTarget) {
    WriteFileBytes(copy_, PatternBytes(5'000));
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);
}

// The file's own name, however spelled, is not copied onto itself.
TEST_F(FilenameTest, OwnNameUnderAnySpellingIsNotCopied) {
    const std::string hardLink = dir_.File("link.wav");
    std::filesystem::create_hard_link(original_, hardLink);
    const std::string spellings[] = {original_, (dir_.Path() / "." / "take.wav").string(),
                                     (dir_.Path() / "sub" / ".." / "take.wav").string(), hardLink};
    std::filesystem::create_directory(dir_.Path() / "sub");

    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    for (const std::string& spelling : spellings) {
        fileSystem_.opens = fileSystem_.saves = 0;
        EXPECT_EQ(WaveSetFilename(wave, spelling.c_str()), 1u) << spelling;
        EXPECT_EQ(fileSystem_.saves, 0) << spelling;
        EXPECT_EQ(fileSystem_.opens, 0) << spelling << ": the file is not reopened";
        EXPECT_EQ(NameOf(wave), original_);
    }
    EXPECT_EQ(WaveFlush(wave), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

#ifndef _WIN32
// File names are case-sensitive here: another case is another file.
TEST_F(FilenameTest, NamesDifferingInCaseAreDifferentFiles) {
    const std::string upper = dir_.File("TAKE.WAV");
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, upper.c_str()), 1u);
    EXPECT_EQ(fileSystem_.saves, 1);
    EXPECT_EQ(NameOf(wave), upper);
    EXPECT_BYTES_EQ(ReadFileBytes(upper), originalBytes_);
}
#else
// Windows names ignore case: another case is the same file, not copied.
TEST_F(FilenameTest, NamesDifferingInCaseAreTheSameFile) {
    const std::string upper = dir_.File("TAKE.WAV");
    ScopedFileSystem scoped(fileSystem_);
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    ASSERT_EQ(WaveSetFilename(wave, upper.c_str()), 1u);
    EXPECT_EQ(fileSystem_.saves, 0);
    EXPECT_EQ(NameOf(wave), original_);
}
#endif

// A target another handle holds open cannot be replaced: the copy fails, the
// target stays, and the handle goes on with its own file.
TEST_F(FilenameTest, TargetHeldOpenByAnotherHandleFails) {
    const ByteVector otherBytes = PcmWave(2, 44'100, 16, PatternBytes(400, 5));
    for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
        SCOPED_TRACE(mode);
        WriteFileBytes(copy_, otherBytes);
        WaveHandle holder(copy_, mode);
        ASSERT_NE(holder, 0u);
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveSetListChunk(wave, "ICMT", "kept", 4), 1u);

        EXPECT_EQ(WaveSetFilename(wave, copy_.c_str()), 0u);
        EXPECT_EQ(NameOf(wave), original_);
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), otherBytes);

        ASSERT_EQ(WaveFlush(wave), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(original_), CanonicalFile(kPcm16, 0, kAudio, {{"ICMT", {'k', 'e', 'p', 't'}}}));
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), otherBytes);
        wave.Close();
        WriteFileBytes(original_, originalBytes_);
    }
}

// A save that fails, before or in the middle of the copy, leaves the handle
// with its own file: still held, unchanged, and committed to as before.
TEST_F(FilenameTest, FailedSaveGoesOnWithTheOldFileHeld) {
    struct Case {
        const char* name;
        std::string target;
        bool failReads;  // the copy's reads of the open file fail
    };
    const Case cases[] = {
        {"target folder missing", dir_.File("missing-folder/copy.wav"), false},
        {"copy cannot read the open file", copy_, true},
    };
    ScopedFileSystem scoped(fileSystem_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(original_, originalBytes_);
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        fileSystem_.faults.fail = [&](const IoEvent& event) { return c.failReads && event.kind == IoKind::Read; };
        EXPECT_EQ(WaveSetFilename(wave, c.target.c_str()), 0u);
        fileSystem_.faults.fail = nullptr;
        EXPECT_EQ(NameOf(wave), original_);
        EXPECT_FALSE(std::filesystem::exists(c.target));
        EXPECT_EQ(WaveOpen(original_.c_str(), WAVE_OPEN_READ), 0u) << "the old file is no longer held";
        EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);

        EXPECT_EQ(ReadAllAudio(wave), kAudio);
        ASSERT_EQ(Write(wave, {1, 2}), 1u);  // appended: reading ended at the end
        ASSERT_EQ(WaveFlush(wave), 1u);
        ByteVector audio = kAudio;
        audio.insert(audio.end(), {1, 2});
        EXPECT_BYTES_EQ(ReadFileBytes(original_), CanonicalFile(kPcm16, 0, audio, {}));
    }
}

// Two handles saving to one new name at the same moment: one of them gets
// the name, the other fails and keeps its own file, and each commit lands in
// the file its handle names.
TEST_F(FilenameTest, TwoSavesToOneNewNameCannotBothSucceed) {
    const std::string second = dir_.File("second.wav");
    const ByteVector secondBytes = PcmWave(1, 8000, 16, PatternBytes(600, 9));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(original_, originalBytes_);
        WriteFileBytes(second, secondBytes);
        std::filesystem::remove(copy_);
        WaveHandle first(original_, WAVE_OPEN_READWRITE);
        WaveHandle other(second, WAVE_OPEN_READWRITE);
        ASSERT_NE(first, 0u);
        ASSERT_NE(other, 0u);
        ASSERT_EQ(WaveSetListChunk(first, "INAM", "1", 1), 1u);
        ASSERT_EQ(WaveSetListChunk(other, "INAM", "2", 1), 1u);

        std::atomic<int> ready{0};
        auto save = [&](std::uint32_t wave) {
            ++ready;
            while (ready.load() < 2) {
            }
            return WaveSetFilename(wave, copy_.c_str());
        };
        std::uint32_t firstSaved = 0;
        std::thread racer([&] { firstSaved = save(first); });
        const std::uint32_t otherSaved = save(other);
        racer.join();
        ASSERT_EQ(firstSaved + otherSaved, 1u) << "both or neither saved";

        const std::uint32_t winner = firstSaved ? first : other;
        const std::uint32_t loser = firstSaved ? other : first;
        EXPECT_EQ(NameOf(winner), copy_);
        EXPECT_EQ(NameOf(loser), firstSaved ? second : original_);
        EXPECT_EQ(WaveSetFilename(loser, copy_.c_str()), 0u) << "a second save replaced a held file";
        ASSERT_EQ(WaveFlush(winner), 1u);
        ASSERT_EQ(WaveFlush(loser), 1u);
        const ByteVector winnerAudio = firstSaved ? kAudio : PatternBytes(600, 9);
        const std::uint8_t winnerTitle = firstSaved ? '1' : '2';
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), CanonicalFile(kPcm16, 0, winnerAudio, {{"INAM", {winnerTitle}}}));
    }
}

// While a save copies, no other handle can open the file and write into
// what is being copied.
TEST_F(FilenameTest, AWriterCannotSlipIntoTheCopy) {
    const ByteVector big = PcmWave(1, 8000, 16, PatternBytes(4 * 1024 * 1024));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(original_, big);
        std::filesystem::remove(copy_);
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        std::atomic<bool> saving{true};
        std::atomic<int> intrusions{0};
        std::thread intruder([&] {
            while (saving.load()) {
                const std::uint32_t other = WaveOpen(original_.c_str(), WAVE_OPEN_READWRITE);
                if (other == 0) continue;
                const ByteVector marker(64, 0xAB);
                Write(other, marker);
                WaveClose(other);
                ++intrusions;
            }
        });
        const std::uint32_t saved = WaveSetFilename(wave, copy_.c_str());
        saving = false;
        intruder.join();
        ASSERT_EQ(saved, 1u);
        SCOPED_TRACE(testing::Message() << intrusions.load() << " writers opened the old file");
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), big);
    }
}

#ifndef _WIN32
// Relative names mean something else after a chdir: the copy still comes
// from the open file, and the old name in the new folder is another file.
TEST_F(FilenameTest, RelativeNamesAfterAChangeOfFolder) {
    TempDir elsewhere;
    const ByteVector strangerBytes = PcmWave(2, 44'100, 16, PatternBytes(800, 3));
    WriteFileBytes(elsewhere.File("take.wav"), strangerBytes);
    const std::filesystem::path previous = std::filesystem::current_path();
    struct Restore {
        std::filesystem::path path;
        ~Restore() { std::filesystem::current_path(path); }
    } restore{previous};

    std::filesystem::current_path(dir_.Path());
    WaveHandle wave("take.wav", WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    std::filesystem::current_path(elsewhere.Path());

    ASSERT_EQ(WaveSetFilename(wave, "copy.wav"), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(elsewhere.File("copy.wav")), originalBytes_);
    // "take.wav" here is a stranger's file, not this handle's: saving under
    // it replaces it with this handle's content.
    ASSERT_EQ(WaveSetFilename(wave, "take.wav"), 1u);
    EXPECT_BYTES_EQ(ReadFileBytes(elsewhere.File("take.wav")), originalBytes_);
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

// Another program renames or deletes the open file: a save still copies
// what the handle holds and never makes an empty file of the old name, and
// commits keep landing in the file the handle names.
TEST_F(FilenameTest, SourceRenamedOrDeletedWhileOpen) {
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "renamed");
        WriteFileBytes(original_, originalBytes_);
        std::filesystem::remove(copy_);
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        if (deleted) {
            std::filesystem::remove(original_);
        } else {
            std::filesystem::rename(original_, dir_.File("moved.wav"));
        }

        EXPECT_EQ(WaveSetFilename(wave, dir_.File("missing-folder/x.wav").c_str()), 0u);
        EXPECT_FALSE(std::filesystem::exists(original_)) << "a failed save made a file of the old name";

        ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);
        ASSERT_EQ(WaveSetListChunk(wave, "ICMT", "after", 5), 1u);
        ASSERT_EQ(WaveFlush(wave), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), CanonicalFile(kPcm16, 0, kAudio, {{"ICMT", {'a', 'f', 't', 'e', 'r'}}}));

        // Its old name is no longer its file: a save under it brings the
        // file back there.
        ASSERT_EQ(WaveSetFilename(wave, original_.c_str()), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(original_), ReadFileBytes(copy_));
        std::filesystem::remove(dir_.File("moved.wav"));
    }
}

// What is not a regular file is never replaced; a symbolic link is written
// through: the link stays and the file it names gets the copy.
TEST_F(FilenameTest, TargetsThatAreNotRegularFiles) {
    const std::string fifo = dir_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketName = dir_.File("socket");
    const int unixSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unixSocket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketName.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketName.c_str(), socketName.size() + 1);
    ASSERT_EQ(::bind(unixSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> refused = {fifo, socketName, dir_.Path().string()};
    // A device node of our own (a null device), where the system lets us.
    const std::string device = dir_.File("null");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back(device);

    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    for (const std::string& target : refused) {
        struct stat before {};
        ASSERT_EQ(::lstat(target.c_str(), &before), 0);
        EXPECT_EQ(WaveSetFilename(wave, target.c_str()), 0u) << target;
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << target << " was replaced";
        EXPECT_EQ(after.st_ino, before.st_ino) << target << " was replaced";
        EXPECT_EQ(NameOf(wave), original_);
    }
    ::close(unixSocket);
    EXPECT_EQ(WaveFlush(wave), 1u);
}

TEST_F(FilenameTest, SymbolicLinkTargetsAreWrittenThrough) {
    std::filesystem::create_directory(dir_.Path() / "real");
    std::filesystem::create_directory(dir_.Path() / "links");
    const std::string real = dir_.File("real/take-copy.wav");
    struct Case {
        const char* name;
        std::string link;
        std::string pointsTo;  // as stored in the link
        std::string chainedFrom;  // a second link in front of the first, or empty
    };
    const Case cases[] = {
        {"absolute link", dir_.File("links/abs.wav"), real, ""},
        {"relative link", dir_.File("links/rel.wav"), "../real/take-copy.wav", ""},
        {"link to a link", dir_.File("links/first.wav"), real, dir_.File("links/chain.wav")},
        {"dangling link", dir_.File("links/dangling.wav"), real, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "dangling link") {
            std::filesystem::remove(real);
        } else {
            WriteFileBytes(real, PatternBytes(300, 1));
        }
        std::filesystem::create_symlink(c.pointsTo, c.link);
        std::string target = c.link;
        if (!c.chainedFrom.empty()) {
            std::filesystem::create_symlink(c.link, c.chainedFrom);
            target = c.chainedFrom;
        }
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveSetFilename(wave, target.c_str()), 1u);
        EXPECT_EQ(NameOf(wave), target);
        EXPECT_TRUE(std::filesystem::is_symlink(c.link)) << "the link was replaced";
        EXPECT_EQ(std::filesystem::read_symlink(c.link).string(), c.pointsTo);
        EXPECT_BYTES_EQ(ReadFileBytes(real), originalBytes_);
        ASSERT_EQ(WaveSetListChunk(wave, "INAM", "L", 1), 1u);
        ASSERT_EQ(WaveFlush(wave), 1u);
        EXPECT_BYTES_EQ(ReadFileBytes(real), CanonicalFile(kPcm16, 0, kAudio, {{"INAM", {'L'}}}));
        EXPECT_EQ(WaveOpen(real.c_str(), WAVE_OPEN_READ), 0u) << "the file behind the link is not held";
    }
    EXPECT_BYTES_EQ(ReadFileBytes(original_), originalBytes_);
}

// Another process saving to the name this handle has just saved to fails,
// and so does a process racing it to a new name: one save wins.
TEST_F(FilenameTest, ASecondProcessCannotTakeTheSavedName) {
    const std::string second = dir_.File("second.wav");
    WriteFileBytes(second, PcmWave(1, 8000, 16, PatternBytes(600, 9)));
    // The child saves when the parent says go, sends back '1' (saved) or '0',
    // and keeps its handle until the parent has seen both results.
    struct Child {
        pid_t pid = -1;
        int go = -1;
        int result = -1;
    };
    auto startChild = [&] {
        int go[2];
        int result[2];
        EXPECT_EQ(::pipe(go), 0);
        EXPECT_EQ(::pipe(result), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) ::_exit(3);
            const std::uint32_t wave = WaveOpen(second.c_str(), WAVE_OPEN_READWRITE);
            const char saved = wave != 0 && WaveSetFilename(wave, copy_.c_str()) == 1 ? '1' : '0';
            if (::write(result[1], &saved, 1) != 1) ::_exit(3);
            if (::read(go[0], &byte, 1) != 1) ::_exit(3);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(result[1]);
        return Child{pid, go[1], result[0]};
    };
    auto go = [](const Child& child) { return ::write(child.go, "g", 1) == 1; };
    auto childSaved = [](const Child& child) {
        char byte = 0;
        return ::read(child.result, &byte, 1) == 1 && byte == '1';
    };
    auto finish = [](const Child& child) {
        ::write(child.go, "e", 1);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.go);
        ::close(child.result);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    {
        WaveHandle wave(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(wave, 0u);
        ASSERT_EQ(WaveSetFilename(wave, copy_.c_str()), 1u);
        const Child child = startChild();
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(go(child));
        EXPECT_FALSE(childSaved(child)) << "another process replaced the saved file";
        EXPECT_TRUE(finish(child));
        EXPECT_BYTES_EQ(ReadFileBytes(copy_), originalBytes_);
    }

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove(copy_);
        WaveHandle racer(original_, WAVE_OPEN_READWRITE);
        ASSERT_NE(racer, 0u);
        const Child child = startChild();
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(go(child));
        const std::uint32_t saved = WaveSetFilename(racer, copy_.c_str());
        const bool otherSaved = childSaved(child);
        EXPECT_NE(saved == 1, otherSaved) << "both or neither saved";
        if (saved == 1) {
            ASSERT_EQ(WaveFlush(racer), 1u);
            EXPECT_BYTES_EQ(ReadFileBytes(copy_), CanonicalFile(kPcm16, 0, kAudio, {}));
        }
        EXPECT_TRUE(finish(child));
    }
}
#else
// A device name or a folder is never the target of a copy.
TEST_F(FilenameTest, TargetsThatAreNotFilesAreRefused) {
    WaveHandle wave(original_, WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    for (const std::string& target : {std::string("NUL"), std::string("CON"), dir_.Path().string()}) {
        EXPECT_EQ(WaveSetFilename(wave, target.c_str()), 0u) << target;
        EXPECT_EQ(NameOf(wave), original_);
    }
    EXPECT_EQ(WaveFlush(wave), 1u);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        EXPECT_EQ(entry.path().filename().string(), "take.wav") << "a scratch file was left";
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}
#endif

TEST_F(FilenameTest, RefusedWithoutWritingOrAName) {
    WaveHandle reader(original_, WAVE_OPEN_READ);
    ASSERT_NE(reader, 0u);
    EXPECT_EQ(WaveSetFilename(reader, copy_.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy_));
    EXPECT_EQ(NameOf(reader), original_);

    WaveHandle wave(dir_.File("other.wav"), WAVE_OPEN_READWRITE);
    ASSERT_NE(wave, 0u);
    EXPECT_EQ(WaveSetFilename(wave, nullptr), 0u);
    EXPECT_EQ(WaveSetFilename(wave, ""), 0u);
    EXPECT_EQ(WaveSetFilename(0, copy_.c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy_));
}

// The name as given to WaveOpen, cut to bufferSize - 1 characters and always
// terminated; the rest of the buffer up to bufferSize is zero, beyond it
// untouched.
TEST(WaveGetFilename, CutsShortAndTerminates) {
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    struct Restore {
        std::filesystem::path path;
        ~Restore() { std::filesystem::current_path(path); }
    } restore{previous};

    WaveHandle wave("abcde.wav", WAVE_OPEN_READWRITE);  // nine characters
    ASSERT_NE(wave, 0u);
    struct Case {
        std::uint32_t bufferSize;
        const char* expected;
    };
    for (const Case& c : {Case{5, "abcd"}, Case{9, "abcde.wa"}, Case{10, "abcde.wav"}, Case{16, "abcde.wav"}}) {
        char buffer[20];
        std::memset(buffer, 'X', sizeof buffer);
        ASSERT_EQ(WaveGetFilename(wave, buffer, c.bufferSize), 1u);
        EXPECT_STREQ(buffer, c.expected) << c.bufferSize;
        for (std::uint32_t i = static_cast<std::uint32_t>(std::strlen(c.expected)); i < c.bufferSize; ++i)
            EXPECT_EQ(buffer[i], '\0') << "byte " << i << " of " << c.bufferSize;
        for (std::uint32_t i = c.bufferSize; i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], 'X') << "byte " << i << " of " << c.bufferSize;
    }
    char untouched = 'X';
    EXPECT_EQ(WaveGetFilename(wave, &untouched, 0), 1u);
    EXPECT_EQ(untouched, 'X');
    EXPECT_EQ(WaveGetFilename(0, &untouched, 1), 0u);
}

}  // namespace
}  // namespace wavetest
