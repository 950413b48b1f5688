// Fuzz target: the input is a file and a script of calls. Layout: a 16-bit
// little-endian length n, n bytes of file, then the script, one call per
// opcode byte with its arguments taken from the bytes after it. The script
// runs on a scratch copy (in memory): set and delete items, set formats,
// write, position, read, flush, reset, save under a new name. After every
// successful commit the file must have the canonical layout and, reopened,
// show the committed format, audio (length and bytes), sample count and items.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CanonicalLayout.h"
#include "FuzzSupport.h"
#include "Wave/Wave.h"

using namespace wavefuzz;

namespace {

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
    std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        std::vector<std::uint8_t> out;
        while (count-- > 0) out.push_back(Byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Format blocks worth trying: PCM of several shapes, compressed formats with
// known samples per block, an unknown tag with odd extra bytes, block align 0.
std::vector<std::uint8_t> FormatNumber(std::uint8_t choice) {
    struct Shape {
        std::uint16_t tag, channels;
        std::uint32_t rate;
        std::uint16_t blockAlign, bits;
        std::vector<std::uint8_t> extra;
    };
    static const Shape shapes[] = {
        {1, 1, 8000, 2, 16, {}},
        {1, 2, 44100, 2, 8, {}},
        {1, 1, 48000, 3, 24, {}},
        {1, 1, 8000, 0, 16, {}},
        {0x11, 1, 8000, 256, 4, {0xF9, 0x01}},
        {0x02, 1, 8000, 256, 4, {0xF4, 0x01, 0x07, 0x00, 0, 1, 0, 0, 0, 2, 0, 0xFF, 0, 0, 0, 0, 0xC0, 0, 0x40, 0,
                                 0xF0, 0, 0, 0, 0xCC, 1, 0x30, 0xFF, 0x88, 1, 0x18, 0xFF}},
        {0x31, 1, 8000, 65, 0, {0x40, 0x01}},
        {0x1234, 2, 22050, 7, 3, {1, 2, 3}},
        {7, 1, 8000, 1, 8, {}},
    };
    const Shape& shape = shapes[choice % (sizeof shapes / sizeof shapes[0])];
    std::vector<std::uint8_t> block(18 + shape.extra.size());
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        block[at] = static_cast<std::uint8_t>(v);
        block[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, static_cast<std::uint16_t>(v));
        put16(at + 2, static_cast<std::uint16_t>(v >> 16));
    };
    put16(0, shape.tag);
    put16(2, shape.channels);
    put32(4, shape.rate);
    put32(8, shape.rate * std::max<std::uint16_t>(shape.blockAlign, 1));
    put16(12, shape.blockAlign);
    put16(14, shape.bits);
    put16(16, static_cast<std::uint16_t>(shape.extra.size()));
    std::copy(shape.extra.begin(), shape.extra.end(), block.begin() + 18);
    return block;
}

// What a handle shows: the part of the state a commit must keep.
struct Shown {
    std::vector<std::uint8_t> format;  // FormatSize bytes (16 for PCM: cbSize is not kept)
    std::uint32_t length = 0;
    std::uint32_t samples = 0;
    bool hasAudio = false;             // audio bytes below were read
    std::vector<std::uint8_t> audio;
    std::map<std::string, std::string> items;

    bool operator==(const Shown&) const = default;
};

Shown Show(std::uint32_t handle, const std::vector<std::string>& ids, bool readAudio) {
    Shown shown;
    std::vector<std::uint8_t> format(18 + 65535);
    FUZZ_CHECK(WaveGetFormat(handle, format.data(), static_cast<std::uint32_t>(format.size())) == 1);
    const std::uint16_t tag = static_cast<std::uint16_t>(format[0] | (format[1] << 8));
    const std::uint16_t cbSize = static_cast<std::uint16_t>(format[16] | (format[17] << 8));
    format.resize(tag == 1 ? 16 : 18 + cbSize);
    shown.format = format;
    FUZZ_CHECK(WaveGetDataLength(handle, &shown.length) == 1);
    FUZZ_CHECK(WaveGetSampleCount(handle, &shown.samples) == 1);
    // PCM without a block size reports the handle's own count, which no
    // chunk of a PCM file keeps: it is not part of what a commit stores.
    const bool pcmWithoutBlocks = tag == 1 && format[12] == 0 && format[13] == 0;
    if (pcmWithoutBlocks) shown.samples = 0;
    for (const std::string& id : ids) shown.items[NormalisedId(id)] = ItemOf(handle, id);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(format[12] | (format[13] << 8));
    if (readAudio && blockAlign != 0 && shown.length <= (1u << 20)) {
        std::uint32_t start = 0;
        FUZZ_CHECK(WaveSetPosition(handle, &start) == 1);
        // Room for one more block: a request below a block reads nothing,
        // while a whole one brings the partial block at the end.
        shown.audio.resize(std::size_t{shown.length} + blockAlign);
        std::uint32_t got = 0;
        while (got < shown.length) {
            std::uint32_t request = shown.length - got + blockAlign;
            if (!WaveReadData(handle, shown.audio.data() + got, &request)) break;
            got += request;
        }
        FUZZ_CHECK(got == shown.length);
        shown.audio.resize(got);
        shown.hasAudio = true;
    }
    return shown;
}

std::string Name(int number) { return "edit" + std::to_string(number) + ".wav"; }

// After a successful commit: the canonical layout on disk, and the same state
// through a fresh read-only handle. Returns a new read-write handle.
std::uint32_t VerifyCommit(std::uint32_t handle, const std::string& name, const std::vector<std::string>& ids,
                           const std::vector<KeptChunk>& kept) {
    const Shown before = Show(handle, ids, true);
    std::vector<std::uint8_t> bytes;
    FUZZ_CHECK(Files().Get(name, bytes));
    wavetest::CanonicalFile layout;
    const std::string problem = wavetest::ParseCanonical(bytes, layout);
    if (!problem.empty()) std::fprintf(stderr, "not canonical: %s\n", problem.c_str());
    FUZZ_CHECK(problem.empty());
    FUZZ_CHECK(layout.dataLength == before.length);
    // The chunk may hold more: the samples per block where cbSize leaves them out.
    FUZZ_CHECK(layout.fmt.size() >= before.format.size() &&
               std::equal(before.format.begin(), before.format.end(), layout.fmt.begin()));
    if (before.hasAudio)
        FUZZ_CHECK(std::equal(before.audio.begin(), before.audio.end(), bytes.begin() + layout.dataOffset));
    // Other programs' chunks of the original file, byte for byte, on the side of the audio they stood.
    std::vector<KeptChunk> written;
    for (const auto* side : {&layout.keptBefore, &layout.keptAfter})
        for (const auto& [id, body] : *side)
            written.push_back({std::string(reinterpret_cast<const char*>(&id), 4), body, side == &layout.keptBefore});
    if (written != kept) std::fprintf(stderr, "kept chunks: %zu written, %zu expected\n", written.size(), kept.size());
    FUZZ_CHECK(written == kept);
    FUZZ_CHECK(WaveClose(handle) == 1);

    const std::uint32_t reader = WaveOpen(name.c_str(), WAVE_OPEN_READ);
    FUZZ_CHECK(reader != 0);
    const Shown after = Show(reader, ids, true);
    if (!(after == before)) {
        std::fprintf(stderr, "reopened: format %s, length %u/%u, samples %u/%u, audio %s\n",
                     after.format == before.format ? "same" : "differs", after.length, before.length, after.samples,
                     before.samples, after.audio == before.audio ? "same" : "differs");
        for (const auto& [id, item] : before.items)
            if (after.items.at(id) != item)
                std::fprintf(stderr, "item '%s': %s before, %s after\n", id.c_str(), item.c_str(), after.items.at(id).c_str());
    }
    FUZZ_CHECK(after == before);
    FUZZ_CHECK(WaveClose(reader) == 1);

    const std::uint32_t writer = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
    FUZZ_CHECK(writer != 0);
    return writer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t fileSize = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::vector<std::uint8_t> file(data + 2, data + 2 + fileSize);
    Script script(data + 2 + fileSize, size - 2 - fileSize);

    wavetest::MemoryFileSystem& files = Files();
    files.Clear();
    std::string name = Name(0);
    files.Put(name, file);
    std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
    std::vector<KeptChunk> kept;
    if (handle != 0) kept = KeptChunksIn(file.data(), file.size());
    if (handle == 0) {
        // A refused file is left as it was; the script then records anew.
        std::vector<std::uint8_t> now;
        FUZZ_CHECK(files.Get(name, now) && now == file);
        files.Remove(name);
        handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        FUZZ_CHECK(handle != 0);
    }
    std::vector<std::string> ids = ItemIdsIn(file.data(), file.size());
    std::vector<std::uint8_t> buffer(1 << 16);

    for (int op = 0; op < 64 && script.More(); ++op) {
        std::uint8_t format[20] = {};
        const bool hasFormat = WaveGetFormat(handle, format, sizeof format) == 1;
        switch (script.Byte() % 9) {
            case 0: {  // set, replace or delete an item
                std::string id(4, '\0');
                for (char& c : id) c = static_cast<char>(script.Byte());
                const std::uint8_t length = script.Byte() % 40;
                const std::vector<std::uint8_t> bytes = script.Bytes(length);
                FUZZ_CHECK(WaveSetListChunk(handle, id.c_str(), bytes.data(), length) == 1);
                if (ids.size() < 128) ids.push_back(id);
                break;
            }
            case 1: {
                const std::vector<std::uint8_t> block = FormatNumber(script.Byte());
                FUZZ_CHECK(WaveSetFormat(handle, reinterpret_cast<const WAVEFORMATEX*>(block.data())) == 1);
                break;
            }
            case 2: {  // write audio at the position
                std::uint32_t length = script.U16() % 6000;
                const std::uint32_t duration = script.Byte();
                const std::uint8_t seed = script.Byte();
                for (std::uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<std::uint8_t>(seed + i * 7);
                std::uint32_t before = 0;
                WaveGetDataLength(handle, &before);
                if (WaveWriteData(handle, buffer.data(), &length, duration) == 1) {
                    std::uint32_t after = 0;
                    FUZZ_CHECK(WaveGetDataLength(handle, &after) == 1 && after >= before);
                } else {
                    // Only a missing format or duration refuses a write here.
                    const bool pcm = format[0] == 1 && format[1] == 0;
                    FUZZ_CHECK(!hasFormat || (!pcm && duration == 0));
                }
                break;
            }
            case 3: {
                const std::uint8_t kind = script.Byte();
                std::uint32_t sample = kind % 4 == 0 ? 0xFFFFFFFF : kind % 4 == 1 ? 0 : script.U32() % 100000;
                WaveSetPosition(handle, &sample);
                break;
            }
            case 4:
                if (WaveFlush(handle) == 1) {
                    handle = VerifyCommit(handle, name, ids, kept);
                } else {
                    // In memory nothing fails: only a missing format stops a commit.
                    FUZZ_CHECK(!hasFormat);
                }
                break;
            case 5:
                if (WaveReset(handle) == 1) {
                    std::uint32_t length = 1;
                    FUZZ_CHECK(WaveGetDataLength(handle, &length) == 1 && length == 0);
                    handle = VerifyCommit(handle, name, ids, kept);
                } else {
                    FUZZ_CHECK(!hasFormat);
                }
                break;
            case 6: {  // save under a new name (or the same one)
                const int number = script.Byte() % 3;
                const std::string target = Name(number);
                std::vector<std::uint8_t> onDisk;
                FUZZ_CHECK(files.Get(name, onDisk));
                FUZZ_CHECK(WaveSetFilename(handle, target.c_str()) == 1);
                std::vector<std::uint8_t> copied;
                FUZZ_CHECK(files.Get(target, copied) && copied == onDisk);
                name = target;
                break;
            }
            case 7: {
                std::uint32_t length = script.U16();
                WaveReadData(handle, buffer.data(), &length);
                FUZZ_CHECK(length <= buffer.size());
                break;
            }
            case 8: {
                std::uint32_t value = 0;
                WaveGetPosition(handle, &value);
                WaveGetSampleCount(handle, &value);
                WaveCanSetPosition(handle);
                char text[8];
                WaveGetFilename(handle, text, sizeof text);
                break;
            }
        }
    }
    FUZZ_CHECK(WaveClose(handle) == 1);
    FUZZ_CHECK(files.OpenFiles() == 0);
    return 0;
}
