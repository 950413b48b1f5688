// Writes the seed corpus of the fuzz targets: files built chunk by chunk
// (the shapes the parser must handle) and files the library itself wrote,
// each also paired with a few edit scripts. Usage: wave_fuzz_seeds FOLDER;
// it fills FOLDER/open and FOLDER/edit. Nothing of it is kept in the tree.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MemoryFileSystem.h"
#include "RiffBuilder.h"
#include "Wave/Wave.h"

using namespace wavetest;

namespace {

ByteVector Disp(std::uint32_t type, const std::string& text) {
    ByteVector body;
    AppendU32(body, type);
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

std::vector<ByteVector> BuiltFiles() {
    const ByteVector audio = PatternBytes(600);
    const ByteVector ima = FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01});
    std::vector<ByteVector> files = {
        PcmWave(1, 8000, 16, audio),
        PcmWave(2, 44100, 16, PatternBytes(1001)),
        Riff({Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("data", audio)}),  // 18-byte fmt
        Riff({Chunk("fmt ", ima), Chunk("fact", {0xF9, 0x03, 0, 0}), Chunk("data", PatternBytes(512)),
              List("INFO", {Text("INAM", "Name"), Text("ICMT", "odd")}), Chunk("DISP", Disp(1, "text"))}),
        Riff({List("INFO", {Text("IART", "before")}), Chunk("fmt ", PcmFmtBody(1, 8000, 8)), Chunk("data", audio)}),
        Riff({Chunk("fmt ", ima), Chunk("data", PatternBytes(300)), Chunk("fact", {1, 2, 0, 0})}),
        Concat({Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16))}), Chunk("data", audio).Bytes()}),  // data past RIFF end
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio), List("INFO", {Text("INAM", "1")}),
              List("INFO", {Text("INAM", "2")})}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio), List("adtl", {Text("labl", "xyz")})}),
        // Other programs' chunks on both sides of the audio, padding between them.
        Riff({Chunk("bext", PatternBytes(61, 1)), Chunk("fmt ", FormatBytes(1, 1, 8000, 16)), Chunk("JUNK", {0, 0}),
              Chunk("iXML", PatternBytes(33, 2)), Chunk("data", audio), Chunk("cue ", PatternBytes(28, 3)),
              List("adtl", {Text("labl", "in")}), List("INFO", {Text("INAM", "n")}), Chunk("zq7 ", {7})}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio), List("INFO", {Chunk("ICMT", {})}),
              Chunk("DISP", {})}),
        Concat({Chunk("JUNK", {1, 2, 3}).Bytes(), PcmWave(1, 8000, 16, audio)}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio).StatedSize(100000)}),
        Riff({Chunk("fmt ", FormatBytes(0x31, 1, 8000, 0, 65, {0x40, 0x01})), Chunk("fact", {0x40, 0x01, 0, 0}),
              Chunk("data", PatternBytes(65))}),
        Riff({Chunk("fmt ", FormatBytes(0x1234, 2, 22050, 3, 7, {9, 9, 9})), Chunk("data", PatternBytes(21))}),
        Riff({Chunk("fmt ", FormatBytes(0x11, 1, 8000, 4, 256, {0xF9, 0x01})).StatedSize(40), Chunk("data", audio)}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio)}, "AVI "),
        Riff({Chunk("data", audio)}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16))}),
        Riff({Chunk("fmt ", PcmFmtBody(1, 8000, 16)), Chunk("data", audio), Chunk("DISP", Disp(8, "dib")),
              Chunk("DISP", Disp(0x300, "gdi"))}, "WAVE", 0xFFFFFFF0),
    };
    ByteVector cut = PcmWave(1, 8000, 16, audio);
    cut.resize(70);
    files.push_back(cut);
    files.push_back({});
    return files;
}

// Files written by the library: a recording with items, and a compressed one.
std::vector<ByteVector> LibraryFiles() {
    MemoryFileSystem files;
    files.Install();
    std::vector<ByteVector> out;
    const ByteVector audio = PatternBytes(2000, 5);
    {
        const std::uint32_t handle = WaveOpen("pcm.wav", WAVE_OPEN_READWRITE);
        const WAVEFORMATEX format = {1, 2, 44100, 176400, 4, 16, 0};
        WaveSetFormat(handle, &format);
        std::uint32_t length = static_cast<std::uint32_t>(audio.size());
        WaveWriteData(handle, audio.data(), &length, 0);
        WaveSetListChunk(handle, "INAM", "Recorded", 8);
        WaveSetListChunk(handle, "ISFT", "wave", 5);
        WaveFlush(handle);
        WaveClose(handle);
    }
    {
        const std::uint32_t handle = WaveOpen("ima.wav", WAVE_OPEN_READWRITE);
        std::uint8_t block[20] = {0x11, 0, 1, 0, 0x40, 0x1F, 0, 0, 0xD7, 0x0F, 0, 0, 0, 1, 4, 0, 2, 0, 0xF9, 0x01};
        WaveSetFormat(handle, reinterpret_cast<const WAVEFORMATEX*>(block));
        std::uint32_t length = 1024;
        WaveWriteData(handle, audio.data(), &length, 250);
        WaveSetListChunk(handle, "ICMT", "four blocks", 11);
        WaveFlush(handle);
        WaveClose(handle);
    }
    for (const char* name : {"pcm.wav", "ima.wav"}) {
        ByteVector bytes;
        files.Get(name, bytes);
        out.push_back(bytes);
    }
    wave::platform::SetFileSystemForTesting(nullptr);
    return out;
}

// Edit scripts in the FuzzEdit encoding (opcode byte, then arguments).
std::vector<ByteVector> Scripts() {
    return {
        {4},                                                      // commit as it is
        {1, 0, 2, 0x10, 0x00, 0, 7, 0, 'I', 'N', 'A', 'M', 3, 'a', 'b', 'c', 4},  // format, write, item, commit
        {3, 0, 2, 0x00, 0x01, 0, 1, 4, 5, 4},                     // append at the end, commit, reset, commit
        {6, 1, 0, 'I', 'C', 'M', 'T', 0, 4, 6, 0, 4},             // save as, delete an item, commit, back, commit
        {1, 4, 2, 0x00, 0x02, 40, 3, 3, 2, 0x05, 0, 0, 2, 0x00, 0x01, 40, 9, 4},  // IMA: write, position, overwrite
        {1, 7, 2, 0x30, 0, 10, 1, 4, 7, 0x10, 0, 8},              // unknown tag, odd cbSize
        {5, 1, 1, 4},                                             // reset, then a format that moves the header
    };
}

void WriteSeed(const std::filesystem::path& path, const ByteVector& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder / "open");
    std::filesystem::create_directories(folder / "edit");

    std::vector<ByteVector> files = BuiltFiles();
    for (ByteVector& file : LibraryFiles()) files.push_back(std::move(file));
    const std::vector<ByteVector> scripts = Scripts();
    int opens = 0, edits = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ByteVector& file = files[i];
        WriteSeed(folder / "open" / ("seed-" + std::to_string(i) + ".wav"), file);
        ++opens;
        for (std::size_t s = 0; s < scripts.size(); ++s) {
            if (s > 2 && i % 3 != s % 3) continue;  // every file with the first scripts, the rest spread out
            ByteVector input;
            AppendU16(input, static_cast<std::uint16_t>(file.size()));
            input.insert(input.end(), file.begin(), file.end());
            input.insert(input.end(), scripts[s].begin(), scripts[s].end());
            WriteSeed(folder / "edit" / ("seed-" + std::to_string(i) + "-" + std::to_string(s) + ".bin"), input);
            ++edits;
        }
    }
    std::printf("%d open seeds, %d edit seeds in %s\n", opens, edits, folder.string().c_str());
    return 0;
}
