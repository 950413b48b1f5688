// What only the Win32 file system behind the seam does, on the real Windows
// calls: sharing with other programs, allocated reserved space, 64-bit file
// offsets, case-insensitive names, and the mmio chunk stream where winmm's own
// navigation falls short (tests/platform/FileContractTest.cpp has what every
// platform does).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "../platform/NativeFiles.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "Wave/Platform/Platform.h"
#include "Wave/Wave.h"

namespace {

using namespace wave::platform;
using wavetest::AsBytes;
using wavetest::ByteVector;
using wavetest::Chunk;
using wavetest::Names;
using wavetest::Native;
using wavetest::OpenFile;
using wavetest::ReadFileBytes;
using wavetest::TempDir;
using wavetest::WriteFileBytes;

FOURCC Id(const char* text) { return StringToFourcc(text); }

// Another program's open of the file, with its own access and sharing.
bool OtherProgramCanOpen(const std::string& name, DWORD access, DWORD share) {
    HANDLE handle = CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(Win32Open, OtherProgramsMayReadButNotWrite) {
    TempDir dir;
    const std::string name = dir.File("held.wav");
    WriteFileBytes(name, {1, 2, 3});
    for (Access access : {Access::Read, Access::ReadWrite}) {
        SCOPED_TRACE(access == Access::Read ? "held for reading" : "held for writing");
        auto held = OpenFile(name, access);
        ASSERT_TRUE(held);
        EXPECT_TRUE(OtherProgramCanOpen(name, GENERIC_READ, kShareAll));
        EXPECT_FALSE(OtherProgramCanOpen(name, GENERIC_WRITE, kShareAll));
        EXPECT_FALSE(OtherProgramCanOpen(name, DELETE, kShareAll));
    }
}

TEST(Win32Open, WaveOpenRefusesAFileAnotherHandleWrites) {
    TempDir dir;
    const std::string name = dir.File("tone.wav");
    WriteFileBytes(name, wavetest::PcmWave(1, 8000, 8, {1, 2, 3, 4}));

    const std::uint32_t writer = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(WaveOpen(name.c_str(), WAVE_OPEN_READ), 0u);
    EXPECT_EQ(WaveOpen(name.c_str(), WAVE_OPEN_READWRITE), 0u);
    ASSERT_EQ(WaveClose(writer), 1u);

    const std::uint32_t reader = WaveOpen(name.c_str(), WAVE_OPEN_READ);
    const std::uint32_t secondReader = WaveOpen(name.c_str(), WAVE_OPEN_READ);
    EXPECT_NE(reader, 0u);
    EXPECT_NE(secondReader, 0u);
    EXPECT_EQ(WaveOpen(name.c_str(), WAVE_OPEN_READWRITE), 0u) << "a writer got in beside readers";
    std::uint32_t length = 0;
    EXPECT_EQ(WaveGetDataLength(secondReader, &length), 1u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(WaveClose(reader), 1u);
    EXPECT_EQ(WaveClose(secondReader), 1u);
}

TEST(Win32SetFilename, ANameDifferingOnlyInCaseIsTheSameFile) {
    TempDir dir;
    const std::string name = dir.File("Take One.wav");
    WriteFileBytes(name, wavetest::PcmWave(1, 8000, 8, {1, 2, 3, 4}));
    const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
    ASSERT_NE(handle, 0u);

    const std::string upper = dir.File("TAKE ONE.WAV");
    EXPECT_EQ(WaveSetFilename(handle, upper.c_str()), 1u);
    char back[MAX_PATH] = {};
    ASSERT_EQ(WaveGetFilename(handle, back, sizeof back), 1u);
    EXPECT_EQ(std::string(back), name) << "the name changed although nothing was copied";
    EXPECT_EQ(Names(dir), (std::set<std::string>{"Take One.wav"}));
    EXPECT_EQ(WaveOpen(name.c_str(), WAVE_OPEN_READ), 0u) << "the file was not kept open";
    EXPECT_EQ(WaveClose(handle), 1u);
}

TEST(Win32File, ReserveAllocatesTheSpace) {
    TempDir dir;
    const std::string name = dir.File("reserved.wav");
    WriteFileBytes(name, {7, 7, 7});
    auto file = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(file);
    constexpr std::uint64_t kReserved = 4 * 1024 * 1024;
    ASSERT_TRUE(file->Reserve(kReserved));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, kReserved);
    // Space that is only promised (a sparse tail) would let a later write
    // hit a full disk in the middle of moving audio.
    HANDLE handle = CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILE_STANDARD_INFO standard{};
    const BOOL queried = GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard);
    CloseHandle(handle);
    ASSERT_TRUE(queried);
    EXPECT_GE(static_cast<std::uint64_t>(standard.AllocationSize.QuadPart), kReserved) << "space was not allocated";
}

// Creates an empty sparse file, so that a test can touch offsets past 4 GiB
// without writing gigabytes (NTFS would zero-fill a plain file).
void CreateSparseFile(const std::string& name) {
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD unused = 0;
    DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);  // best effort
    CloseHandle(handle);
}

TEST(Win32File, OffsetsPastFourGibUseTheHighPart) {
    TempDir dir;
    const std::string name = dir.File("sparse.bin");
    CreateSparseFile(name);
    auto file = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(file);
    const std::uint64_t beyond = (std::uint64_t{1} << 32) + 10;
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFull(*file, beyond, AsBytes(ByteVector{'f', 'a', 'r', '!'}), done));
    std::uint64_t size = 0;
    ASSERT_TRUE(file->GetSize(size));
    EXPECT_EQ(size, beyond + 4);
    std::byte back[4]{};
    ASSERT_TRUE(ReadFull(*file, beyond, back, done));
    EXPECT_EQ(std::memcmp(back, "far!", 4), 0);
    ASSERT_TRUE(ReadFull(*file, 10, back, done));
    EXPECT_EQ(std::memcmp(back, "\0\0\0\0", 4), 0) << "the offset wrapped to its low 32 bits";
    ASSERT_TRUE(file->Truncate(0));
}

// The build is for the process kind it claims: pointers and size_t are as
// wide as the architecture's, while handles, sizes and offsets at the
// library's boundary stay 32 bits in both.
#ifdef _WIN64
static_assert(sizeof(void*) == 8 && sizeof(std::size_t) == 8);
#else
static_assert(sizeof(void*) == 4 && sizeof(std::size_t) == 4);
#endif
static_assert(sizeof(WAVEHANDLE) == 4 && sizeof(WAVEFORMATEX) == 18);

#ifdef _WIN64
// In a 64-bit process a buffer can be longer than one ReadFile request (a
// 32-bit count) can fill: the transfer is capped at the largest request
// instead of taking the low 32 bits of the buffer's length.
TEST(Win32File, ABufferPastFourGibIsCappedNotWrapped) {
    TempDir dir;
    const std::string name = dir.File("small.bin");
    ByteVector bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    WriteFileBytes(name, bytes);
    auto file = OpenFile(name, Access::Read);
    ASSERT_TRUE(file);

    // Address space only: the pages the read touches are the only ones used.
    const std::size_t length = (std::size_t{1} << 32) + 16;
    void* memory = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) GTEST_SKIP() << "no 4 GiB of address space: " << GetLastError();
    std::uint32_t done = 0;
    const bool read = file->ReadAt(0, std::span(static_cast<std::byte*>(memory), length), done);
    const bool same = std::memcmp(memory, bytes.data(), bytes.size()) == 0;
    VirtualFree(memory, 0, MEM_RELEASE);
    ASSERT_TRUE(read);
    EXPECT_EQ(done, bytes.size()) << "the request was cut to the length's low 32 bits";
    EXPECT_TRUE(same);
}
#endif

TEST(Win32SameFile, IgnoresCaseAndComparesFilesByIdentity) {
    TempDir dir;
    const std::string name = dir.File("a.wav");
    WriteFileBytes(name, {1});
    WriteFileBytes(dir.File("copy.wav"), {1});
    std::string slashes = name;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    // The open file is held without sharing, as the library holds it.
    auto held = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(held);
    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {name, true},
        {upper, true},
        {(dir.Path() / "." / "A.Wav").string(), true},
        {slashes, true},
        {dir.File("copy.wav"), false},
        {dir.File("missing.wav"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Native().SameFile(*held, c.other.c_str()), c.same) << c.other;
}

// A chunk stream over a real file opened through the Win32 file system.
class Win32ChunkStream : public testing::Test {
protected:
    void Open(const ByteVector& bytes, Access access = Access::ReadWrite) {
        WriteFileBytes(name, bytes);
        file = OpenFile(name, access);
        ASSERT_TRUE(file);
        std::uint32_t error = 1;
        stream = Native().OpenChunkStream(*file, error);
        ASSERT_TRUE(stream);
        EXPECT_EQ(error, 0u);
    }
    ByteVector OnDisk() {
        stream.reset();
        file.reset();
        return ReadFileBytes(name);
    }
    std::int64_t Position() { return stream->Seek(0, SeekOrigin::Current); }

    TempDir dir;
    std::string name = dir.File("chunks.wav");
    wave::Owned<File> file;
    wave::Owned<ChunkStream> stream;
};

TEST_F(Win32ChunkStream, WalksStayInsideTheParent) {
    // RIFF/WAVE: fmt, LIST/INFO (INAM), odd data; then a chunk after the
    // RIFF's end, which no walk inside the RIFF may reach.
    Open(wavetest::Concat({wavetest::Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)),
                                           wavetest::List("INFO", {wavetest::Text("INAM", "Name")}),
                                           Chunk("data", {1, 2, 3})}),
                           Chunk("junk", {7, 7}).Bytes()}));
    MMCKINFO riff{};
    riff.fccType = Id("WAVE");
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    EXPECT_EQ(Position(), 12);

    MMCKINFO junk{};
    junk.ckid = Id("junk");
    EXPECT_EQ(stream->Descend(junk, &riff, ChunkSearch::FindChunk), kChunkNotFound);
    EXPECT_EQ(Position(), 12) << "a failed walk moved the position";

    MMCKINFO list{};
    list.fccType = Id("INFO");
    ASSERT_EQ(stream->Descend(list, &riff, ChunkSearch::FindList), kChunkOk);
    MMCKINFO item{};
    ASSERT_EQ(stream->Descend(item, &list, ChunkSearch::Next), kChunkOk);
    EXPECT_EQ(item.ckid, Id("INAM"));
    EXPECT_EQ(item.cksize, 4u);
    char text[4];
    std::uint32_t done = 0;
    ASSERT_TRUE(stream->Read(std::as_writable_bytes(std::span(text)), done));
    EXPECT_EQ(std::string(text, done), "Name");
    ASSERT_EQ(stream->Ascend(item), kChunkOk);
    EXPECT_EQ(stream->Descend(item, &list, ChunkSearch::Next), kChunkNotFound);
    ASSERT_EQ(stream->Ascend(list), kChunkOk);

    MMCKINFO data{};
    ASSERT_EQ(stream->Descend(data, &riff, ChunkSearch::Next), kChunkOk);
    EXPECT_EQ(data.ckid, Id("data"));
    ASSERT_EQ(stream->Ascend(data), kChunkOk);  // past the pad byte
    ASSERT_EQ(stream->Ascend(riff), kChunkOk);
    ASSERT_EQ(stream->Descend(junk, nullptr, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(junk.cksize, 2u);
    EXPECT_EQ(stream->Descend(junk, nullptr, ChunkSearch::Next), kChunkNotFound);
    EXPECT_EQ(stream->Close(), kChunkOk);
}

TEST_F(Win32ChunkStream, SizesNearFourGibEndTheWalk) {
    // 0xFFFFFFFF + 1 wraps to 0 in 32 bits: a walk that rounds that way reads
    // the chunk's data as the next header and finds the fake `data` in it.
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu}) {
        SCOPED_TRACE(size);
        ByteVector fake = Chunk("data", {1, 2, 3, 4}).Bytes();
        Open(wavetest::Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("big ", fake).StatedSize(size)},
                            "WAVE", 0xFFFFFFF0u));
        MMCKINFO riff{};
        ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
        MMCKINFO data{};
        data.ckid = Id("data");
        EXPECT_EQ(stream->Descend(data, &riff, ChunkSearch::FindChunk), kChunkNotFound);
        MMCKINFO next{};
        ASSERT_EQ(stream->Descend(next, &riff, ChunkSearch::Next), kChunkOk);
        EXPECT_EQ(next.ckid, Id("fmt "));
        ASSERT_EQ(stream->Ascend(next), kChunkOk);
        ASSERT_EQ(stream->Descend(next, &riff, ChunkSearch::Next), kChunkOk);
        EXPECT_EQ(next.ckid, Id("big "));
        EXPECT_EQ(next.cksize, size);
        stream.reset();
        file.reset();
    }
}

TEST_F(Win32ChunkStream, CreatedChunksGetTheirSizeAndPadByte) {
    Open({});
    MMCKINFO riff{};
    riff.fccType = Id("WAVE");
    ASSERT_EQ(stream->CreateChunk(riff, ChunkKind::Riff), kChunkOk);
    EXPECT_EQ(riff.ckid, kRiffId);
    EXPECT_EQ(riff.dwDataOffset, 8u);

    // Stated size right and odd: the pad byte is still due.
    MMCKINFO exact{};
    exact.ckid = Id("exac");
    exact.cksize = 3;
    ASSERT_EQ(stream->CreateChunk(exact, ChunkKind::Plain), kChunkOk);
    std::uint32_t done = 0;
    ASSERT_TRUE(stream->Write(AsBytes(ByteVector{1, 2, 3}), done));
    ASSERT_EQ(stream->Ascend(exact), kChunkOk);

    // Stated size wrong: fixed up.
    MMCKINFO fixed{};
    fixed.ckid = Id("fix ");
    ASSERT_EQ(stream->CreateChunk(fixed, ChunkKind::Plain), kChunkOk);
    ASSERT_TRUE(stream->Write(AsBytes(ByteVector{4, 5, 6, 7, 8}), done));
    ASSERT_EQ(stream->Ascend(fixed), kChunkOk);
    EXPECT_EQ(fixed.cksize, 5u);

    // A plain chunk whose id is LIST has no form type; a LIST chunk has one.
    MMCKINFO plainList{};
    plainList.ckid = kListId;
    plainList.fccType = Id("XXXX");
    ASSERT_EQ(stream->CreateChunk(plainList, ChunkKind::Plain), kChunkOk);
    ASSERT_EQ(stream->Ascend(plainList), kChunkOk);
    MMCKINFO info{};
    info.fccType = Id("INFO");
    ASSERT_EQ(stream->CreateChunk(info, ChunkKind::List), kChunkOk);
    ASSERT_EQ(stream->Ascend(info), kChunkOk);
    EXPECT_EQ(info.cksize, 4u);

    // Empty writes change nothing (mmio would cut the file there).
    ASSERT_EQ(stream->Seek(8, SeekOrigin::Set), 8);
    ASSERT_TRUE(stream->Write({}, done));
    EXPECT_EQ(done, 0u);
    ASSERT_EQ(stream->Seek(8 + 50, SeekOrigin::Set), 8 + 50);
    ASSERT_EQ(stream->Ascend(riff), kChunkOk);

    ByteVector expected;
    wavetest::AppendId(expected, "RIFF");
    wavetest::AppendU32(expected, 4 + 12 + 14 + 8 + 12);
    wavetest::AppendId(expected, "WAVE");
    expected = wavetest::Concat({expected, Chunk("exac", {1, 2, 3}).Bytes(), Chunk("fix ", {4, 5, 6, 7, 8}).Bytes(),
                                 Chunk("LIST", {}).Bytes(), wavetest::List("INFO", {}).Bytes()});
    EXPECT_EQ(OnDisk(), expected);
}

TEST_F(Win32ChunkStream, KeepsItsPositionWhenTheFileIsUsedInBetween) {
    Open(wavetest::PcmWave(1, 8000, 8, {1, 2, 3, 4}));
    MMCKINFO riff{};
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    // The handle's file pointer moves elsewhere.
    std::byte buffer[4];
    std::uint32_t done = 0;
    ASSERT_TRUE(file->ReadAt(40, buffer, done));
    ASSERT_TRUE(file->WriteAt(44, AsBytes(ByteVector{9}), done));
    MMCKINFO data{};
    data.ckid = Id("data");
    ASSERT_EQ(stream->Descend(data, &riff, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(data.dwDataOffset, 44u);
    ASSERT_TRUE(file->ReadAt(0, buffer, done));
    ASSERT_TRUE(stream->Read(buffer, done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(std::to_integer<int>(buffer[0]), 9);
}

TEST_F(Win32ChunkStream, ReadOnlyFilesAreWalkedButNotWritten) {
    Open(wavetest::PcmWave(1, 8000, 8, {1, 2}), Access::Read);
    MMCKINFO riff{};
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    std::uint32_t done = 0;
    EXPECT_FALSE(stream->Write(AsBytes(ByteVector{1}), done));
    MMCKINFO chunk{};
    chunk.ckid = Id("DISP");
    EXPECT_NE(stream->CreateChunk(chunk, ChunkKind::Plain), kChunkOk);
    EXPECT_EQ(OnDisk(), wavetest::PcmWave(1, 8000, 8, {1, 2}));
}

// Past 2 GiB mmio's signed 32-bit seek fails; such files take the portable
// stream, which must find chunks beyond that point.
TEST_F(Win32ChunkStream, LargeFilesAreWalkedPastTwoGib) {
    CreateSparseFile(name);
    file = OpenFile(name, Access::ReadWrite);
    ASSERT_TRUE(file);
    const std::uint32_t dataSize = 0xB0000000u;
    ByteVector head = wavetest::Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8))});
    const std::uint64_t dataHeader = head.size();
    const std::uint64_t dispHeader = dataHeader + 8 + dataSize;
    ByteVector dataChunk;
    wavetest::AppendId(dataChunk, "data");
    wavetest::AppendU32(dataChunk, dataSize);
    const ByteVector disp = Chunk("DISP", {'f', 'a', 'r'}).Bytes();
    const std::uint32_t riffSize = static_cast<std::uint32_t>(dispHeader + disp.size() - 8);
    head[4] = static_cast<std::uint8_t>(riffSize);
    head[5] = static_cast<std::uint8_t>(riffSize >> 8);
    head[6] = static_cast<std::uint8_t>(riffSize >> 16);
    head[7] = static_cast<std::uint8_t>(riffSize >> 24);
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFull(*file, 0, AsBytes(head), done));
    ASSERT_TRUE(WriteFull(*file, dataHeader, AsBytes(dataChunk), done));
    ASSERT_TRUE(WriteFull(*file, dispHeader, AsBytes(disp), done));

    std::uint32_t error = 1;
    stream = Native().OpenChunkStream(*file, error);
    ASSERT_TRUE(stream);
    MMCKINFO riff{};
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    MMCKINFO chunk{};
    chunk.ckid = Id("DISP");
    ASSERT_EQ(stream->Descend(chunk, &riff, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(chunk.dwDataOffset, dispHeader + 8);
    char text[3];
    ASSERT_TRUE(stream->Read(std::as_writable_bytes(std::span(text)), done));
    EXPECT_EQ(std::string(text, done), "far");
    stream.reset();
    ASSERT_TRUE(file->Truncate(0));
}

}  // namespace
