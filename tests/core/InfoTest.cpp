// Info items: reading them by id, setting, replacing and deleting them, and
// how the changes reach (or do not reach) the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreSupport.h"
#include "TempDir.h"
#include "Wave/Internal/HandleTable.h"

namespace {

using coretest::ByteVector;
using wavetest::Chunk;
using wavetest::List;
using wavetest::Text;

// Builds small wave files with a given INFO list and edits their items through the exported
// functions. The fixture keeps one open handle on an in-memory file; its helpers read items back
// either from the handle's own list, which shows order and duplicates, or through the exported
// getter, which shows what a caller receives. Setting or deleting an item changes only the list
// held by the handle. The last test works on a file on disk and shows that a flush is what carries
// those changes into it.
ByteVector WithItems(std::initializer_list<Chunk> items) {
    return wavetest::Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("data", wavetest::PatternBytes(10)),
                           List("INFO", items)});
}

class InfoTest : public testing::Test {
protected:
    // Remembers only the latest handle, so a test opens one file at most. EXPECT is used because a
    // fatal ASSERT cannot return from a function that has a result.
    std::uint32_t Open(const ByteVector& bytes, std::uint32_t mode = WAVE_OPEN_READ) {
        files_.Put("info.wav", bytes);
        handle_ = WaveOpen("info.wav", mode);
        EXPECT_NE(handle_, 0u);
        return handle_;
    }
    // Runs before the members are destroyed, so the handle is closed while the in-memory file
    // system still exists.
    void TearDown() override {
        if (handle_ != 0) WaveClose(handle_);
    }
    // id=value pairs in list order.
    std::vector<std::string> Items() const {
        // Needs a live handle, since the record is used without a null check.
        std::vector<std::string> items;
        wave::GetHandleData(handle_)->infoItems.ForEach([&](wave::ItemId, const wave::ItemView& item) {
            std::string id(4, ' ');
            // The first character of an id sits in the lowest byte: for INAM, shift 0 gives 'I'
            // and shift 24 gives 'M'.
            for (int i = 0; i < 4; ++i) id[i] = static_cast<char>((item.ckid >> (8 * i)) & 0xFF);
            items.push_back(id + "=" + std::string(reinterpret_cast<const char*>(item.data.data()), item.size));
            return true;
        });
        return items;
    }
    std::string Get(const char* id, std::uint32_t bufferSize = 64) const {
        std::vector<char> buffer(bufferSize, '#');
        // In/out: the buffer's capacity goes in and the count of bytes copied comes out. With a
        // capacity of 4, "twelve bytes" comes back as "twel".
        std::uint32_t length = bufferSize;
        // A text of its own for a refusal, so that a missing item differs from an empty one, which
        // gives an empty string.
        if (WaveGetListChunk(handle_, id, buffer.data(), &length) != 1) return "<none>";
        return std::string(buffer.data(), length);
    }

    // Its constructor installs it, so it is in place before a test body calls Open.
    coretest::MemoryFileSystem files_;
    std::uint32_t handle_ = 0;
};

TEST_F(InfoTest, SettingAnIdTwiceKeepsOneItemWithTheLastValueAtTheEnd) {
    Open(WithItems({Text("INAM", "old"), Text("ICMT", "comment")}));
    ASSERT_EQ(WaveSetListChunk(handle_, "INAM", "first", 5), 1u);
    ASSERT_EQ(WaveSetListChunk(handle_, "INAM", "second", 6), 1u);
    // The first set already moved INAM behind ICMT. The second replaced it there, so neither "old"
    // nor "first" remains.
    EXPECT_EQ(Items(), (std::vector<std::string>{"ICMT=comment", "INAM=second"}));
    EXPECT_EQ(WaveGetListChunkSize(handle_, "INAM"), 6u);
    EXPECT_EQ(Get("INAM"), "second");
}

TEST_F(InfoTest, DeletingAndSettingNothing) {
    Open(WithItems({Text("INAM", "name"), Text("ICMT", "comment"), Text("ISFT", "tool")}));
    struct Case {
        const char* id;
        const void* data;
        std::uint32_t size;
        std::vector<std::string> left;
    };
    // The cases run on one handle and build on each other, so each expected list is what remains
    // after the earlier ones. A size of 0 deletes even with data given, null data deletes even
    // with a size of 4, and deleting an id that is not there still succeeds.
    const Case cases[] = {
        {"ICMT", "ignored", 0, {"INAM=name", "ISFT=tool"}},
        {"ISFT", nullptr, 4, {"INAM=name"}},
        {"IART", nullptr, 0, {"INAM=name"}},
        {"IKEY", "", 0, {"INAM=name"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaveSetListChunk(handle_, c.id, c.data, c.size), 1u) << c.id;
        EXPECT_EQ(Items(), c.left) << c.id;
        EXPECT_EQ(WaveGetListChunkSize(handle_, c.id), 0u) << c.id;
    }
}

TEST_F(InfoTest, GetCopiesAtMostTheBufferAndReportsTheCount) {
    Open(WithItems({Text("ICMT", "twelve bytes"), Chunk("IEMP", {})}));
    EXPECT_EQ(WaveGetListChunkSize(handle_, "ICMT"), 12u);
    EXPECT_EQ(Get("ICMT", 4), "twel");
    EXPECT_EQ(Get("ICMT", 12), "twelve bytes");
    EXPECT_EQ(Get("ICMT", 100), "twelve bytes");

    std::vector<char> buffer(20, '#');
    std::uint32_t length = 20;
    ASSERT_EQ(WaveGetListChunk(handle_, "ICMT", buffer.data(), &length), 1u);
    // The item fills 12 of the 20 bytes, and the last 8 must keep their fill, so no terminator is
    // added after the text.
    EXPECT_EQ(std::string(buffer.begin() + 12, buffer.end()), std::string(8, '#')) << "nothing past the item";

    // An empty item read from the file: no size, yet it is there.
    EXPECT_EQ(WaveGetListChunkSize(handle_, "IEMP"), 0u);
    EXPECT_EQ(Get("IEMP"), "");
}

TEST_F(InfoTest, GetRefusesBadArgumentsAndMissingItems) {
    Open(WithItems({Text("INAM", "name")}));
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    struct Case {
        const char* name;
        const char* id;
        char* buffer;
        bool lengthGiven;
        std::uint32_t length;
    };
    // The first three cases name an item that exists, so only the bad argument can be the reason
    // for the refusal. In the others the arguments are usable apart from the id.
    const Case cases[] = {
        {"null buffer", "INAM", nullptr, true, 8},
        {"null length", "INAM", buffer, false, 0},
        {"length 0", "INAM", buffer, true, 0},
        {"no such item", "ICMT", buffer, true, 8},
        {"another case", "inam", buffer, true, 8},
        {"null id", nullptr, buffer, true, 8},
    };
    for (const Case& c : cases) {
        std::uint32_t length = c.length;
        EXPECT_EQ(WaveGetListChunk(handle_, c.id, c.buffer, c.lengthGiven ? &length : nullptr), 0u) << c.name;
        // A refusal must leave the caller's length alone rather than set it to 0.
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(std::string(buffer, 8), std::string(8, '#')) << c.name;
    }
    EXPECT_EQ(WaveGetListChunkSize(handle_, nullptr), 0u);
    EXPECT_EQ(WaveSetListChunk(handle_, nullptr, "x", 1), 0u);
}

TEST_F(InfoTest, IdsAreFourCharactersSpacePaddedWithCaseKept) {
    Open(WithItems({Text("ABC ", "three"), Text("INAM", "name"), Text("inam", "lower")}));
    // Three characters are padded to "ABC " before the lookup, which matches the id stored in the
    // file.
    EXPECT_EQ(Get("ABC"), "three");
    EXPECT_EQ(Get("INAMEXTRA"), "name") << "only the first four characters count";
    EXPECT_EQ(Get("inam"), "lower");
    ASSERT_EQ(WaveSetListChunk(handle_, "", "blank", 5), 1u);
    EXPECT_EQ(Items().back(), "    =blank");
}

TEST_F(InfoTest, DuplicateIdsAreKeptAndTheFirstIsReached) {
    Open(WithItems({Text("INAM", "first"), Text("ICMT", "c"), Text("INAM", "second")}));
    EXPECT_EQ(Get("INAM"), "first");
    // 5 is the length of "first"; the later duplicate would give 6.
    EXPECT_EQ(WaveGetListChunkSize(handle_, "INAM"), 5u);
    EXPECT_EQ(Items().size(), 3u);
}

TEST_F(InfoTest, ItemsAreStoredByteForByteOnAReadOnlyHandleToo) {
    Open(WithItems({}), WAVE_OPEN_READ);
    // The size is passed explicitly and counts the zero byte, so the item is not cut at the end of
    // "Hi".
    ASSERT_EQ(WaveSetListChunk(handle_, "INAM", "Hi\0", 3), 1u);
    const std::uint8_t binary[] = {0, 255, 0, 7};
    ASSERT_EQ(WaveSetListChunk(handle_, "IBIN", binary, sizeof binary), 1u);
    EXPECT_EQ(WaveGetListChunkSize(handle_, "INAM"), 3u);
    // Built with a length, because a plain literal comparison would stop at the zero byte.
    EXPECT_EQ(Get("INAM"), std::string("Hi\0", 3));
    EXPECT_EQ(Get("IBIN"), std::string("\0\xff\0\x07", 4));
}

TEST_F(InfoTest, ReplacementWithoutMemoryKeepsTheOldItem) {
    Open(WithItems({Text("INAM", "kept"), Text("ICMT", "comment")}));
    {
        coretest::TestAllocator allocator;
        allocator.Install();
        allocator.RefuseAll();
        // The old item can survive only if the new one is stored before the old one is removed;
        // the opposite order would lose both when memory runs out.
        EXPECT_EQ(WaveSetListChunk(handle_, "INAM", "replacement", 11), 0u);
        EXPECT_EQ(WaveSetListChunk(handle_, "IART", "new", 3), 0u);
    }
    // INAM is also still in first place: a failed replacement does not move it to the end.
    EXPECT_EQ(Items(), (std::vector<std::string>{"INAM=kept", "ICMT=comment"}));
}

// Opens the same file three times: first to edit and close without a flush, then to edit and
// flush, and last to read back what was stored.
TEST(InfoCommit, ItemsReachTheFileOnlyThroughACommit) {
    wavetest::TempDir dir;
    const std::string path = dir.File("items.wav");
    const ByteVector original = WithItems({Text("INAM", "name")});
    wavetest::WriteFileBytes(path, original);

    std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(WaveSetListChunk(handle, "ICMT", "comment", 7), 1u);
    ASSERT_EQ(WaveSetListChunk(handle, "INAM", nullptr, 0), 1u);
    ASSERT_EQ(WaveClose(handle), 1u);
    // Compares the whole file, so even a rewrite that kept the items but changed other bytes would
    // be noticed.
    EXPECT_EQ(wavetest::ReadFileBytes(path), original) << "closing does not commit";

    handle = WaveOpen(path.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(WaveSetListChunk(handle, "ICMT", "comment", 7), 1u);
    // This is the commit; the close after it only releases the handle.
    ASSERT_EQ(WaveFlush(handle), 1u);
    ASSERT_EQ(WaveClose(handle), 1u);

    handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
    ASSERT_NE(handle, 0u);
    char buffer[16] = {};
    std::uint32_t length = sizeof buffer;
    ASSERT_EQ(WaveGetListChunk(handle, "ICMT", buffer, &length), 1u);
    EXPECT_EQ(std::string(buffer, length), "comment");
    // The previous call left 7 here, the length of "comment", so the capacity has to be set again
    // before the next call.
    length = sizeof buffer;
    ASSERT_EQ(WaveGetListChunk(handle, "INAM", buffer, &length), 1u);
    // The deletion made on the first handle was dropped with it, so the second handle read this
    // item from the file again and its commit wrote it back.
    EXPECT_EQ(std::string(buffer, length), "name");
    EXPECT_EQ(WaveClose(handle), 1u);
}

}  // namespace
