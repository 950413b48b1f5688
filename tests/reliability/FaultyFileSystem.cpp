/*
 * Injects storage faults by standing between a caller and a wrapped file system. Open hands out
 * files that hold a reference to the owning file system, and their operations ask Count for a
 * verdict before they touch the wrapped file. Count numbers the call, logs it and compares the
 * number with the armed one, so numbering runs across all open files together. A Fail verdict is
 * recorded as fired at once, while Short and Full are recorded only by the operation that really
 * cuts or refuses something. A mutex guards the shared counters and log.
 */
#include "FaultyFileSystem.h"

#include <cerrno>

namespace wavetest {
namespace {

using wave::Owned;
using wave::platform::Access;
using wave::platform::ChunkStream;
using wave::platform::File;

// Keeps a plain reference to its owner, so the file system must outlive the files it opened. The
// wrapped file is owned here.
class FaultyFile final : public File {
public:
    FaultyFile(FaultyFileSystem& owner, Owned<File> inner) noexcept : owner_(owner), inner_(std::move(inner)) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        switch (owner_.Count("ReadAt")) {
            case FaultyFileSystem::Verdict::Fail:
                return Fail(EIO);
            case FaultyFileSystem::Verdict::Short:
                // A real short read moves at least one byte; zero means end of file.
                if (buffer.size() > 1) {
                    MarkShort();
                    return inner_->ReadAt(offset, buffer.first(buffer.size() / 2), done);
                }
                break;
            default:
                break;
        }
        return inner_->ReadAt(offset, buffer, done);
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        switch (owner_.Count("WriteAt")) {
            case FaultyFileSystem::Verdict::Fail:
                return Fail(EIO);
            case FaultyFileSystem::Verdict::Short:
                if (data.size() > 1) {
                    MarkShort();
                    return inner_->WriteAt(offset, data.first(data.size() / 2), done);
                }
                break;
            case FaultyFileSystem::Verdict::Full: {
                // Overwriting allocated bytes still works on a full disk;
                // growing the file does not.
                std::uint64_t size = 0;
                // Asks the wrapped file directly, because going through this class's GetSize would
                // count an extra call and shift the numbering.
                if (!inner_->GetSize(size)) return Fail(EIO);
                // With a size of 100, writing 20 bytes at 90 ends at 110, so only 10 bytes are
                // passed on and done reports the partial transfer. At offset 100 nothing fits and
                // the write fails with ENOSPC. Rewriting 80 to 100 passes untouched.
                if (offset + data.size() > size) {
                    MarkShort();
                    if (offset >= size) return Fail(ENOSPC);
                    return inner_->WriteAt(offset, data.first(static_cast<std::size_t>(size - offset)), done);
                }
                break;
            }
            default:
                break;
        }
        return inner_->WriteAt(offset, data, done);
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        if (owner_.Count("GetSize") == FaultyFileSystem::Verdict::Fail) return Fail(EIO);
        return inner_->GetSize(size);
    }

    bool Truncate(std::uint64_t size) noexcept override {
        const auto verdict = owner_.Count("Truncate");
        if (verdict == FaultyFileSystem::Verdict::Fail) return Fail(EIO);
        if (verdict == FaultyFileSystem::Verdict::Full && Grows(size)) return Fail(ENOSPC);
        return inner_->Truncate(size);
    }

    bool Reserve(std::uint64_t size) noexcept override {
        const auto verdict = owner_.Count("Reserve");
        if (verdict == FaultyFileSystem::Verdict::Fail) return Fail(EIO);
        if (verdict == FaultyFileSystem::Verdict::Full && Grows(size)) return Fail(ENOSPC);
        return inner_->Reserve(size);
    }

    bool Sync() noexcept override {
        if (owner_.Count("Sync") == FaultyFileSystem::Verdict::Fail) return Fail(EIO);
        return inner_->Sync();
    }

    // An injected code takes precedence over the wrapped file's own; zero means no failure was
    // injected through this file.
    std::uint32_t LastError() const noexcept override { return lastError_ != 0 ? lastError_ : inner_->LastError(); }

private:
    bool Fail(std::uint32_t code) noexcept {
        lastError_ = code;
        return false;
    }

    void MarkShort() noexcept { owner_.MarkFired(); }

    // Tells whether a resize needs space, and records the fault as fired when it does. An
    // unreadable current size is treated as growth; an equal or smaller size passes.
    bool Grows(std::uint64_t size) noexcept {
        std::uint64_t current = 0;
        if (!inner_->GetSize(current) || size > current) {
            MarkShort();
            return true;
        }
        return false;
    }

    FaultyFileSystem& owner_;
    Owned<File> inner_;
    std::uint32_t lastError_ = 0;
};

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None: return "none";
        case Fault::FailOnce: return "fail-once";
        case Fault::FailFrom: return "fail-from";
        case Fault::Short: return "short";
        case Fault::DiskFull: return "disk-full";
    }
    return "?";
}

FaultyFileSystem::FaultyFileSystem(wave::platform::FileSystem& inner) : inner_(inner) {}

// Only an object that was installed resets the engine's setting, so an uninstalled one leaves it
// alone.
FaultyFileSystem::~FaultyFileSystem() {
    if (installed_) wave::platform::SetFileSystemForTesting(nullptr);
}

void FaultyFileSystem::Install() {
    wave::platform::SetFileSystemForTesting(this);
    installed_ = true;
}

// Restarts numbering and clears the results of the previous run, so k is relative to this call.
// Read Log, Calls and FiredCall before arming again, or disarming, since that erases them.
void FaultyFileSystem::Arm(Fault fault, std::uint32_t k) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    armedAt_ = k;
    calls_ = 0;
    fired_ = false;
    firedCall_.clear();
    log_.clear();
}

std::vector<std::string> FaultyFileSystem::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::uint32_t FaultyFileSystem::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool FaultyFileSystem::Fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void FaultyFileSystem::ClearFired() {
    std::lock_guard lock(mutex_);
    fired_ = false;
}

std::string FaultyFileSystem::FiredCall() const {
    std::lock_guard lock(mutex_);
    return firedCall_;
}

// Takes the mutex itself, so it must be called after Count has returned, not while the lock is
// held.
void FaultyFileSystem::MarkFired() noexcept {
    std::lock_guard lock(mutex_);
    fired_ = true;
}

FaultyFileSystem::Verdict FaultyFileSystem::Count(const char* call) noexcept {
    std::lock_guard lock(mutex_);
    // Armed at 3, FailOnce fails call 3 alone, while FailFrom fails 3, 4 and onwards.
    const std::uint32_t n = ++calls_;
    try {
        log_.emplace_back(call);
    } catch (...) {
    }
    Verdict verdict = Verdict::Pass;
    switch (fault_) {
        case Fault::None: break;
        case Fault::FailOnce: verdict = n == armedAt_ ? Verdict::Fail : Verdict::Pass; break;
        case Fault::FailFrom: verdict = n >= armedAt_ ? Verdict::Fail : Verdict::Pass; break;
        case Fault::Short: verdict = n == armedAt_ ? Verdict::Short : Verdict::Pass; break;
        case Fault::DiskFull: verdict = n >= armedAt_ ? Verdict::Full : Verdict::Pass; break;
    }
    // Short and Full are left out because the operation may still pass unchanged, for example a
    // read on a full disk.
    if (verdict == Verdict::Fail) fired_ = true;
    if (verdict != Verdict::Pass && firedCall_.empty()) {
        try {
            firedCall_ = call;
        } catch (...) {
        }
    }
    return verdict;
}

Owned<File> FaultyFileSystem::Open(const char* name, Access access, std::uint32_t& error) noexcept {
    // Decided before the wrapped file system is called, so an injected failure leaves the disk
    // untouched. A Full verdict doesn't stop an open.
    if (Count("Open") == Verdict::Fail) {
        error = EIO;
        return {};
    }
    Owned<File> inner = inner_.Open(name, access, error);
    if (!inner) return {};
    Owned<FaultyFile> file = wave::Make<FaultyFile>(*this, std::move(inner));
    if (!file) error = ENOMEM;
    return file;
}

bool FaultyFileSystem::Copy(const char* from, const char* to, std::uint32_t& error) noexcept {
    const Verdict verdict = Count("Copy");
    if (verdict == Verdict::Fail) {
        error = EIO;
        return false;
    }
    // A copy needs new space for the target.
    if (verdict == Verdict::Full) {
        MarkFired();
        error = ENOSPC;
        return false;
    }
    return inner_.Copy(from, to, error);
}

// Not counted, so it never uses up a call number or meets a fault.
bool FaultyFileSystem::SameFile(const char* a, const char* b) noexcept { return inner_.SameFile(a, b); }

Owned<ChunkStream> FaultyFileSystem::OpenChunkStream(File& file, std::uint32_t& error) noexcept {
    if (Count("OpenChunkStream") == Verdict::Fail) {
        // Chunk streams report their own error codes here, not errno values.
        error = wave::platform::kChunkCannotOpen;
        return {};
    }
    return wave::platform::OpenPortableChunkStream(file, error);
}

}  // namespace wavetest
