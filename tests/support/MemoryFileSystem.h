// A file system held in memory, for tests that need more open files than the
// process may have descriptors (65,536 live handles) and for the fuzz targets,
// which must not touch the disk. It shares files as the native ones do:
// readers share with readers, a read-write open excludes every other opener.
// Files cannot grow past a size limit (a full disk).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Wave/Platform/Platform.h"

namespace wavetest {

class MemoryFileSystem final : public wave::platform::FileSystem {
public:
    explicit MemoryFileSystem(std::uint64_t fileSizeLimit = 64ull << 20);
    ~MemoryFileSystem() override;

    void Install();

    void Put(const std::string& name, std::vector<std::uint8_t> bytes);
    // False when there is no such file.
    bool Get(const std::string& name, std::vector<std::uint8_t>& bytes) const;
    bool Exists(const std::string& name) const;
    void Remove(const std::string& name);
    void Clear();
    // Files of this system that are open now.
    int OpenFiles() const;

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override;
    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override;
    bool SameFile(const char* a, const char* b) noexcept override;
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override;

    struct Node {
        std::vector<std::uint8_t> bytes;
        int readers = 0;
        bool writer = false;
    };

    std::mutex& Mutex() const { return mutex_; }
    std::uint64_t Limit() const { return limit_; }
    void Closed(Node& node, bool writer) noexcept;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    std::uint64_t limit_;
    int open_ = 0;
    bool installed_ = false;
};

}  // namespace wavetest
