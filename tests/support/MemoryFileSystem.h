// A file system held in memory, for tests that must not touch the disk (the
// fuzz targets), that need more open files than the process may have
// descriptors (65,536 live handles, the handle benchmark), or that want to
// count what the engine opens. By default it shares files as the native ones
// do: readers share with readers, a read-write open excludes every other
// opener. Files cannot grow past a size limit (a full disk).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Wave/Platform/Platform.h"

namespace wavetest {

class MemoryFileSystem : public wave::platform::FileSystem {
public:
    // How opens of one name get along.
    enum class Sharing {
        Native,     // readers share, a writer excludes every other opener
        Unlimited,  // any number of readers and writers share the bytes
    };
    static constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

    explicit MemoryFileSystem(std::uint64_t fileSizeLimit = 64ull << 20, Sharing sharing = Sharing::Native);
    ~MemoryFileSystem() override;
    MemoryFileSystem(const MemoryFileSystem&) = delete;
    MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

    // Makes this the engine's file system until Uninstall or destruction.
    void Install();
    void Uninstall();

    void Put(const std::string& name, std::vector<std::uint8_t> bytes);
    // False when there is no such file.
    bool Get(const std::string& name, std::vector<std::uint8_t>& bytes) const;
    bool Exists(const std::string& name) const;
    void Remove(const std::string& name);
    void Clear();
    // Files this system holds.
    std::size_t FileCount() const;
    // Files of this system that are open now.
    int OpenFiles() const;
    // Calls of Open so far, refused ones included.
    int OpenCalls() const;

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override;
    wave::Owned<wave::platform::File> SaveAs(wave::platform::File& source, const char* target,
                                             std::uint32_t& error) noexcept override;
    bool SameFile(wave::platform::File& file, const char* name) noexcept override;
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override;

    struct Node {
        std::vector<std::uint8_t> bytes;
        int readers = 0;
        int writers = 0;
    };

    std::mutex& Mutex() const { return mutex_; }
    std::uint64_t Limit() const { return limit_; }
    void Closed(Node& node, bool writer) noexcept;

private:
    bool Held(const Node& node, bool writer) const noexcept;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    std::uint64_t limit_;
    Sharing sharing_;
    int open_ = 0;
    int openCalls_ = 0;
    bool installed_ = false;
};

}  // namespace wavetest
