// The chunk walker: the four searches, the walk limits, created chunks and
// their fix-up, positioned I/O. The contract runs over both kinds of bytes a
// stream walks: a File in memory through its own calls, and a real file
// through the transport the native file system offers (winmm's mmio stream
// on Windows). How read errors, short files and the read window behave is
// checked on the in-memory file, which can fail and count its calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NativeFiles.h"
#include "RiffBuilder.h"
#include "TempDir.h"
#include "TestAllocator.h"
#include "Wave/Platform/ChunkWalker.h"
#include "Wave/Platform/Platform.h"

namespace {

using namespace wave::platform;
using wavetest::ByteVector;
using wavetest::Chunk;

// A File in memory that counts its calls and can fail reads from an offset on.
class MemoryFile final : public File {
public:
    explicit MemoryFile(ByteVector bytes = {}) : bytes(std::move(bytes)) {}

    // Clears done first, so a failed read reports no bytes. A read that starts at or past the end
    // succeeds with done 0, and one that crosses the end succeeds with the bytes that are there;
    // just an injected failure returns false.
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        ++reads;
        done = 0;
        // The range asked for decides, not the bytes present: with failReadsFrom at 20004, a
        // 16-byte read at 19990 fails because it would end at 20006.
        if (offset + buffer.size() > failReadsFrom) {
            lastError = 5;
            return false;
        }
        if (offset >= bytes.size()) return true;
        const std::size_t count = std::min<std::size_t>(buffer.size(), bytes.size() - offset);
        std::memcpy(buffer.data(), bytes.data() + offset, count);
        done = static_cast<std::uint32_t>(count);
        return true;
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        ++writes;
        done = 0;
        // An injected failure leaves the bytes untouched, yet the attempt is still counted in
        // writes.
        if (failWrites) {
            lastError = 28;
            return false;
        }
        // A write past the end first grows the file with zeros, as a real file does: one byte
        // written at 6 into a 2-byte file leaves offsets 2 to 5 zero.
        if (offset + data.size() > bytes.size()) bytes.resize(offset + data.size(), 0);
        std::memcpy(bytes.data() + offset, data.data(), data.size());
        done = static_cast<std::uint32_t>(data.size());
        return true;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        // Counted so that a test can tell whether the walker asks for the size once or at each
        // step.
        ++sizeQueries;
        size = bytes.size();
        return true;
    }
    bool Truncate(std::uint64_t size) noexcept override {
        bytes.resize(size);
        return true;
    }
    bool Reserve(std::uint64_t) noexcept override { return true; }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return lastError; }

    ByteVector bytes;
    // At the largest value no read ends past the limit, so reads succeed until a test lowers it.
    std::uint64_t failReadsFrom = std::numeric_limits<std::uint64_t>::max();
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
    int sizeQueries = 0;
    std::uint32_t lastError = 0;
};

FOURCC Id(const char* text) { return StringToFourcc(text); }

std::string IdText(FOURCC id) {
    std::string text(4, ' ');
    // The first character sits in the low byte, so shifts of 0, 8, 16 and 24 bits give the
    // characters in the order they have in the file.
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((id >> (8 * i)) & 0xFF);
    return text;
}

// Opens a stream over the file's own calls and checks that it worked. The stream keeps using the
// file, so the file must outlive it.
wave::Owned<ChunkStream> Open(File& file) {
    // Starts at 1 so that the comparison with kChunkOk shows that the call stored a result.
    std::uint32_t error = 1;
    wave::Owned<ChunkStream> stream = OpenFileChunkStream(file, error);
    EXPECT_TRUE(stream);
    EXPECT_EQ(error, kChunkOk);
    return stream;
}

// A move of zero bytes from the current position returns that position and changes nothing.
std::int64_t Position(ChunkStream& stream) { return stream.Seek(0, SeekOrigin::Current); }

// The in-memory file as a program's own transport may offer it: no size up
// front (a walk ends at a short read), not stable (so no read window, as over
// winmm's stream that shares the file's handle), positions up to 2 GiB.
class UnsizedTransport final : public ByteTransport {
public:
    explicit UnsizedTransport(File& file) : file_(file) {}
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        return file_.ReadAt(offset, buffer, done);
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        return file_.WriteAt(offset, data, done);
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        // An unknown size is reported as a success with a special value, not as an error, so the
        // stream must still open.
        size = kUnknownSize;
        return true;
    }
    std::uint64_t MaxPosition() const noexcept override { return 0x7FFFFFFF; }
    bool Stable() const noexcept override { return false; }

private:
    // Not owned: the file has to outlive this transport, and the transport the stream opened over
    // it.
    File& file_;
};

// What the contract tests walk: an in-memory file through its own calls or
// through a transport of unknown size, a real file through what the native
// file system offers.
enum class Walked { InMemory, InMemoryUnsized, OnDisk };

class ChunkStreamContract : public testing::TestWithParam<Walked> {
protected:
    // A stream over a new file holding `bytes` (the previous one is closed).
    ChunkStream& Open(const ByteVector& bytes) {
        // The stream goes first because it works through the file or transport released after it.
        // The disk file is closed before its path is written again below, since a read-write open
        // holds it exclusively.
        stream_.reset();
        disk_.reset();
        transport_.reset();
        if (GetParam() == Walked::InMemory) {
            memory_ = std::make_unique<MemoryFile>(bytes);
            // The leading :: picks the free helper, which this member function of the same name
            // hides.
            stream_ = ::Open(*memory_);
        } else if (GetParam() == Walked::InMemoryUnsized) {
            memory_ = std::make_unique<MemoryFile>(bytes);
            // Kept in a member because the stream goes on calling it after this function returns.
            transport_ = std::make_unique<UnsizedTransport>(*memory_);
            std::uint32_t error = 1;
            stream_ = OpenChunkWalker(*transport_, error);
            EXPECT_EQ(error, kChunkOk);
        } else {
            // Null from here on tells Contents and memory() that the bytes are on disk.
            memory_.reset();
            wavetest::WriteFileBytes(path_, bytes);
            disk_ = wavetest::OpenFile(path_, Access::ReadWrite);
            EXPECT_TRUE(disk_);
            if (disk_) stream_ = ::Open(*disk_);
        }
        if (!stream_) ADD_FAILURE() << "no stream";
        return *stream_;
    }

    // The file's bytes now; closes the stream over it.
    ByteVector Contents() {
        // A failed Close fails the test here, before the bytes are compared. The stream is then
        // released, so a test that wants to go on must call Open again.
        if (stream_) {
            EXPECT_EQ(stream_->Close(), kChunkOk);
        }
        stream_.reset();
        // Returns a copy, so the result stays valid when the next Open replaces the in-memory
        // file.
        if (memory_) return memory_->bytes;
        disk_.reset();
        return wavetest::ReadFileBytes(path_);
    }

    // The in-memory file's calls, when that is what the stream walks.
    MemoryFile* memory() { return memory_.get(); }

private:
    // Members are destroyed in reverse order: the stream, then the disk file, the transport and
    // the in-memory file, and the folder last. The stream thus goes before what it walks, and the
    // file is closed before its folder goes. The folder also has to come before path_, whose
    // initializer uses it.
    wavetest::TempDir dir_;
    std::string path_ = dir_.File("chunks.bin");
    std::unique_ptr<MemoryFile> memory_;
    std::unique_ptr<UnsizedTransport> transport_;
    wave::Owned<File> disk_;
    wave::Owned<ChunkStream> stream_;
};

INSTANTIATE_TEST_SUITE_P(, ChunkStreamContract,
                         testing::Values(Walked::InMemory, Walked::InMemoryUnsized, Walked::OnDisk),
                         [](const testing::TestParamInfo<Walked>& info) {
                             // The names become part of the test names, where GoogleTest accepts
                             // just letters, digits and underscores. OnDisk leaves the switch for
                             // the return at the end, so the function returns a name on each path.
                             switch (info.param) {
                                 case Walked::InMemory: return std::string("InMemory");
                                 case Walked::InMemoryUnsized: return std::string("InMemoryUnsized");
                                 case Walked::OnDisk: break;
                             }
                             return std::string("OnDisk");
                         });

// junk(3, padded) | RIFF/WAVE { fmt , LIST/INFO { ICMT(5), INAM(2) }, data(4) } | DISP(6)
//   0               12   20/24   24    48         60   74             84        96
ByteVector SampleFile() {
    // The offsets in the tests follow from this layout. junk takes 8 + 3 + 1 pad byte = 12. The
    // RIFF header is at 12, its data at 20 begins with the form type, and its first chunk is at
    // 24. The LIST at 48 has its data at 56 and its first item at 60. DISP is at 96 with its data
    // at 104, and the file ends at 110.
    return wavetest::Concat({
        Chunk("junk", {1, 2, 3}).Bytes(),
        wavetest::Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)),
                        wavetest::List("INFO", {wavetest::Text("ICMT", "hello"), wavetest::Text("INAM", "ab")}),
                        Chunk("data", {9, 9, 9, 9})}),
        Chunk("DISP", {1, 0, 0, 0, 'x', 'y'}).Bytes(),
    });
}

// One row of the search table. When the result is not kChunkOk the last three fields are not
// compared, so those rows hold null and zeros.
struct SearchCase {
    const char* name;
    ChunkSearch search;
    const char* wanted;    // ckid for FindChunk, fccType for FindRiff/FindList ("" = 0)
    bool insideRiff;       // search from the RIFF's data with the RIFF as parent
    std::uint32_t result;
    const char* foundId;
    // For RIFF and LIST the data starts at the form type, so the position after the descent is 4
    // higher: 20 and 24 for the RIFF here. For a plain chunk the two are equal.
    std::uint32_t foundOffset;  // dwDataOffset
    std::int64_t position;      // after the descent
};

// Each row gets a newly opened file, because a descent moves the position and a search begins
// there. Rows with a parent first descend into the RIFF, which leaves the position at 24, and then
// pass that record as the parent that bounds the search. Rows without one start at 0.
TEST_P(ChunkStreamContract, FindsWhatEachSearchAsksFor) {
    // The DISP rows show what a parent changes: without one the search steps over the whole RIFF
    // to the chunk at 96, with one it stops at the RIFF's end, which is also 96. The first list
    // row shows that stepping over a RIFF does not look inside it.
    const SearchCase cases[] = {
        {"next at top", ChunkSearch::Next, "", false, kChunkOk, "junk", 8, 8},
        {"riff of any form", ChunkSearch::FindRiff, "", false, kChunkOk, "RIFF", 20, 24},
        {"riff of form WAVE", ChunkSearch::FindRiff, "WAVE", false, kChunkOk, "RIFF", 20, 24},
        {"riff of another form", ChunkSearch::FindRiff, "AVI ", false, kChunkNotFound, nullptr, 0, 0},
        {"list without parent is not inside a RIFF walk", ChunkSearch::FindList, "", false, kChunkNotFound,
         nullptr, 0, 0},
        {"chunk beyond the RIFF without parent", ChunkSearch::FindChunk, "DISP", false, kChunkOk, "DISP", 104,
         104},
        {"chunk inside with parent", ChunkSearch::FindChunk, "data", true, kChunkOk, "data", 92, 92},
        {"chunk beyond the RIFF with parent", ChunkSearch::FindChunk, "DISP", true, kChunkNotFound, nullptr, 0,
         0},
        {"list of any type with parent", ChunkSearch::FindList, "", true, kChunkOk, "LIST", 56, 60},
        {"list of type INFO with parent", ChunkSearch::FindList, "INFO", true, kChunkOk, "LIST", 56, 60},
        {"list of another type", ChunkSearch::FindList, "adtl", true, kChunkNotFound, nullptr, 0, 0},
        {"next inside the RIFF", ChunkSearch::Next, "", true, kChunkOk, "fmt ", 32, 32},
        {"riff inside a RIFF", ChunkSearch::FindRiff, "", true, kChunkNotFound, nullptr, 0, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkStream* stream = &Open(SampleFile());
        MMCKINFO riff;
        riff.fccType = Id("WAVE");
        const MMCKINFO* parent = nullptr;
        if (c.insideRiff) {
            ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
            parent = &riff;
        }
        MMCKINFO ck;
        // FindChunk matches on ckid, the RIFF and LIST searches on the form type, where 0 accepts
        // any. The field that a search matches on has to be set before the call.
        if (c.search == ChunkSearch::FindChunk) ck.ckid = Id(c.wanted);
        if (c.search == ChunkSearch::FindRiff || c.search == ChunkSearch::FindList)
            ck.fccType = *c.wanted ? Id(c.wanted) : 0;
        ASSERT_EQ(stream->Descend(ck, parent, c.search), c.result);
        // A search that found nothing has no record to compare.
        if (c.result != kChunkOk) continue;
        EXPECT_EQ(IdText(ck.ckid), c.foundId);
        EXPECT_EQ(ck.dwDataOffset, c.foundOffset);
        EXPECT_EQ(Position(*stream), c.position);
        // A found chunk is not marked dirty. CreateChunk sets that mark, and Ascend goes by it
        // when it decides whether a size needs fixing.
        EXPECT_EQ(ck.dwFlags, 0u);
    }
}

TEST_P(ChunkStreamContract, WalksSubChunksAndAscendsPastPadBytes) {
    ChunkStream* stream = &Open(SampleFile());
    MMCKINFO riff, list;
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    EXPECT_EQ(riff.fccType, Id("WAVE"));
    // The form type, then fmt with 8 + 16, the LIST with 8 + 28 and data with 8 + 4 give 76, so
    // the RIFF ends at 20 + 76 = 96.
    EXPECT_EQ(riff.cksize, 4u + 24 + 36 + 12);
    ASSERT_EQ(stream->Descend(list, &riff, ChunkSearch::FindList), kChunkOk);
    EXPECT_EQ(list.fccType, Id("INFO"));

    std::vector<std::pair<std::string, std::string>> seen;
    MMCKINFO sub;
    // The loop has to end at the LIST's end, 84, although the data chunk follows right there: the
    // parent's size bounds the walk, not the file.
    while (stream->Descend(sub, &list, ChunkSearch::Next) == kChunkOk) {
        EXPECT_EQ(sub.fccType, 0u);
        std::string text(sub.cksize, '\0');
        std::uint32_t done = 0;
        ASSERT_TRUE(stream->Read(std::as_writable_bytes(std::span(text)), done));
        EXPECT_EQ(done, sub.cksize);
        seen.emplace_back(IdText(sub.ckid), text);
        // The next descent reads a header at the current position, so each chunk must be left
        // first. For ICMT the data at 68 plus 5 bytes ends at 73, and the pad byte makes it 74,
        // where INAM starts.
        ASSERT_EQ(stream->Ascend(sub), kChunkOk);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"ICMT", "hello"}, {"INAM", "ab"}}));
    // ICMT's odd size was followed by its pad byte, not taken as INAM's id.
    ASSERT_EQ(stream->Ascend(list), kChunkOk);
    EXPECT_EQ(Position(*stream), 84);
    MMCKINFO data;
    ASSERT_EQ(stream->Descend(data, &riff, ChunkSearch::Next), kChunkOk);
    EXPECT_EQ(IdText(data.ckid), "data");
    // The position is still inside the data chunk at 92. An ascent goes by the record it is given,
    // so leaving the RIFF needs no ascent from data first.
    ASSERT_EQ(stream->Ascend(riff), kChunkOk);
    EXPECT_EQ(Position(*stream), 96);
    // The odd junk chunk at the start is stepped over with its pad byte too.
    stream->Seek(0, SeekOrigin::Set);
    MMCKINFO found;
    ASSERT_EQ(stream->Descend(found, nullptr, ChunkSearch::Next), kChunkOk);
    ASSERT_EQ(stream->Ascend(found), kChunkOk);
    // Data at 8 plus 3 bytes ends at 11, rounded up to 12, where the RIFF header is.
    EXPECT_EQ(Position(*stream), 12);
}

TEST_P(ChunkStreamContract, SizesNearFourGibEndTheWalk) {
    // The data of "big " starts at 16. Added in 32 bits, 0xFFFFFFF8 leads to 8, the chunk's own
    // header; 0xFFFFFFF7 leads to 7, which the pad byte makes 8; and 0xFFFFFFF0 leads to 0, the
    // start of the file. The end must be computed in a wider type.
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF8u, 0xFFFFFFF7u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(size);
        // A 32-bit walk would wrap back to this chunk (or before it) forever.
        ChunkStream* stream = &Open(wavetest::Concat(
            {Chunk("aaaa", {}).Bytes(), Chunk("big ", {0, 0, 0, 0}).StatedSize(size).Bytes(),
             Chunk("aaaa", {}).Bytes()}));
        MMCKINFO ck;
        // An id that is not in the file, so the search has to step over the oversized chunk
        // instead of stopping at a match.
        ck.ckid = Id("none");
        EXPECT_EQ(stream->Descend(ck, nullptr, ChunkSearch::FindChunk), kChunkNotFound);

        // The same inside a parent whose own size claims nearly 4 GiB.
        ChunkStream* inner = &Open(wavetest::Riff({Chunk("big ", {0, 0}).StatedSize(size), Chunk("data", {})},
                                                  "WAVE", 0xFFFFFFFFu));
        MMCKINFO riff;
        ASSERT_EQ(inner->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
        MMCKINFO data;
        data.ckid = Id("data");
        // The file does hold a data chunk, but the stated size of "big " reaches far past it. The
        // walk goes by the stated size and ends there; it does not look for a header inside.
        EXPECT_EQ(inner->Descend(data, &riff, ChunkSearch::FindChunk), kChunkNotFound);
    }
}

TEST_P(ChunkStreamContract, ShortFilesAndFormlessListsAreNotFound) {
    struct Case {
        const char* name;
        ByteVector bytes;
        ChunkSearch search;
        std::uint32_t result;
    };
    // A chunk header needs 8 bytes, so 7 are no chunk. A form type needs 4 bytes both in the
    // stated size and in the file: the RIFF of size 2 lacks the first, the cut-off one states 4
    // but has just 2 left.
    const Case cases[] = {
        {"empty file", {}, ChunkSearch::Next, kChunkNotFound},
        {"header cut after 7 bytes", {'R', 'I', 'F', 'F', 4, 0, 0}, ChunkSearch::Next, kChunkNotFound},
        {"RIFF of size 2 is no form", Chunk("RIFF", {'W', 'A'}).Bytes(), ChunkSearch::FindRiff, kChunkNotFound},
        {"RIFF whose form type is cut off", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}, ChunkSearch::FindRiff,
         kChunkNotFound},
        {"LIST of size 0 is no list", Chunk("LIST", {}).Bytes(), ChunkSearch::FindList, kChunkNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MMCKINFO ck;
        EXPECT_EQ(Open(c.bytes).Descend(ck, nullptr, c.search), c.result);
    }

    // Such a chunk is still an ordinary chunk, without a form type.
    ChunkStream* stream = &Open(wavetest::Concat({Chunk("LIST", {'a', 'b'}).Bytes(), Chunk("LIST", {}).Bytes()}));
    MMCKINFO ck;
    // A leftover value, so the zero below shows that the descent stored a form type of its own.
    ck.fccType = 0x12345678;
    ASSERT_EQ(stream->Descend(ck, nullptr, ChunkSearch::Next), kChunkOk);
    EXPECT_EQ(ck.fccType, 0u);
    EXPECT_EQ(ck.cksize, 2u);
    // With 2 bytes there is no form type to step over, so the position stays at the start of the
    // data instead of 12.
    EXPECT_EQ(Position(*stream), 8);
    ASSERT_EQ(stream->Ascend(ck), kChunkOk);
    // The same record is used again with a new wanted id. The ascent left the position at 8 + 2 =
    // 10, the header of the second LIST, whose data is at 18. A search by id finds it although a
    // search for lists would not.
    ck.ckid = kListId;
    ASSERT_EQ(stream->Descend(ck, nullptr, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(ck.dwDataOffset, 18u);
    EXPECT_EQ(Position(*stream), 18);
}

TEST(ChunkStreamDescend, ReadErrorsAreNotMistakenForTheEnd) {
    // Long enough that a later step of the walk reads the file again.
    const ByteVector bytes = wavetest::Concat(
        {Chunk("big ", ByteVector(20000, 1)).Bytes(), Chunk("tail", {}).Bytes()});
    // With 0 the very first read fails. With 20004 the failure comes at the latest when the walk
    // steps past "big ": the header of "tail" runs from 20008 to 20016, beyond the limit.
    for (std::uint64_t failFrom : {std::uint64_t{0}, std::uint64_t{20004}}) {
        SCOPED_TRACE(failFrom);
        MemoryFile file(bytes);
        // Set before the stream is opened, and Open still expects success: opening must not depend
        // on being able to read.
        file.failReadsFrom = failFrom;
        auto stream = Open(file);
        MMCKINFO ck;
        ck.ckid = Id("none");
        EXPECT_EQ(stream->Descend(ck, nullptr, ChunkSearch::FindChunk), kChunkCannotRead);
    }
}

TEST(ChunkStreamDescend, TenThousandSubChunksTakeFewFileReads) {
    ByteVector body;
    wavetest::AppendId(body, "INFO");
    // Both kinds of item take 12 bytes: 8 + 4 for "even", and 8 + 3 + a pad byte for "odd". The
    // pad rule is thus used at every second step.
    for (int i = 0; i < 10000; ++i) {
        ByteVector item = wavetest::Text("ICMT", i % 2 ? "odd" : "even").Bytes();
        body.insert(body.end(), item.begin(), item.end());
    }
    MemoryFile file(wavetest::Riff({Chunk("LIST", body)}));
    auto stream = Open(file);
    MMCKINFO riff, list, sub;
    ASSERT_EQ(stream->Descend(riff, nullptr, ChunkSearch::FindRiff), kChunkOk);
    ASSERT_EQ(stream->Descend(list, &riff, ChunkSearch::FindList), kChunkOk);
    int count = 0;
    while (stream->Descend(sub, &list, ChunkSearch::Next) == kChunkOk) {
        // Large enough for the longer text, "even"; the read below is limited to the chunk's own
        // size.
        char text[4] = {};
        std::uint32_t done = 0;
        ASSERT_TRUE(stream->Read(std::as_writable_bytes(std::span(text, sub.cksize)), done));
        ASSERT_EQ(std::string(text, done), count % 2 ? "odd" : "even");
        stream->Ascend(sub);
        ++count;
    }
    EXPECT_EQ(count, 10000);
    // About 120 KB of chunks: a read per step would be 20,000 reads.
    EXPECT_LT(file.reads, 100);
    // One query in all: the size is not asked for again at each descent.
    EXPECT_EQ(file.sizeQueries, 1);
}

TEST(ChunkStreamDescend, WorksUnbufferedWhenTheWindowCannotBeAllocated) {
    wavetest::TestAllocator allocator;
    // The limit refuses large blocks and lets small ones through, so the stream itself can still
    // be made while its read window cannot.
    allocator.RefuseIf([](std::size_t size) { return size > 1024; });
    allocator.Install();
    MemoryFile file(SampleFile());
    std::uint32_t error = 1;
    auto stream = OpenFileChunkStream(file, error);
    // The refusal covers just the opening; the rest of the test runs with the usual allocator.
    allocator.Uninstall();
    ASSERT_TRUE(stream);
    MMCKINFO ck;
    ck.ckid = Id("DISP");
    ASSERT_EQ(stream->Descend(ck, nullptr, ChunkSearch::FindChunk), kChunkOk);
    std::byte data[6];
    std::uint32_t done = 0;
    ASSERT_TRUE(stream->Read(data, done));
    EXPECT_EQ(done, 6u);
    // DISP's data is four bytes of number followed by the text, so index 4 is the 'x'.
    EXPECT_EQ(data[4], std::byte{'x'});
}

// Writes the characters at the current position, without a terminator. A failed ASSERT returns
// just from this helper: the calling test is marked as failed but goes on.
void WriteText(ChunkStream& stream, const std::string& text) {
    std::uint32_t done = 0;
    ASSERT_TRUE(stream.Write(std::as_bytes(std::span(text)), done));
    ASSERT_EQ(done, text.size());
}

TEST_P(ChunkStreamContract, AscendFixesSizesAndPadsOddChunks) {
    // Old content under the new chunks, so a pad byte that is not written shows.
    ChunkStream* stream = &Open(ByteVector(64, 0xEE));
    MMCKINFO riff;
    riff.fccType = Id("WAVE");
    riff.cksize = 1000;  // a preset that the ascent must correct
    ASSERT_EQ(stream->CreateChunk(riff, ChunkKind::Riff), kChunkOk);
    EXPECT_EQ(riff.ckid, kRiffId);
    EXPECT_EQ(riff.dwDataOffset, 8u);
    // The mark tells Ascend that this chunk was created here and that its size field may have to
    // be corrected.
    EXPECT_EQ(riff.dwFlags, kChunkDirty);
    // The 8-byte header plus the 4-byte form type, which CreateChunk writes for a RIFF or LIST.
    EXPECT_EQ(Position(*stream), 12);

    MMCKINFO exact;
    exact.ckid = Id("abcd");
    exact.cksize = 4;
    exact.fccType = Id("XXXX");  // ignored: a plain chunk has no form type
    ASSERT_EQ(stream->CreateChunk(exact, ChunkKind::Plain), kChunkOk);
    EXPECT_EQ(Position(*stream), 20);
    WriteText(*stream, "1234");
    // Counted after the data is written, so the comparison below covers the ascent alone.
    const int writesBefore = memory() ? memory()->writes : 0;
    ASSERT_EQ(stream->Ascend(exact), kChunkOk);
    if (memory()) {
        EXPECT_EQ(memory()->writes, writesBefore);  // right size, even: nothing to write
    }

    MMCKINFO list;
    list.fccType = Id("INFO");
    // The preset covers just the form type. The ascent has to raise it to what was written by
    // then.
    list.cksize = 4;
    ASSERT_EQ(stream->CreateChunk(list, ChunkKind::List), kChunkOk);
    MMCKINFO odd;
    odd.ckid = Id("ICMT");
    ASSERT_EQ(stream->CreateChunk(odd, ChunkKind::Plain), kChunkOk);
    // The data runs from 44 to 47, so the ascent takes 47 - 44 = 3 as the size, writes it to the
    // header and puts a pad byte at 47 over the old 0xEE.
    WriteText(*stream, "xyz");
    ASSERT_EQ(stream->Ascend(odd), kChunkOk);
    EXPECT_EQ(odd.cksize, 3u);
    ASSERT_EQ(stream->Ascend(list), kChunkOk);
    // The list's data starts at 32 and the position is 48, which gives 16: the form type plus 8 +
    // 3 + 1 for the item.
    EXPECT_EQ(list.cksize, 4u + 12);

    MMCKINFO skipped;
    skipped.ckid = Id("data");
    // The stated size is already right, so the ascent from 61 has nothing to correct and just the
    // pad byte at 61 to write.
    skipped.cksize = 5;
    ASSERT_EQ(stream->CreateChunk(skipped, ChunkKind::Plain), kChunkOk);
    EXPECT_EQ(stream->Seek(5, SeekOrigin::Current), 61);  // data left as it is
    ASSERT_EQ(stream->Ascend(skipped), kChunkOk);
    ASSERT_EQ(stream->Ascend(riff), kChunkOk);
    // The RIFF's size becomes 62 - 8 = 54 in place of the preset 1000. The pad byte of the last
    // chunk counts in it.
    EXPECT_EQ(Position(*stream), 62);

    ByteVector expected = wavetest::Riff(
        {Chunk("abcd", {'1', '2', '3', '4'}), wavetest::List("INFO", {wavetest::Text("ICMT", "xyz")}),
         Chunk("data", {0xEE, 0xEE, 0xEE, 0xEE, 0xEE})});
    // The two bytes behind the RIFF keep their old value: the ascents write nothing past the last
    // pad byte.
    expected.resize(64, 0xEE);
    EXPECT_EQ(Contents(), expected);
}

// A created chunk's size field sits just before its data; a record whose data
// starts too early for one is refused, not written at a wrapped offset.
TEST_P(ChunkStreamContract, AscendRefusesACreatedChunkWithNoRoomForItsSize) {
    ChunkStream* stream = &Open(ByteVector(16, 0xEE));
    MMCKINFO ck;
    ck.ckid = Id("abcd");
    // The size field would start at 2 - 4, before the file. In unsigned arithmetic that is a huge
    // offset, not a negative one.
    ck.dwDataOffset = 2;
    // Set by hand, as CreateChunk would, because without the mark Ascend would have no size to
    // fix.
    ck.dwFlags = kChunkDirty;
    ASSERT_EQ(stream->Seek(8, SeekOrigin::Set), 8);
    EXPECT_EQ(stream->Ascend(ck), kChunkCannotSeek);
    // The refusal has to come before any write, so the file is unchanged.
    EXPECT_EQ(Contents(), ByteVector(16, 0xEE));
}

TEST_P(ChunkStreamContract, ChunksWrittenPastTheOldEndAreFoundAgain) {
    ChunkStream* stream = &Open({});
    MMCKINFO riff;
    riff.fccType = Id("WAVE");
    ASSERT_EQ(stream->CreateChunk(riff, ChunkKind::Riff), kChunkOk);
    MMCKINFO data;
    data.ckid = Id("data");
    ASSERT_EQ(stream->CreateChunk(data, ChunkKind::Plain), kChunkOk);
    WriteText(*stream, "abc");
    ASSERT_EQ(stream->Ascend(data), kChunkOk);
    ASSERT_EQ(stream->Ascend(riff), kChunkOk);

    // The stream was opened over an empty file, so the searches below succeed just when the walk's
    // end has moved along with the writes.
    ASSERT_EQ(stream->Seek(0, SeekOrigin::Set), 0);
    MMCKINFO found;
    ASSERT_EQ(stream->Descend(found, nullptr, ChunkSearch::FindRiff), kChunkOk);
    // The record still holds the RIFF. Without a parent, FindChunk starts at the current position,
    // 12, which is inside the RIFF, and finds data there.
    found.ckid = Id("data");
    ASSERT_EQ(stream->Descend(found, nullptr, ChunkSearch::FindChunk), kChunkOk);
    EXPECT_EQ(found.cksize, 3u);
    const ByteVector bytes = Contents();
    // 12 bytes of RIFF header and form type, 8 of data header, 3 of text and 1 pad byte make 24.
    // The RIFF states 24 - 8 = 16 at offset 4.
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(wavetest::ReadU32(bytes, 4), 16u);
}

TEST(ChunkStreamCreate, FailedHeaderWriteLeavesThePosition) {
    MemoryFile file(ByteVector(12, 0));
    auto stream = Open(file);
    stream->Seek(12, SeekOrigin::Set);
    // Set after the opening, so the header write is the first to fail.
    file.failWrites = true;
    MMCKINFO ck;
    ck.ckid = Id("fmt ");
    EXPECT_EQ(stream->CreateChunk(ck, ChunkKind::Plain), kChunkCannotWrite);
    // The position stays where the chunk would have begun, so no part of a header is stepped over.
    EXPECT_EQ(Position(*stream), 12);
}

TEST_P(ChunkStreamContract, ReadsSeeTheStreamsOwnWrites) {
    ChunkStream* stream = &Open(wavetest::PatternBytes(100));
    std::byte before[10];
    std::uint32_t done = 0;
    ASSERT_TRUE(stream->Read(before, done));  // the window now holds these bytes
    stream->Seek(4, SeekOrigin::Set);
    // Offsets 4 and 5 lie in the range just read. A write must update or drop what the window
    // holds, or the second read would return the old bytes. The bytes on either side, 3 and 6,
    // must stay the same.
    WriteText(*stream, "ZZ");
    stream->Seek(0, SeekOrigin::Set);
    std::byte after[10];
    ASSERT_TRUE(stream->Read(after, done));
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4], std::byte{'Z'});
    EXPECT_EQ(after[5], std::byte{'Z'});
    EXPECT_EQ(after[6], before[6]);
}

TEST_P(ChunkStreamContract, SeekingPastTheEndThenWritingExtendsTheFile) {
    ChunkStream* stream = &Open(ByteVector{1, 2});
    // A position past the end is allowed and does not change the file; the write further down
    // does.
    EXPECT_EQ(stream->Seek(6, SeekOrigin::Set), 6);
    std::byte nothing[4];
    // Starts at 9 so that the zero below shows that Read stored it. Reading past the end is a
    // success with no bytes.
    std::uint32_t done = 9;
    ASSERT_TRUE(stream->Read(nothing, done));
    EXPECT_EQ(done, 0u);
    WriteText(*stream, "x");
    // The write moved the position from 6 to 7, so 8 back would be before the start. Such a seek
    // returns -1 and leaves the position at 7; going back exactly 7 is allowed.
    EXPECT_EQ(stream->Seek(-8, SeekOrigin::Current), -1);
    EXPECT_EQ(Position(*stream), 7);
    EXPECT_EQ(stream->Seek(-7, SeekOrigin::Current), 0);
    EXPECT_EQ(Contents(), (ByteVector{1, 2, 0, 0, 0, 0, 'x'}));
}

}  // namespace
