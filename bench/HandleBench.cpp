// The cost of finding a handle: one WaveGetDataLength call while 0, 1, 1,000
// and 60,000 other handles are open. The handles are opened on in-memory
// empty files through a test file system, so the descriptor limit does not
// bound them; the called handle is opened last, the worst case for a table
// that would walk its entries from the first.
#include <cstring>

#include "BenchSupport.h"
#include "Wave/Platform/Platform.h"

namespace bench {
namespace {

namespace platform = wave::platform;

// An empty file that lives in memory; enough for a handle that is only
// looked up.
class MemoryFile final : public platform::File {
public:
    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        if (offset >= bytes_.size()) return true;
        done = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
        std::memcpy(buffer.data(), bytes_.data() + offset, done);
        return true;
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        try {
            if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size());
        } catch (...) {
            return false;
        }
        std::memcpy(bytes_.data() + offset, data.data(), data.size());
        done = static_cast<std::uint32_t>(data.size());
        return true;
    }
    bool GetSize(std::uint64_t& size) noexcept override {
        size = bytes_.size();
        return true;
    }
    bool Truncate(std::uint64_t size) noexcept override {
        try {
            bytes_.resize(size);
        } catch (...) {
            return false;
        }
        return true;
    }
    bool Reserve(std::uint64_t size) noexcept override { return size <= bytes_.size() || Truncate(size); }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return 0; }

private:
    std::vector<std::byte> bytes_;
};

class MemoryFileSystem final : public platform::FileSystem {
public:
    wave::Owned<platform::File> Open(const char*, platform::Access, std::uint32_t& error) noexcept override {
        wave::Owned<MemoryFile> file = wave::Make<MemoryFile>();
        error = file ? 0 : 12;
        return file;
    }
    bool Copy(const char*, const char*, std::uint32_t& error) noexcept override {
        error = 1;
        return false;
    }
    bool SameFile(const char* a, const char* b) noexcept override { return std::strcmp(a, b) == 0; }
    wave::Owned<platform::ChunkStream> OpenChunkStream(platform::File& file, std::uint32_t& error) noexcept override {
        return platform::OpenPortableChunkStream(file, error);
    }
};

void GetDataLength(benchmark::State& state, std::uint32_t others) {
    MemoryFileSystem memory;
    platform::SetFileSystemForTesting(&memory);
    std::vector<std::uint32_t> open;
    open.reserve(others + 1);
    bool opened = true;
    for (std::uint32_t i = 0; i <= others && opened; ++i) {
        const std::string name = "memory-" + std::to_string(i) + ".wav";
        const std::uint32_t handle = WaveOpen(name.c_str(), WAVE_OPEN_READWRITE);
        opened = handle != 0;
        if (opened) open.push_back(handle);
    }
    platform::SetFileSystemForTesting(nullptr);

    const std::uint32_t called = opened ? open.back() : 0;
    const WAVEFORMATEX format = Stereo16();
    if (!opened || !WaveSetFormat(called, &format)) {
        Fail(state, "opening the handles");
    } else {
        for (auto _ : state) {
            std::uint32_t length = 1;
            if (!WaveGetDataLength(called, &length)) {
                Fail(state, "WaveGetDataLength");
                break;
            }
            benchmark::DoNotOptimize(length);
        }
    }
    for (const std::uint32_t handle : open) WaveClose(handle);
}

}  // namespace

void RegisterHandles(const Config& config) {
    for (const std::uint32_t others : config.otherHandles)
        Add("handles/" + std::to_string(others) + "/wave",
            [others](benchmark::State& state) { GetDataLength(state, others); }, 3);
}

}  // namespace bench
