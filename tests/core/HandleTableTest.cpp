// The handle table: handle values, lookups, release, and the serial wrap
// after 65,536 handles, which must never hand out a value still in use.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "CoreSupport.h"
#include "Wave/Internal/HandleTable.h"

namespace {

using wave::AllocHandle;
using wave::FreeHandle;
using wave::GetHandleData;
using wave::WAVE_HANDLE_TAG;

// Checks handles both directly through the table and through WaveOpen and WaveClose. A handle
// holds its tag in the low 16 bits and a serial in the high 16, so one tag has 65,536 possible
// values. The table outlives a single test, so serials are compared relative to one another, never
// with fixed numbers, and each test releases what it took. A handle left open would occupy a
// serial that later tests count on.
constexpr std::uint32_t Serial(std::uint32_t handle) { return handle >> 16; }

TEST(HandleTable, HandlesCarryTheTagAndFollowingSerialsAndNameZeroRecords) {
    const std::uint32_t first = AllocHandle(WAVE_HANDLE_TAG);
    const std::uint32_t second = AllocHandle(WAVE_HANDLE_TAG);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(first & 0xFFFF, WAVE_HANDLE_TAG);
    EXPECT_EQ(second & 0xFFFF, WAVE_HANDLE_TAG);
    // Masked because serials wrap: after 0xFFFF the next one is 0.
    EXPECT_EQ(Serial(second), (Serial(first) + 1) & 0xFFFF);

    wave::WaveFile* record = GetHandleData(first);
    ASSERT_NE(record, nullptr);
    // Kept so that the check after the first release can show that this record has not moved.
    wave::WaveFile* secondRecord = GetHandleData(second);
    EXPECT_NE(record, secondRecord);
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->fileName[0], '\0');
    EXPECT_FALSE(record->file);
    EXPECT_FALSE(record->format.Present());
    EXPECT_EQ(record->infoItems.Count(), 0u);
    EXPECT_EQ(record->dataOffset, 0u);
    EXPECT_EQ(record->dataLength, 0u);
    EXPECT_EQ(record->position, 0u);

    EXPECT_TRUE(FreeHandle(first));
    EXPECT_EQ(GetHandleData(first), nullptr);
    EXPECT_FALSE(FreeHandle(first)) << "released twice";
    EXPECT_EQ(GetHandleData(second), secondRecord) << "releasing one handle keeps the other";
    EXPECT_TRUE(FreeHandle(second));
}

TEST(HandleTable, ALiveSerialUnderAnotherTagIsNotTheHandle) {
    const std::uint32_t handle = AllocHandle(WAVE_HANDLE_TAG);
    ASSERT_NE(handle, 0u);
    // The forgeries are the live serial with another tag, the live serial with tag 0, and the
    // right tag with the lowest serial bit flipped, which turns serial 6 into 7, for example.
    for (std::uint32_t forged : {(handle & 0xFFFF0000u) | 0x1234u, handle & 0xFFFF0000u, handle ^ 0x00010000u}) {
        EXPECT_EQ(GetHandleData(forged), nullptr) << std::hex << forged;
        EXPECT_FALSE(FreeHandle(forged)) << std::hex << forged;
    }
    EXPECT_NE(GetHandleData(handle), nullptr) << "a forged release must not free the real record";
    EXPECT_TRUE(FreeHandle(handle));
}

// After 65,536 opens the serial comes round to a handle that is still open;
// the new handle must skip it, and closing the new one must leave the old
// caller's file alone.
TEST(HandleTable, WrappedSerialSkipsAHandleStillOpen) {
    coretest::MemoryFileSystem files;
    const std::uint32_t kept = WaveOpen("kept.wav", WAVE_OPEN_READWRITE);
    ASSERT_NE(kept, 0u);

    // If the kept handle has serial S, these 65,535 opens take S+1 up to S+65535, which is S-1
    // after the wrap. The next serial in turn is then S itself, still in use, so the open after
    // the loop has to move on to S+1.
    for (std::uint32_t i = 1; i < 65536; ++i) {
        const std::uint32_t handle = WaveOpen("cycled.wav", WAVE_OPEN_READWRITE);
        ASSERT_NE(handle, 0u) << "open " << i;
        ASSERT_NE(handle, kept) << "open " << i;
        ASSERT_EQ(WaveClose(handle), 1u);
    }
    const std::uint32_t next = WaveOpen("next.wav", WAVE_OPEN_READWRITE);
    ASSERT_NE(next, 0u);
    EXPECT_NE(next, kept);
    EXPECT_EQ(Serial(next), (Serial(kept) + 1) & 0xFFFF) << "the serial in use is skipped, not the next free one";
    EXPECT_EQ(WaveClose(next), 1u);

    char name[32] = {};
    // Closing the new handle must not have released the kept record, which still answers with its
    // own name.
    ASSERT_EQ(WaveGetFilename(kept, name, sizeof name), 1u);
    EXPECT_STREQ(name, "kept.wav");
    EXPECT_EQ(WaveClose(kept), 1u);
}

TEST(HandleTable, AllocationFailsWhenEverySerialIsInUse) {
    std::vector<std::uint32_t> handles;
    handles.reserve(65536);
    for (;;) {
        const std::uint32_t handle = AllocHandle(WAVE_HANDLE_TAG);
        if (handle == 0) break;
        handles.push_back(handle);
        // Also ends the loop if the table never reports that it is full.
        ASSERT_LE(handles.size(), 65536u) << "more live handles than serials";
    }
    EXPECT_GE(handles.size(), 65530u) << "only handles of other tests may be missing";
    // A set drops duplicates, so equal sizes prove that no value was given out twice.
    EXPECT_EQ(std::set<std::uint32_t>(handles.begin(), handles.end()).size(), handles.size());

    // One free serial is found again, wherever it is.
    const std::uint32_t middle = handles[handles.size() / 2];
    ASSERT_TRUE(FreeHandle(middle));
    const std::uint32_t again = AllocHandle(WAVE_HANDLE_TAG);
    // With a single serial free and the same tag, the only value left to give out is the one just
    // released.
    EXPECT_EQ(again, middle);
    EXPECT_EQ(AllocHandle(WAVE_HANDLE_TAG), 0u);

    // The list still holds the middle value, which was released and then given out again, so each
    // entry is live exactly once here.
    for (std::uint32_t handle : handles) EXPECT_TRUE(FreeHandle(handle));
    const std::uint32_t fresh = AllocHandle(WAVE_HANDLE_TAG);
    EXPECT_NE(fresh, 0u);
    EXPECT_TRUE(FreeHandle(fresh));
}

}  // namespace
