// Every exported function that takes a handle refuses 0 and handles it never
// gave out (or has taken back), and writes nothing through its pointers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "CoreSupport.h"

namespace {

// Runs a table of calls, one per exported function, against a list of bad handles. Each entry
// wraps a function in a lambda of one common shape, so a single nested loop can drive functions
// whose parameters differ. An entry returns the function's own result, or a nonzero value when an
// in/out argument was changed, so 0 stands for a clean refusal. One valid handle stays open
// throughout and is checked at the end, to show that no refused call reached its file.
struct Call {
    const char* name;
    std::function<std::uint32_t(std::uint32_t handle, std::array<std::uint8_t, 64>& out)> invoke;
};

TEST(ApiRefusal, EveryFunctionRefusesUnknownHandles) {
    coretest::MemoryFileSystem files;
    files.Put("live.wav", wavetest::PcmWave(1, 8000, 8, wavetest::PatternBytes(100)));
    const std::uint32_t live = WaveOpen("live.wav", WAVE_OPEN_READWRITE);
    ASSERT_NE(live, 0u);
    // A second open of the same file, closed at once, gives a value that was once valid and has
    // been taken back.
    const std::uint32_t closed = WaveOpen("live.wav", WAVE_OPEN_READ);
    ASSERT_NE(closed, 0u);
    ASSERT_EQ(WaveClose(closed), 1u);

    const std::uint32_t unknown[] = {
        0,
        0x12345678,
        closed,
        (live & 0xFFFF0000u) | 0x1223u,  // a live serial under another tag
        live ^ 0x80000000u,              // the live tag under a serial not given out
    };
    // A valid 8-bit mono PCM format, so that a refusal can only come from the handle.
    const coretest::ByteVector pcm = coretest::Format(1, 1, {}, 1, 8);
    const std::uint8_t audio[8] = {};
    const Call calls[] = {
        {"WaveClose", [](std::uint32_t h, auto&) { return WaveClose(h); }},
        {"WaveSetFormat", [&](std::uint32_t h, auto&) { return WaveSetFormat(h, coretest::AsFormat(pcm)); }},
        {"WaveGetFormat", [](std::uint32_t h, auto& out) { return WaveGetFormat(h, out.data(), 18); }},
        {"WaveGetDataLength",
         [](std::uint32_t h, auto& out) { return WaveGetDataLength(h, reinterpret_cast<uint32_t*>(out.data())); }},
        {"WaveGetSampleCount",
         [](std::uint32_t h, auto& out) { return WaveGetSampleCount(h, reinterpret_cast<uint32_t*>(out.data())); }},
        {"WaveReadData",
         [](std::uint32_t h, auto& out) {
             // The target is the second half of the 64-byte array, so even a full 32-byte read
             // would stay inside it and show up in the fill check.
             std::uint32_t length = 32;
             const std::uint32_t result = WaveReadData(h, out.data() + 32, &length);
             // The length is in/out and lives outside the array, so a change to it is turned into
             // a nonzero result, which fails the comparison with 0.
             return length == 32 ? result : 0xBAD;
         }},
        {"WaveCanSetPosition", [](std::uint32_t h, auto&) { return WaveCanSetPosition(h); }},
        {"WaveSetPosition",
         [](std::uint32_t h, auto&) {
             std::uint32_t sample = 0;
             const std::uint32_t result = WaveSetPosition(h, &sample);
             return sample == 0 ? result : 0xBAD;
         }},
        {"WaveGetPosition",
         [](std::uint32_t h, auto& out) { return WaveGetPosition(h, reinterpret_cast<uint32_t*>(out.data())); }},
        {"WaveWriteData",
         [&](std::uint32_t h, auto&) {
             std::uint32_t length = sizeof audio;
             return WaveWriteData(h, audio, &length, 1);
         }},
        {"WaveFlush", [](std::uint32_t h, auto&) { return WaveFlush(h); }},
        {"WaveReset", [](std::uint32_t h, auto&) { return WaveReset(h); }},
        {"WaveSetListChunk", [](std::uint32_t h, auto&) { return WaveSetListChunk(h, "INAM", "name", 4); }},
        {"WaveGetListChunkSize", [](std::uint32_t h, auto&) { return WaveGetListChunkSize(h, "INAM"); }},
        {"WaveGetListChunk",
         [](std::uint32_t h, auto& out) {
             std::uint32_t length = 16;
             const std::uint32_t result = WaveGetListChunk(h, "INAM", out.data(), &length);
             return length == 16 ? result : 0xBAD;
         }},
        {"WaveSetFilename", [](std::uint32_t h, auto&) { return WaveSetFilename(h, "other.wav"); }},
        {"WaveGetFilename",
         [](std::uint32_t h, auto& out) { return WaveGetFilename(h, reinterpret_cast<char*>(out.data()), 32); }},
    };

    for (const Call& call : calls) {
        for (std::uint32_t handle : unknown) {
            std::array<std::uint8_t, 64> out;
            // Refilled before each call, so a changed byte belongs to the call just made. The fill
            // is nonzero so that a function clearing its output is noticed too.
            out.fill(0xA5);
            EXPECT_EQ(call.invoke(handle, out), 0u) << call.name << " with 0x" << std::hex << handle;
            for (std::uint8_t byte : out) ASSERT_EQ(byte, 0xA5) << call.name << " wrote through a pointer";
        }
    }
    // A rename that got through despite its bad handle could have left this file behind.
    EXPECT_FALSE(files.Exists("other.wav"));

    // The live handle was left alone by all of it.
    std::uint32_t length = 0;
    EXPECT_EQ(WaveGetDataLength(live, &length), 1u);
    // Still the 100 bytes put into the file at the start: no refused write, reset or format change
    // touched them.
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(WaveGetListChunkSize(live, "INAM"), 0u);
    EXPECT_EQ(WaveClose(live), 1u);
    EXPECT_EQ(WaveClose(live), 0u) << "closed twice";
}

}  // namespace
