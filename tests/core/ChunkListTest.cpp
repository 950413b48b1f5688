// The owning list of auxiliary chunks: ids unique across lists, list order
// through removals and replacements, the ForEach/Find contracts, and the
// byte count a commit relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreSupport.h"
#include "Wave/Internal/ChunkList.h"

namespace {

using wave::ChunkItem;
using wave::ChunkList;
using wave::ItemId;
using wave::kNoItem;

ChunkItem Item(const char* id, const std::string& text) {
    ChunkItem item;
    item.ckid = wave::platform::StringToFourcc(id);
    item.size = static_cast<std::uint32_t>(text.size());
    item.data = wave::Bytes::CopyOf(std::as_bytes(std::span(text.data(), text.size())));
    return item;
}

std::string Text(const ChunkItem& item) {
    return {reinterpret_cast<const char*>(item.data.data()), item.size};
}

// The items' texts in list order, with the ids ForEach reports.
std::vector<std::string> Texts(ChunkList& list, std::vector<ItemId>* ids = nullptr) {
    std::vector<std::string> texts;
    list.ForEach([&](ItemId id, const ChunkItem& item) {
        texts.push_back(Text(item));
        if (ids != nullptr) ids->push_back(id);
        return true;
    });
    return texts;
}

TEST(ChunkList, IdsAreUniqueAcrossListsAndIncreasing) {
    ChunkList info;
    ChunkList display;
    const ItemId a = info.Add(Item("INAM", "a"));
    const ItemId b = display.Add(Item("DISP", "b"));
    const ItemId c = info.Add(Item("ICMT", "c"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
    EXPECT_EQ(info.GetData(b), nullptr) << "an id of the other list";
    ASSERT_NE(display.GetData(b), nullptr);
    EXPECT_EQ(Text(*display.GetData(b)), "b");

    // Ids are not reused after removal or after emptying the list.
    ASSERT_TRUE(info.Remove(c));
    info.RemoveAll();
    EXPECT_EQ(info.Add(Item("INAM", "d")), c + 1);
}

TEST(ChunkList, ForEachAndFindOnAnEmptyList) {
    ChunkList list;
    int calls = 0;
    EXPECT_FALSE(list.ForEach([&](ItemId, const ChunkItem&) { return ++calls, true; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(list.Find([&](const ChunkItem&) { return ++calls, true; }), kNoItem);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(list.Remove(1));
    EXPECT_EQ(list.GetData(1), nullptr);
}

TEST(ChunkList, ForEachStopsEarlyAndStillReportsANonEmptyList) {
    ChunkList list;
    for (const char* text : {"one", "two", "three"}) list.Add(Item("INAM", text));
    std::vector<std::string> seen;
    EXPECT_TRUE(list.ForEach([&](ItemId, const ChunkItem& item) {
        seen.push_back(Text(item));
        return seen.size() < 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(ChunkList, FindGivesTheFirstMatchInListOrder) {
    ChunkList list;
    list.Add(Item("ICMT", "comment"));
    const ItemId firstName = list.Add(Item("INAM", "first"));
    list.Add(Item("INAM", "second"));
    const auto isName = [](const ChunkItem& item) { return item.ckid == wave::platform::StringToFourcc("INAM"); };
    EXPECT_EQ(list.Find(isName), firstName);
    EXPECT_EQ(list.Find([](const ChunkItem&) { return false; }), kNoItem);
}

// Removing the head, a middle node or the tail keeps the rest in order, and
// an item added afterwards goes to the end (the tail is kept right).
TEST(ChunkList, RemovalKeepsOrderAndAddAppendsAtTheEnd) {
    struct Case {
        const char* name;
        int removed;  // index among a, b, c
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"head", 0, {"b", "c", "d"}},
        {"middle", 1, {"a", "c", "d"}},
        {"tail", 2, {"a", "b", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList list;
        const ItemId ids[] = {list.Add(Item("a", "a")), list.Add(Item("b", "b")), list.Add(Item("c", "c"))};
        EXPECT_TRUE(list.Remove(ids[c.removed]));
        EXPECT_FALSE(list.Remove(ids[c.removed]));
        EXPECT_EQ(list.Count(), 2u);
        list.Add(Item("d", "d"));
        EXPECT_EQ(list.Count(), 3u);
        EXPECT_EQ(Texts(list), c.expected);
    }
}

TEST(ChunkList, RemovingTheOnlyItemThenAddingStartsAFreshList) {
    ChunkList list;
    const ItemId only = list.Add(Item("INAM", "only"));
    ASSERT_TRUE(list.Remove(only));
    EXPECT_FALSE(list.ForEach([](ItemId, const ChunkItem&) { return true; }));
    list.Add(Item("INAM", "new"));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"new"}));
}

TEST(ChunkList, ReplacingAnItemMovesItToTheEnd) {
    ChunkList list;
    const ItemId name = list.Add(Item("INAM", "old name"));
    list.Add(Item("ICMT", "comment"));
    list.Remove(name);
    const ItemId replaced = list.Add(Item("INAM", "new name"));
    std::vector<ItemId> ids;
    EXPECT_EQ(Texts(list, &ids), (std::vector<std::string>{"comment", "new name"}));
    EXPECT_EQ(ids.back(), replaced);
    EXPECT_NE(replaced, name);
}

TEST(ChunkList, RemoveOfAnUnknownIdChangesNothing) {
    ChunkList list;
    const ItemId id = list.Add(Item("INAM", "x"));
    EXPECT_FALSE(list.Remove(id + 1000));
    EXPECT_FALSE(list.Remove(kNoItem));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"x"}));
}

// A commit sizes the LIST chunk from this count: header, data and pad byte
// of every item, kept up to date through removals.
TEST(ChunkList, ChunkBytesCountsHeadersDataAndPadBytes) {
    ChunkList list;
    const ItemId odd = list.Add(Item("INAM", "abc"));  // 8 + 3 + 1
    list.Add(Item("ICMT", "abcd"));                    // 8 + 4
    list.Add(Item("IEMP", ""));                        // 8
    EXPECT_EQ(list.ChunkBytes(), 12u + 12u + 8u);
    list.Remove(odd);
    EXPECT_EQ(list.ChunkBytes(), 20u);
    list.RemoveAll();
    EXPECT_EQ(list.ChunkBytes(), 0u);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(ChunkList, AddWithoutMemoryLeavesTheListUnchanged) {
    ChunkList list;
    list.Add(Item("INAM", "kept"));
    ChunkItem item = Item("ICMT", "refused");
    {
        coretest::TestAllocator allocator;
        allocator.Install();
        allocator.RefuseAll();
        EXPECT_EQ(list.Add(std::move(item)), kNoItem);
    }
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.ChunkBytes(), 12u);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"kept"}));
    list.Add(Item("ICMT", "after"));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"kept", "after"}));
}

TEST(ChunkList, ManyItemsAreReleasedWithoutDeepRecursion) {
    ChunkList list;
    for (int i = 0; i < 200000; ++i) ASSERT_NE(list.Add(Item("IKEY", "k")), kNoItem);
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
