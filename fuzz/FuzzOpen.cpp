// Fuzz target: the input is a file. It is opened in both modes, every getter
// is asked, all audio is read in varied request sizes, the position is set at
// several sample numbers, every info item named in the file is read, and the
// handle is closed. Opening must never change the file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Wave/Wave.h"

using namespace wavefuzz;

namespace {

void Exercise(std::uint32_t handle, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> format(18 + 65535 + 16);
    const bool hasFormat = WaveGetFormat(handle, format.data(), static_cast<std::uint32_t>(format.size())) == 1;
    std::uint8_t small[16];
    FUZZ_CHECK((WaveGetFormat(handle, small, sizeof small) == 1) == hasFormat);
    std::uint32_t length = 0, samples = 0, position = 0;
    FUZZ_CHECK((WaveGetDataLength(handle, &length) == 1) == hasFormat);
    FUZZ_CHECK((WaveGetSampleCount(handle, &samples) == 1) == hasFormat);
    const bool canPosition = WaveCanSetPosition(handle) == 1;
    FUZZ_CHECK(!canPosition || hasFormat);
    FUZZ_CHECK((WaveGetPosition(handle, &position) == 1) == canPosition);
    if (canPosition) FUZZ_CHECK(position == 0);
    char name[300];
    FUZZ_CHECK(WaveGetFilename(handle, name, 5) == 1 && name[4] == '\0');
    FUZZ_CHECK(WaveGetFilename(handle, name, sizeof name) == 1);

    // Read everything, in request sizes that do and do not fit the blocks.
    // Eight refusals in a row (one of them larger than any block) mean the end.
    static const std::uint32_t requests[] = {1, 2, 3, 7, 64, 1000, 4096, 65539};
    std::uint64_t total = 0;
    std::vector<std::uint8_t> buffer(65539);
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(format[12] | (format[13] << 8));
    int refused = 0;
    for (int call = 0; call < 100000 && refused < 8; ++call) {
        std::uint32_t request = requests[call % 8];
        if (!WaveReadData(handle, buffer.data(), &request)) {
            // Memory files do not fail: only the end, a request below one
            // block, or a format without blocks refuses a read.
            FUZZ_CHECK(request == 0 || !hasFormat || blockAlign == 0);
            ++refused;
            continue;
        }
        refused = 0;
        FUZZ_CHECK(request > 0 && request <= requests[call % 8]);
        total += request;
        FUZZ_CHECK(total <= length);
    }
    if (hasFormat && blockAlign != 0) FUZZ_CHECK(total == length);

    const std::uint32_t wanted[] = {0, 1, 2, 505, 1000, samples / 2, samples - 1, samples, samples + 1, 0xFFFFFFFF};
    for (std::uint32_t sample : wanted) {
        std::uint32_t reached = sample;
        if (WaveSetPosition(handle, &reached) != 1) {
            FUZZ_CHECK(hasFormat == false || !canPosition);
            continue;
        }
        if (canPosition) {
            FUZZ_CHECK(WaveGetPosition(handle, &position) == 1);
            FUZZ_CHECK(position == reached);
        }
        std::uint32_t request = 4096;
        WaveReadData(handle, buffer.data(), &request);
    }

    for (const std::string& id : ItemIdsIn(data, size)) {
        const std::uint32_t itemSize = WaveGetListChunkSize(handle, NormalisedId(id).c_str());
        std::vector<std::uint8_t> item(itemSize + 3);
        std::uint32_t itemLength = static_cast<std::uint32_t>(item.size());
        if (WaveGetListChunk(handle, NormalisedId(id).c_str(), item.data(), &itemLength)) FUZZ_CHECK(itemLength == itemSize);
        itemLength = 1;
        WaveGetListChunk(handle, id.c_str(), item.data(), &itemLength);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wavetest::MemoryFileSystem& files = Files();
    const std::vector<std::uint8_t> input(data, data + size);
    files.Clear();
    files.Put("input.wav", input);
    for (std::uint32_t mode : {WAVE_OPEN_READ, WAVE_OPEN_READWRITE}) {
        const std::uint32_t handle = WaveOpen("input.wav", mode);
        if (handle != 0) {
            Exercise(handle, data, size);
            FUZZ_CHECK(WaveClose(handle) == 1);
            FUZZ_CHECK(WaveClose(handle) == 0);
        }
        FUZZ_CHECK(files.OpenFiles() == 0);
        std::vector<std::uint8_t> now;
        FUZZ_CHECK(files.Get("input.wav", now) && now == input);
    }
    return 0;
}
