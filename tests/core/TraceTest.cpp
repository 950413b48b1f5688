// The traced build says what the parser found, word for word, on standard
// error; error messages carry the source file and line in front.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CoreSupport.h"
#include "TempDir.h"

namespace {

using coretest::ByteVector;
using wavetest::Chunk;
using wavetest::List;
using wavetest::Riff;
using wavetest::Text;

// The line ends are dropped. A final newline adds no empty entry, and empty text gives an empty
// list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The index of the line that is the message (an error message may have
// "file(line): " in front), or -1.
int Find(const std::vector<std::string>& lines, const std::string& message) {
    // Returns the first match, so a message that occurs twice is reported at its earlier place.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == message) return static_cast<int>(i);
        const std::string located = "): " + message;
        // The length test has to come first: the sizes are unsigned, and the subtraction would
        // wrap for a line shorter than the message. Looking for "): " as well means the message
        // must follow a location directly; a line that merely ends with the same words doesn't
        // count.
        if (line.size() > located.size() && line.compare(line.size() - located.size(), located.size(), located) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

struct TraceCase {
    const char* name;
    ByteVector file;
    bool opens;
    // Other lines may stand between these; only their presence and relative order are checked.
    std::vector<std::string> messages;  // in this order
};

TEST(Trace, ParserMessagesWordForWord) {
    const ByteVector ima = coretest::CompressedFormat(0x0011, 256, 505);
    // The first case's RIFF size adds up as 4 for the form, 24 for `fmt `, 1008 for data, 38 for
    // LIST and 14 for DISP, 1088 in total. Changing a chunk there changes that message too.
    const std::vector<TraceCase> cases = {
        {"PCM with items and a display chunk",
         Riff({Chunk("fmt ", wavetest::PcmFmtBody(2, 44100, 16)), Chunk("data", wavetest::PatternBytes(1000)),
               List("INFO", {Text("INAM", "Hello"), Text("ICMT", "odd")}), Chunk("DISP", {1, 0, 0, 0, 'h', 'i'})}),
         true,
         {"RIFF Data Size...: 1088 bytes", "Format Tag.......: 0x0001", "Sample Rate......: 44100",
          "Bits.............: 16", "Channels.........: 2", "Block Align......: 4", "AveBytes/Second..: 176400",
          "Extra Data.......: 0", "SamplesPerBlock..: 1", "Audio Data Size..: 1000",
          "Found Info Chunk Id:'INAM' - Size: 5 - Data: 'Hello'", "Found Info Chunk Id:'ICMT' - Size: 3 - Data: 'odd'",
          "Found DISP Chunk - Size: 6 - Type: CF_TEXT"}},
        {"IMA with fact",
         coretest::CompressedWave(ima, 1000, wavetest::PatternBytes(256)),
         true,
         {"Format Tag.......: 0x0011", "Extra Data.......: 2", "SamplesPerBlock..: 505", "Number of samples: 1000",
          "Audio Data Size..: 256"}},
        {"unlisted tag without fact, unknown display type",
         Riff({Chunk("fmt ", coretest::Format(0x0055, 1)), Chunk("data", {1, 2}), Chunk("DISP", {0x99, 9, 0, 0})}),
         true,
         {"Format Tag.......: 0x0055", "SamplesPerBlock..: Unknown", "Error(265): Could not locate 'fact' chunk.",
          "Audio Data Size..: 2", "Found DISP Chunk - Size: 4 - Type: Unknown!"}},
        {"another form", Riff({}, "AVI "), false, {"RIFF Data Size...: 4 bytes", "Error: This RIFF is not a WAVE file."}},
        {"no RIFF", ByteVector(16, 'x'), false, {"Error(265): Could not locate 'RIFF' chunk."}},
        {"no fmt", Riff({Chunk("data", {1, 2})}), false, {"Error(265): Could not locate 'fmt ' chunk."}},
        {"no data", Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8))}), false,
         {"Format Tag.......: 0x0001", "Error(265): Could not locate 'data' chunk."}},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        wavetest::TempDir dir;
        const std::string path = dir.File("traced.wav");
        wavetest::WriteFileBytes(path, c.file);

        // Capturing covers the open alone. It ends when the text is fetched, before WaveClose, so
        // nothing printed on closing gets into the lines.
        testing::internal::CaptureStderr();
        const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
        const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(handle != 0, c.opens);
        if (handle != 0) WaveClose(handle);

        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        // The file name must be the very first line, whereas the file size below may stand
        // anywhere.
        EXPECT_EQ(Find(lines, "WAVE File Name...: " + path), 0) << all;
        EXPECT_NE(Find(lines, "WAVE File Size...: " + std::to_string(c.file.size())), -1) << all;
        // Starts at -1 so that a first message at index 0 is accepted. A missing message also
        // comes back as -1, which fails the comparison but leaves this value alone, so the
        // messages after it are still checked against the last one found.
        int previous = -1;
        for (const std::string& message : c.messages) {
            const int at = Find(lines, message);
            EXPECT_GT(at, previous) << "missing or out of order: " << message << "\n" << all;
            if (at >= 0) previous = at;
        }
    }
}

TEST(Trace, ErrorsCarryTheSourceLocation) {
    wavetest::TempDir dir;
    const std::string path = dir.File("form.wav");
    wavetest::WriteFileBytes(path, Riff({}, "AVI "));
    testing::internal::CaptureStderr();
    EXPECT_EQ(WaveOpen(path.c_str(), WAVE_OPEN_READ), 0u);
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
    const int at = Find(lines, "Error: This RIFF is not a WAVE file.");
    // Must be ASSERT: with -1 the next line would index outside the vector.
    ASSERT_GE(at, 0);
    // Find accepts the message with or without a location, so the location needs this check of its
    // own.
    EXPECT_NE(lines[at].find("Parser.cpp("), std::string::npos) << lines[at];
}

TEST(Trace, MissingFileAndItemLookups) {
    wavetest::TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(WaveOpen(dir.File("missing.wav").c_str(), WAVE_OPEN_READ), 0u);
    std::vector<std::string> lines = Lines(testing::internal::GetCapturedStderr());
    EXPECT_NE(Find(lines, "CreateFile() Error: 2"), -1) << "ENOENT";

    const std::string path = dir.File("items.wav");
    // ICMT is put ahead of INAM so that looking up INAM has to pass another item first.
    wavetest::WriteFileBytes(path, Riff({Chunk("fmt ", wavetest::PcmFmtBody(1, 8000, 8)), Chunk("data", {1}),
                                         List("INFO", {Text("ICMT", "c"), Text("INAM", "n")})}));
    // Opened before capturing starts, because the comparison below is with the complete output and
    // the parser's own messages would break it.
    const std::uint32_t handle = WaveOpen(path.c_str(), WAVE_OPEN_READ);
    ASSERT_NE(handle, 0u);
    testing::internal::CaptureStderr();
    // The size is that of the text "n" alone, with no terminating zero counted.
    EXPECT_EQ(WaveGetListChunkSize(handle, "INAM"), 1u);
    lines = Lines(testing::internal::GetCapturedStderr());
    // Compares the whole list, so an extra line fails as well as a missing one; the items are
    // visited in file order.
    EXPECT_EQ(lines, (std::vector<std::string>{"Comparing 'INAM' to 'ICMT'", "Comparing 'INAM' to 'INAM'"}));
    EXPECT_EQ(WaveClose(handle), 1u);
}

}  // namespace
