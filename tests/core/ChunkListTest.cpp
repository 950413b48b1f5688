// The owning list of auxiliary chunks: ids unique across lists, list order
// through removals and replacements, the ForEach/Find contracts, the byte
// count a commit relies on, what running out of memory leaves, and the
// memory a list of many items takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreSupport.h"
#include "Wave/Internal/ChunkList.h"
#include "Wave/Internal/HandleTable.h"

namespace {

using wave::ChunkItem;
using wave::ChunkList;
using wave::ItemId;
using wave::ItemView;
using wave::kNoItem;

ChunkItem Item(const char* id, const std::string& text) {
    ChunkItem item;
    item.ckid = wave::platform::StringToFourcc(id);
    item.size = static_cast<std::uint32_t>(text.size());
    item.data = wave::Bytes::CopyOf(std::as_bytes(std::span(text.data(), text.size())));
    return item;
}

std::string Text(const ItemView& item) {
    return {reinterpret_cast<const char*>(item.data.data()), item.size};
}

// The items' texts in list order, with the ids ForEach reports.
std::vector<std::string> Texts(const ChunkList& list, std::vector<ItemId>* ids = nullptr) {
    std::vector<std::string> texts;
    list.ForEach([&](ItemId id, const ItemView& item) {
        texts.push_back(Text(item));
        if (ids != nullptr) ids->push_back(id);
        return true;
    });
    return texts;
}

// Text of a given size that differs from item to item.
std::string Filler(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (seed + i * 7) % 26);
    return text;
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
    EXPECT_FALSE(info.GetData(b)) << "an id of the other list";
    ASSERT_TRUE(display.GetData(b));
    EXPECT_EQ(Text(*display.GetData(b)), "b");

    // Ids are not reused after removal or after emptying the list.
    ASSERT_TRUE(info.Remove(c));
    info.RemoveAll();
    EXPECT_EQ(info.Add(Item("INAM", "d")), c + 1);
}

// A long-running process can use up the ids: they start again at 1, and a
// list whose ids straddle the wrap still finds, removes and orders them.
TEST(ChunkList, IdsStartAgainAtOneWhenTheRangeIsUsedUp) {
    ChunkList list;
    std::vector<ItemId> ids;
    wave::SetLastItemIdForTesting(wave::kLastItemId - 3);
    for (int i = 0; i < 8; ++i) ids.push_back(list.Add(Item("IKEY", std::to_string(i))));
    EXPECT_EQ(ids[2], wave::kLastItemId);
    EXPECT_EQ(ids[3], 1);
    for (ItemId id : ids) ASSERT_GT(id, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Text(*list.GetData(ids[i])), std::to_string(i));

    // Enough removals on both sides of the wrap to compact the list.
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u}) ASSERT_TRUE(list.Remove(ids[i])) << i;
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"0", "4", "7"}));
    for (std::size_t i : {0u, 4u, 7u}) EXPECT_EQ(Text(*list.GetData(ids[i])), std::to_string(i));
    EXPECT_FALSE(list.GetData(ids[2]));
    EXPECT_FALSE(list.Remove(ids[3]));
}

TEST(ChunkList, ForEachAndFindOnAnEmptyList) {
    ChunkList list;
    int calls = 0;
    EXPECT_FALSE(list.ForEach([&](ItemId, const ItemView&) { return ++calls, true; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(list.Find([&](const ItemView&) { return ++calls, true; }), kNoItem);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(list.Remove(1));
    EXPECT_FALSE(list.GetData(1));
}

TEST(ChunkList, ForEachStopsEarlyAndStillReportsANonEmptyList) {
    ChunkList list;
    for (const char* text : {"one", "two", "three"}) list.Add(Item("INAM", text));
    std::vector<std::string> seen;
    EXPECT_TRUE(list.ForEach([&](ItemId, const ItemView& item) {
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
    const auto isName = [](const ItemView& item) { return item.ckid == wave::platform::StringToFourcc("INAM"); };
    EXPECT_EQ(list.Find(isName), firstName);
    EXPECT_EQ(list.Find([](const ItemView&) { return false; }), kNoItem);
}

// Removing the first, a middle or the last item keeps the rest in order, and
// an item added afterwards goes to the end.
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
        EXPECT_FALSE(list.GetData(ids[c.removed]));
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
    EXPECT_FALSE(list.ForEach([](ItemId, const ItemView&) { return true; }));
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
    EXPECT_FALSE(list.Remove(0));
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

TEST(ChunkList, AnEmptyItemHasANonNullPointer) {
    ChunkList list;
    const ItemId id = list.Add(Item("IEMP", ""));
    ASSERT_TRUE(list.GetData(id));
    EXPECT_NE(list.GetData(id)->data.data(), nullptr);
    EXPECT_EQ(list.GetData(id)->size, 0u);
}

TEST(ChunkList, AddWithoutMemoryLeavesTheListUnchanged) {
    ChunkList list;
    list.Add(Item("INAM", "kept"));
    // A large item needs a new slot, so this add cannot do without memory.
    ChunkItem item = Item("ICMT", Filler(5000, 0));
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

// Items are refused memory whenever adding them needs some: at every point
// where a store of the list grows (the first block, later blocks, the block
// tables, a large item's slot), the refused item leaves no trace and every
// earlier item reads back intact.
TEST(ChunkList, AddRefusedAtEveryGrowthPointLeavesTheListAsItWas) {
    ChunkList list;
    std::vector<std::string> expected;
    std::vector<ItemId> ids;
    int refusals = 0;
    for (int i = 0; i < 6000; ++i) {
        // Mostly small items, with an empty and a large one now and then.
        const std::size_t size = i % 97 == 0 ? 5000 : i % 13 == 0 ? 0 : 1 + i % 40;
        const std::string text = Filler(size, i);
        ChunkItem item = Item("IKEY", text);
        ItemId id = kNoItem;
        {
            coretest::TestAllocator allocator;
            allocator.Install();
            allocator.RefuseAll();
            id = list.Add(std::move(item));
            if (id == kNoItem) {
                ++refusals;
                ASSERT_EQ(list.Count(), expected.size());
            }
        }
        if (id == kNoItem) id = list.Add(Item("IKEY", text));
        ASSERT_NE(id, kNoItem);
        ids.push_back(id);
        expected.push_back(text);
    }
    EXPECT_GT(refusals, 10) << "the loop reached the growth points";
    EXPECT_EQ(Texts(list), expected);
    // Ids still lead to their items.
    for (std::size_t i = 0; i < ids.size(); i += 101) EXPECT_EQ(Text(*list.GetData(ids[i])), expected[i]);
}

// Removals leave holes that are closed in place; whatever the sizes
// (empty, packed, at the packing limit, large), the survivors keep their
// bytes, their order and their ids, and the list keeps working afterwards.
TEST(ChunkList, SurvivorsOfManyRemovalsKeepDataOrderAndIds) {
    const std::size_t sizes[] = {0, 1, 2, 3, 37, 4095, 4096, 4097, 70000};
    struct Kept {
        ItemId id;
        std::string text;
    };
    for (int keepEvery : {2, 3, 7}) {
        SCOPED_TRACE("keeping every " + std::to_string(keepEvery) + "th item");
        ChunkList list;
        std::vector<Kept> all;
        for (int i = 0; i < 3000; ++i) {
            const std::string text = Filler(sizes[(i * 5 + i / 9) % std::size(sizes)] / (i % 50 == 0 ? 1 : 8), i);
            all.push_back({list.Add(Item("IKEY", text)), text});
        }
        std::vector<Kept> kept;
        std::uint64_t chunkBytes = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i % keepEvery == 0) {
                kept.push_back(all[i]);
                chunkBytes += wave::ChunkBytesFor(static_cast<std::uint32_t>(all[i].text.size()));
            } else {
                ASSERT_TRUE(list.Remove(all[i].id));
            }
        }
        std::vector<ItemId> ids;
        const std::vector<std::string> texts = Texts(list, &ids);
        ASSERT_EQ(texts.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(ids[i], kept[i].id) << i;
            ASSERT_EQ(texts[i], kept[i].text) << i;
            ASSERT_EQ(Text(*list.GetData(kept[i].id)), kept[i].text) << i;
        }
        EXPECT_EQ(list.ChunkBytes(), chunkBytes);
        EXPECT_FALSE(list.GetData(all[1].id));

        const ItemId added = list.Add(Item("INAM", "after"));
        EXPECT_EQ(Texts(list).back(), "after");
        EXPECT_EQ(Text(*list.GetData(added)), "after");
    }
}

// Random adds and removals against a plain model of the list: sizes around
// every boundary of the packed store, so that compactions move runs across
// block ends and past large items.
TEST(ChunkList, RandomEditsMatchAModel) {
    const std::size_t sizes[] = {0, 1, 2, 7, 100, 1000, 4000, 4095, 4096, 4097, 9000, 65536};
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    ChunkList list;
    std::vector<std::pair<ItemId, std::string>> model;
    for (int step = 0; step < 20000; ++step) {
        if (model.empty() || next(100) < 55) {
            const std::string text = Filler(sizes[next(std::size(sizes))], step);
            const ItemId id = list.Add(Item("IKEY", text));
            ASSERT_NE(id, kNoItem);
            model.emplace_back(id, text);
        } else {
            const std::size_t victim = next(static_cast<std::uint32_t>(model.size()));
            ASSERT_TRUE(list.Remove(model[victim].first));
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(victim));
        }
        if (step % 997 != 0) continue;
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<ItemId> ids;
        const std::vector<std::string> texts = Texts(list, &ids);
        ASSERT_EQ(texts.size(), model.size());
        std::uint64_t chunkBytes = 0;
        for (std::size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(ids[i], model[i].first) << i;
            ASSERT_EQ(texts[i], model[i].second) << i;
            ASSERT_EQ(Text(*list.GetData(model[i].first)), model[i].second) << i;
            chunkBytes += wave::ChunkBytesFor(static_cast<std::uint32_t>(model[i].second.size()));
        }
        EXPECT_EQ(list.ChunkBytes(), chunkBytes);
    }
}

// An item edited over and over (replaced, as WaveSetListChunk does) must not
// make the list's memory grow with the number of edits.
TEST(ChunkList, RepeatedReplacementKeepsMemoryBounded) {
    ChunkList list;
    for (int i = 0; i < 100; ++i) list.Add(Item("IKEY", Filler(30, i)));
    ItemId edited = list.Add(Item("INAM", Filler(100, 0)));
    // Counts only what the edits allocate.
    coretest::TestAllocator allocator;
    allocator.Install();
    for (int i = 1; i < 20000; ++i) {
        const ItemId replacement = list.Add(Item("INAM", Filler(100 + i % 3000, i)));
        ASSERT_NE(replacement, kNoItem);
        ASSERT_TRUE(list.Remove(edited));
        edited = replacement;
    }
    EXPECT_LT(allocator.PeakBytes(), 256u * 1024) << "the list grew with the edits";
    EXPECT_EQ(list.Count(), 101u);
    EXPECT_EQ(Text(*list.GetData(edited)), Filler(100 + 19999 % 3000, 19999));
}

TEST(ChunkList, ManyItemsAreReleased) {
    coretest::TestAllocator allocator;
    allocator.Install();
    {
        ChunkList list;
        for (int i = 0; i < 200000; ++i) ASSERT_NE(list.Add(Item("IKEY", "k")), kNoItem);
        list.RemoveAll();
        EXPECT_EQ(list.Count(), 0u);
        EXPECT_EQ(allocator.Live(), 0);
        list.Add(Item("IKEY", Filler(9000, 1)));
    }
    EXPECT_EQ(allocator.Live(), 0);
}

// A hostile file of many empty or tiny chunks: what the open holds at its
// peak stays within about twice the bytes those chunks take in the file,
// plus a constant for the handle itself.
TEST(ChunkList, AnOpenOfManyTinyItemsHoldsAboutTwiceTheirChunkBytes) {
    struct Case {
        const char* name;
        std::uint32_t infoItems;
        std::uint32_t displayItems;
        std::uint32_t itemSize;
    };
    const Case cases[] = {
        {"empty info items", 100000, 0, 0},
        {"empty DISP chunks", 0, 100000, 0},
        {"one-byte info items and DISP type fields", 50000, 50000, 1},
    };
    constexpr std::size_t kHandleBytes = 512 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wavetest::ByteVector body(c.itemSize, 'x');
        wavetest::ByteVector items;
        for (std::uint32_t i = 0; i < c.infoItems; ++i) {
            const wavetest::ByteVector chunk = wavetest::Chunk("IKEY", body).Bytes();
            items.insert(items.end(), chunk.begin(), chunk.end());
        }
        wavetest::ByteVector list;
        if (c.infoItems > 0) {
            wavetest::AppendId(list, "LIST");
            wavetest::AppendU32(list, static_cast<std::uint32_t>(4 + items.size()));
            wavetest::AppendId(list, "INFO");
            list.insert(list.end(), items.begin(), items.end());
        }
        for (std::uint32_t i = 0; i < c.displayItems; ++i) {
            const wavetest::ByteVector chunk = wavetest::Chunk("DISP", body).Bytes();
            list.insert(list.end(), chunk.begin(), chunk.end());
        }
        const wavetest::ByteVector head = wavetest::PcmWave(1, 8000, 16, wavetest::PatternBytes(100));
        wavetest::ByteVector file = head;
        file.insert(file.end(), list.begin(), list.end());
        const std::uint32_t riffSize = static_cast<std::uint32_t>(file.size() - 8);
        for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));

        coretest::MemoryFileSystem files;
        files.Put("hostile.wav", file);
        coretest::TestAllocator allocator;
        allocator.Install();
        const std::uint32_t handle = WaveOpen("hostile.wav", WAVE_OPEN_READ);
        ASSERT_NE(handle, 0u);
        const wave::WaveFile& record = *wave::GetHandleData(handle);
        EXPECT_EQ(record.infoItems.Count(), c.infoItems);
        EXPECT_EQ(record.dispItems.Count(), c.displayItems);
        const std::size_t chunkBytes = list.size();
        EXPECT_LE(allocator.PeakBytes(), 2 * chunkBytes + kHandleBytes)
            << allocator.PeakBytes() << " bytes at the peak for " << chunkBytes << " bytes of chunks";
        EXPECT_EQ(WaveClose(handle), 1u);
    }
}

}  // namespace
