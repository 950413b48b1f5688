// What the C++ wrapper adds over the C API: handle ownership, moves, and the
// conversions to spans, optionals and strings. The library itself is tested
// elsewhere.
#include <Wave/Wave.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RiffBuilder.h"
#include "TempDir.h"

namespace {

using wavetest::TempDir;

// A committed 16-bit mono PCM file holding `samples`.
void MakePcm16(const std::string& path, const std::vector<std::int16_t>& samples) {
    auto file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.SetFormat(Wave::PcmFormat(1, 8000, 16)));
    // Write returns bytes while the span counts samples, so five 16-bit samples must give 10.
    ASSERT_EQ(file.Write(std::span(samples)), samples.size() * 2);
    ASSERT_TRUE(file.Flush());
}

TEST(WrapperOwnership, DestructorClosesTheHandle) {
    TempDir dir;
    // Kept outside the inner block so that the raw handle can still be tried once the File is
    // gone. WaveClose returns 0 for a handle that is no longer open.
    WAVEHANDLE handle = 0;
    {
        auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
        ASSERT_TRUE(file);
        handle = file.Handle();
        EXPECT_NE(handle, 0u);
    }
    EXPECT_EQ(WaveClose(handle), 0u) << "the handle should already be closed";
    // The write lock went with it: the file opens for writing again.
    EXPECT_TRUE(Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite));
}

TEST(WrapperOwnership, ReleaseHandsTheHandleToTheCaller) {
    TempDir dir;
    WAVEHANDLE handle = 0;
    {
        auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
        handle = file.Release();
        EXPECT_FALSE(file);
        EXPECT_EQ(file.Handle(), 0u);
    }
    // The result 1 shows that the File's destructor, which ran at the end of the block, left the
    // handle alone. This call also closes it, before dir removes the folder.
    EXPECT_EQ(WaveClose(handle), 1u) << "a released handle stays open";
}

TEST(WrapperOwnership, CloseIsIdempotentAndAdoptedHandlesAreOwned) {
    TempDir dir;
    Wave::File file(WaveOpen(dir.File("a.wav").c_str(), WAVE_OPEN_READWRITE));
    ASSERT_TRUE(file.IsOpen());
    const WAVEHANDLE handle = file.Handle();
    EXPECT_TRUE(file.Close());
    // The second Close returns false because nothing is left to close. The WaveClose below then
    // shows that the first one closed the handle itself and did not merely forget it.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(WaveClose(handle), 0u);
}

TEST(WrapperOwnership, FailedOpenGivesAClosedFile) {
    TempDir dir;
    // Read mode does not create a missing file, unlike the ReadWrite opens in the other tests. The
    // calls below must then give empty or false results on the closed File.
    auto file = Wave::File::Open(dir.File("missing.wav"), Wave::Mode::Read);
    EXPECT_FALSE(file);
    EXPECT_FALSE(file.Format());
    EXPECT_FALSE(file.DataLength());
    EXPECT_FALSE(file.FileName());
    EXPECT_FALSE(file.Flush());
    std::array<std::byte, 8> buffer{};
    EXPECT_TRUE(file.Read(buffer).empty());
}

TEST(WrapperMoves, MoveConstructionTransfersTheHandle) {
    // Declared before the files and so destroyed after them: the folder is removed only once their
    // handles are closed.
    TempDir dir;
    auto first = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    const WAVEHANDLE handle = first.Handle();
    Wave::File second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from File is closed
    EXPECT_EQ(second.Handle(), handle);
    // Using the handle through its new owner shows that it is still open, not just that its number
    // was carried over.
    EXPECT_TRUE(second.SetFormat(Wave::PcmFormat(2, 44100, 16)));
}

TEST(WrapperMoves, MoveAssignmentClosesTheOldHandle) {
    TempDir dir;
    auto target = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    auto source = Wave::File::Open(dir.File("b.wav"), Wave::Mode::ReadWrite);
    // Both handles are noted before the assignment, since afterwards target no longer knows its
    // old one and source has none.
    const WAVEHANDLE oldHandle = target.Handle();
    const WAVEHANDLE moved = source.Handle();
    target = std::move(source);
    EXPECT_EQ(target.Handle(), moved);
    EXPECT_FALSE(source);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(WaveClose(oldHandle), 0u) << "assignment should close the handle it replaces";

    // The reference makes source and target the same object. An assignment that closed its old
    // handle without checking for this would leave target closed.
    auto& self = target;
    target = std::move(self);
    EXPECT_EQ(target.Handle(), moved) << "self-assignment keeps the handle";
}

TEST(WrapperConversions, GettersAreEmptyUntilThereIsAFormat) {
    TempDir dir;
    auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    EXPECT_FALSE(file.Format());
    EXPECT_FALSE(file.SampleCount());
    EXPECT_FALSE(file.Position());
    ASSERT_TRUE(file.SetFormat(Wave::PcmFormat(2, 44100, 16)));
    const auto format = file.Format();
    ASSERT_TRUE(format);
    // Two channels of 16 bits make a block of 2 * 2 = 4 bytes, and 44100 blocks a second make
    // 176400 bytes.
    EXPECT_EQ(format->nBlockAlign, 4);
    EXPECT_EQ(format->nAvgBytesPerSec, 176400u);
    // An empty optional would not compare equal to 0, so this also checks that a length is present
    // once the format is set.
    EXPECT_EQ(file.DataLength(), 0u);
    // 16 bytes of PCM fields plus the two-byte cbSize.
    EXPECT_EQ(file.FormatBlock()->size(), 18u);
}

TEST(WrapperConversions, TypedSpansCountElementsAndBlocks) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    MakePcm16(path, {1, -2, 3, -4, 5});

    auto file = Wave::File::Open(path, Wave::Mode::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(file.SampleCount(), 5u);
    std::array<std::int16_t, 3> buffer{};
    // Each read goes on where the last one stopped, and the returned span covers only the elements
    // filled: 3 of the 5 samples, then 2, then none.
    auto got = file.Read(std::span(buffer));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], -2);
    EXPECT_EQ(file.Position(), 3u);
    got = file.Read(std::span(buffer));
    ASSERT_EQ(got.size(), 2u) << "the rest of the audio";
    EXPECT_EQ(got[1], 5);
    EXPECT_TRUE(file.Read(std::span(buffer)).empty()) << "end of the audio";
    // A target past the end is cut to the sample count, so 100 becomes 5, the position just after
    // the last sample.
    EXPECT_EQ(file.SetPosition(100), 5u) << "SetPosition returns the sample reached";
}

TEST(WrapperConversions, AWriteReportsTheBytesRoundedToBlocks) {
    TempDir dir;
    auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    ASSERT_TRUE(file.SetFormat(Wave::PcmFormat(1, 8000, 16)));
    // A 16-bit mono block is 2 bytes, so 5 bytes hold two whole blocks and the fifth byte is not
    // written.
    const std::array<std::byte, 5> odd{};
    EXPECT_EQ(file.Write(odd), 4u);
    EXPECT_EQ(file.DataLength(), 4u);
}

TEST(WrapperConversions, ItemsAreTextInAndOut) {
    TempDir dir;
    auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    ASSERT_TRUE(file.SetItem("INAM", "Take 1"));
    // Six characters and the zero make 7 bytes; Item strips that zero again, so the text compares
    // equal below.
    EXPECT_EQ(file.ItemBytes("INAM")->size(), 7u) << "text is stored with its terminating zero";
    EXPECT_EQ(file.Item("INAM"), "Take 1");
    EXPECT_EQ(file.Item("INAMEXTRA"), "Take 1") << "ids are the first four characters";
    EXPECT_FALSE(file.Item("ICMT"));

    ASSERT_TRUE(file.SetItem("IAR", "someone"));
    EXPECT_EQ(file.Item("IAR "), "someone") << "short ids are space-padded";

    const std::array<std::byte, 3> raw{std::byte{'a'}, std::byte{0}, std::byte{'b'}};
    ASSERT_TRUE(file.SetItemBytes("ICMT", raw));
    EXPECT_EQ(file.ItemBytes("ICMT")->size(), 3u) << "bytes are stored as given";
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // embedded zero and hold just "a".
    EXPECT_EQ(*file.Item("ICMT"), std::string("a\0b", 3)) << "only trailing zeros are stripped";

    EXPECT_TRUE(file.DeleteItem("ICMT"));
    EXPECT_FALSE(file.Item("ICMT"));
}

TEST(WrapperConversions, AnEmptyItemIsNotAMissingOne) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    using namespace wavetest;
    WriteFileBytes(path, Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 8)), Chunk("data", {1, 2}),
                               List("INFO", {Chunk("ICMT", {}), Text("INAM", "x")})}));
    auto file = Wave::File::Open(path, Wave::Mode::Read);
    ASSERT_TRUE(file);
    // A missing item would give an empty optional, which is not equal to an empty string. This
    // tells the zero-byte ICMT apart from IART, which is not in the file.
    EXPECT_EQ(file.Item("ICMT"), "");
    EXPECT_EQ(file.Item("INAM"), "x");
    EXPECT_FALSE(file.Item("IART"));
}

TEST(WrapperConversions, FormatBlocksMustHoldTheirExtraBytes) {
    TempDir dir;
    auto file = Wave::File::Open(dir.File("a.wav"), Wave::Mode::ReadWrite);
    // IMA ADPCM: cbSize 2 announces two extra bytes (samples per block).
    const auto ima = wavetest::FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01});
    // 18 bytes up to and including cbSize plus the 2 extra ones make 20. They are copied because
    // the wrapper takes std::byte, not the builder's uint8_t.
    std::vector<std::byte> block(ima.size());
    std::memcpy(block.data(), ima.data(), ima.size());
    // The first 18 bytes still contain cbSize 2 and so promise 20.
    EXPECT_FALSE(file.SetFormat(std::span(block).first(18))) << "shorter than its cbSize claims";
    WAVEFORMATEX head{};
    std::memcpy(&head, block.data(), sizeof head);
    EXPECT_FALSE(file.SetFormat(head)) << "an 18-byte struct cannot carry the extra bytes";
    ASSERT_TRUE(file.SetFormat(block));
    // The block must come back byte for byte, with the extra bytes included.
    EXPECT_EQ(file.FormatBlock(), block);
    EXPECT_TRUE(file.CanSetPosition());
}

TEST(WrapperConversions, SaveAsMovesToTheCopy) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    MakePcm16(path, {7, 8});
    auto file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    EXPECT_EQ(file.FileName(), path);
    // The same File carries on with the copy: FileName reports b.wav without a second Open.
    ASSERT_TRUE(file.SaveAs(dir.File("b.wav")));
    EXPECT_EQ(file.FileName(), dir.File("b.wav"));
    EXPECT_FALSE(file.SaveAs(std::string(300, 'x'))) << "too long a name";
}

}  // namespace
