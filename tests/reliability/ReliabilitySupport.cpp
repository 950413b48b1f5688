/*
 * Builds and inspects the raw bytes that reliability tests compare: it counts the process's open
 * handles, reads files whole, cuts ranges out of them and computes how a file looks when a move of
 * audio stopped partway. The functions share no state and work on copies, so a test can derive
 * several expected files from one original.
 */
#include "ReliabilitySupport.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace wavetest {

int OpenDescriptors() {
#ifdef _WIN32
    DWORD handles = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
#else
    int count = 0;
    std::error_code error;
    // The iterator's own descriptor is listed as well, so the counts are meant to be compared with
    // each other. An unreadable directory gives 0.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
#endif
}

ByteVector AfterMovedPieces(ByteVector file, std::uint32_t target, std::uint32_t source, std::uint32_t length,
                            std::uint32_t pieces) {
    constexpr std::uint64_t kPiece = 0xFFFFF;
    if (target > source && file.size() < std::uint64_t{target} + length) file.resize(std::size_t{target} + length, 0);
    const bool down = target < source;
    std::uint64_t remaining = length;
    for (std::uint32_t i = 0; i < pieces && remaining > 0; ++i) {
        const std::uint64_t n = std::min(kPiece, remaining);
        const std::uint64_t done = length - remaining;
        // Moving down starts at the front and moving up at the back, so that no piece overwrites
        // source bytes still to be moved. For 2,000,000 bytes from 0 to 100, the first piece takes
        // 1,048,575 bytes from 951,425 to 951,525.
        const std::uint64_t from = down ? source + done : source + remaining - n;
        const std::uint64_t to = down ? target + done : target + remaining - n;
        std::memmove(file.data() + to, file.data() + from, static_cast<std::size_t>(n));
        remaining -= n;
    }
    return file;
}

ByteVector ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    ByteVector bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

ByteVector Slice(const ByteVector& bytes, std::size_t offset, std::size_t length) {
    // Checked first, so that the subtraction below cannot wrap.
    if (offset >= bytes.size()) return {};
    length = std::min(length, bytes.size() - offset);
    return ByteVector(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + length));
}

WAVEFORMATEX Pcm16Mono() {
    WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    return format;
}

}  // namespace wavetest
