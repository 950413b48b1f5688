/*
 * Keeps named files as byte vectors in a map and hands out file objects that read and write them
 * through the platform's File interface. Open and SaveAs check the sharing rule, create the file
 * object and then raise its node's reader or writer count; destroying the object lowers that count
 * again through Closed. One non-recursive mutex guards the map, the counts and the bytes, so code
 * that holds it must not call a file's own methods or destroy a live file. The system must outlive
 * the files it handed out, because they refer back to it.
 */
#include "MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wavetest {
namespace {

using wave::Owned;
using wave::platform::Access;
using wave::platform::File;

// An open handle on one node. It shares ownership of the node, so Remove, Clear or a Put under the
// same name takes the name away but leaves this handle working on the old bytes.
class MemoryFile final : public File {
public:
    MemoryFile(MemoryFileSystem& owner, std::shared_ptr<MemoryFileSystem::Node> node, bool writer) noexcept
        : owner_(owner), node_(std::move(node)), writer_(writer) {}
    ~MemoryFile() override { owner_.Closed(*node_, writer_); }

    const MemoryFileSystem::Node* Node() const noexcept { return node_.get(); }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        std::lock_guard lock(owner_.Mutex());
        done = 0;
        const std::vector<std::uint8_t>& bytes = node_->bytes;
        // Reading at or past the end succeeds with zero bytes done, and a read across the end is
        // cut: offset 8 with a 4-byte buffer in a 10-byte file gives done = 2.
        if (offset >= bytes.size()) return true;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - offset, buffer.size()));
        if (count != 0) std::memcpy(buffer.data(), bytes.data() + offset, count);
        done = static_cast<std::uint32_t>(count);
        return true;
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        std::lock_guard lock(owner_.Mutex());
        done = 0;
        if (!writer_) return Fail(EBADF);
        if (data.empty()) return true;
        const std::uint64_t end = offset + data.size();
        // A write that would pass the limit is refused whole, with done still 0, rather than cut
        // to what fits.
        if (end > owner_.Limit()) return Fail(ENOSPC);
        try {
            // Growing fills a gap with zeros: 2 bytes written at offset 5 of a 3-byte file make it
            // 7 bytes long, with bytes 3 and 4 zero.
            if (end > node_->bytes.size()) node_->bytes.resize(static_cast<std::size_t>(end));
        } catch (...) {
            return Fail(ENOMEM);
        }
        std::memcpy(node_->bytes.data() + offset, data.data(), data.size());
        done = static_cast<std::uint32_t>(data.size());
        return true;
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        std::lock_guard lock(owner_.Mutex());
        size = node_->bytes.size();
        return true;
    }

    bool Truncate(std::uint64_t size) noexcept override { return Resize(size, true); }
    bool Reserve(std::uint64_t size) noexcept override { return Resize(size, false); }
    bool Sync() noexcept override { return true; }
    std::uint32_t LastError() const noexcept override { return lastError_; }

private:
    // Truncate sets the exact size, up or down. Reserve leaves a file that is already large enough
    // alone and otherwise grows it with zeros, which GetSize then reports.
    bool Resize(std::uint64_t size, bool mayShrink) noexcept {
        std::lock_guard lock(owner_.Mutex());
        if (!writer_) return Fail(EBADF);
        if (size > owner_.Limit()) return Fail(ENOSPC);
        if (!mayShrink && size <= node_->bytes.size()) return true;
        try {
            node_->bytes.resize(static_cast<std::size_t>(size));
        } catch (...) {
            return Fail(ENOMEM);
        }
        return true;
    }

    bool Fail(std::uint32_t code) noexcept {
        lastError_ = code;
        return false;
    }

    MemoryFileSystem& owner_;
    std::shared_ptr<MemoryFileSystem::Node> node_;
    bool writer_;
    std::uint32_t lastError_ = 0;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem(std::uint64_t fileSizeLimit, Sharing sharing)
    : limit_(fileSizeLimit), sharing_(sharing) {}

MemoryFileSystem::~MemoryFileSystem() { Uninstall(); }

void MemoryFileSystem::Install() {
    wave::platform::SetFileSystemForTesting(this);
    installed_ = true;
}

void MemoryFileSystem::Uninstall() {
    // The flag keeps the destructor of a system that was not installed from removing another one
    // that is.
    if (installed_) wave::platform::SetFileSystemForTesting(nullptr);
    installed_ = false;
}

void MemoryFileSystem::Put(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // The fresh node starts with zero counts and the sharing rule is not consulted, so Put works
    // even while the name is open.
    auto node = std::make_shared<Node>();
    node->bytes = std::move(bytes);
    files_[name] = std::move(node);
}

bool MemoryFileSystem::Get(const std::string& name, std::vector<std::uint8_t>& bytes) const {
    std::lock_guard lock(mutex_);
    auto found = files_.find(name);
    if (found == files_.end()) return false;
    bytes = found->second->bytes;
    return true;
}

bool MemoryFileSystem::Exists(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return files_.count(name) != 0;
}

void MemoryFileSystem::Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_.erase(name);
}

void MemoryFileSystem::Clear() {
    std::lock_guard lock(mutex_);
    files_.clear();
}

std::size_t MemoryFileSystem::FileCount() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

int MemoryFileSystem::OpenFiles() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int MemoryFileSystem::OpenCalls() const {
    std::lock_guard lock(mutex_);
    return openCalls_;
}

// The caller must hold the mutex. Under native sharing, two open readers let a third in but refuse
// a writer, and one open writer refuses both.
bool MemoryFileSystem::Held(const Node& node, bool writer) const noexcept {
    if (sharing_ == Sharing::Unlimited) return false;
    return node.writers > 0 || (writer && node.readers > 0);
}

void MemoryFileSystem::Closed(Node& node, bool writer) noexcept {
    std::lock_guard lock(mutex_);
    if (writer)
        --node.writers;
    else
        --node.readers;
    --open_;
}

Owned<File> MemoryFileSystem::Open(const char* name, Access access, std::uint32_t& error) noexcept {
    try {
        std::lock_guard lock(mutex_);
        ++openCalls_;
        if (name == nullptr || *name == '\0') {
            error = ENOENT;
            return {};
        }
        auto found = files_.find(name);
        if (found == files_.end()) {
            if (access == Access::Read) {
                error = ENOENT;
                return {};
            }
            found = files_.emplace(name, std::make_shared<Node>()).first;
        }
        Node& node = *found->second;
        const bool writer = access == Access::ReadWrite;
        if (Held(node, writer)) {
            error = EWOULDBLOCK;
            return {};
        }
        Owned<MemoryFile> file = wave::Make<MemoryFile>(*this, found->second, writer);
        if (!file) {
            error = ENOMEM;
            return {};
        }
        // Counted only once the file object exists, so a failed allocation leaves no count to
        // undo; from here the object's destructor does the matching decrement.
        if (writer)
            ++node.writers;
        else
            ++node.readers;
        ++open_;
        error = 0;
        return file;
    } catch (...) {
        error = ENOMEM;
        return {};
    }
}

Owned<File> MemoryFileSystem::SaveAs(File& source, const char* target, std::uint32_t& error) noexcept {
    try {
        if (target == nullptr || *target == '\0') {
            error = EINVAL;
            return {};
        }
        // Read through the open file first: its reads take the lock too.
        std::vector<std::uint8_t> bytes;
        std::uint64_t size = 0;
        if (!source.GetSize(size)) {
            error = EIO;
            return {};
        }
        bytes.resize(static_cast<std::size_t>(size));
        std::uint32_t done = 0;
        if (!wave::platform::ReadFull(source, 0, std::as_writable_bytes(std::span(bytes)), done)) {
            error = EIO;
            return {};
        }
        // Keeps just the bytes that were read, in case the source ended before the size it
        // reported.
        bytes.resize(done);

        std::lock_guard lock(mutex_);
        auto found = files_.find(target);
        // The target is judged as for a writer, so under native sharing an open reader blocks the
        // save too, and so does the source itself when it is saved onto its own name.
        if (found != files_.end() && Held(*found->second, true)) {
            error = EWOULDBLOCK;
            return {};
        }
        auto copy = std::make_shared<Node>();
        copy->bytes = std::move(bytes);
        std::shared_ptr<Node>& slot = files_[target];  // may throw: before the file exists
        Owned<MemoryFile> file = wave::Make<MemoryFile>(*this, copy, true);
        if (!file) {
            // The lookup above added an empty entry for a new name, which must go because other
            // methods dereference entries unchecked. An existing entry still holds its old node,
            // so the old contents survive the failure.
            if (!slot) files_.erase(target);
            error = ENOMEM;
            return {};
        }
        ++copy->writers;
        ++open_;
        slot = std::move(copy);
        error = 0;
        return file;
    } catch (...) {
        error = ENOMEM;
        return {};
    }
}

bool MemoryFileSystem::SameFile(File& file, const char* name) noexcept {
    // Compares nodes, not names: a file from another file system never matches, nor does a handle
    // whose name has since been given a new node.
    auto* memory = dynamic_cast<MemoryFile*>(&file);
    if (memory == nullptr || name == nullptr) return false;
    std::lock_guard lock(mutex_);
    auto found = files_.find(name);
    return found != files_.end() && found->second.get() == memory->Node();
}

Owned<wave::platform::ChunkStream> MemoryFileSystem::OpenChunkStream(File& file, std::uint32_t& error) noexcept {
    return wave::platform::OpenFileChunkStream(file, error);
}

}  // namespace wavetest
