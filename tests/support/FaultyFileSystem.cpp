/*
 * Puts a layer between the library and a real file system that makes chosen calls fail, stop short
 * or run out of space. Open and SaveAs wrap each file they get from the inner file system, and the
 * wrapper's transfers and size changes come back to the owner for a decision before they are
 * passed on. That decision has two parts: Refuses records the event and asks the test's own
 * predicate, then Count numbers the call and compares it with the armed fault. The counters, the
 * log and the fired flag are shared by all wrapped files and guarded by one mutex, so a fault
 * armed at call k counts calls across files. Wrappers keep a reference to their owner, which must
 * outlive them.
 */
#include "FaultyFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sstream>

namespace wavetest {
namespace {

using wave::Owned;
using wave::platform::Access;
using wave::platform::ChunkStream;
using wave::platform::File;

using Verdict = FaultyFileSystem::Verdict;

using wave::platform::ByteTransport;

bool Refuse(std::uint32_t& failure, std::uint32_t code) noexcept {
    failure = code;
    return false;
}

// The faults of one read or one write, whichever way the bytes go (the
// file's own calls, or a chunk transport the file offers). `transfer` moves
// a part of the bytes; `size` tells the file's size for a full disk. On a
// refusal `failure` is the code to report.
template <class Transfer>
bool FaultyRead(FaultyFileSystem& owner, std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& failure,
                Transfer transfer) noexcept {
    failure = 0;
    // This comes before Count, so a call the predicate refuses takes no number and does not shift
    // the call at which an armed fault strikes.
    if (owner.Refuses({IoKind::Read, offset, buffer.size()})) return Refuse(failure, EIO);
    switch (owner.Count("ReadAt")) {
        case Verdict::Fail:
            return Refuse(failure, EIO);
        case Verdict::Short:
            // A real short read moves at least one byte; zero means end of file.
            if (buffer.size() > 1) {
                // Count marks only outright failures as fired. A short transfer is marked here,
                // once it is certain that fewer bytes will move: a 7-byte request moves 3, while a
                // 1-byte request passes whole and stays unmarked.
                owner.MarkFired();
                return transfer(buffer.first(buffer.size() / 2));
            }
            break;
        // A full disk does not hinder reading, so that verdict passes too.
        default:
            break;
    }
    return transfer(buffer);
}

template <class Transfer, class Size>
bool FaultyWrite(FaultyFileSystem& owner, std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& failure,
                 Transfer transfer, Size size) noexcept {
    failure = 0;
    if (owner.Refuses({IoKind::Write, offset, data.size()})) return Refuse(failure, EIO);
    const std::uint64_t slice = owner.faults.maxWriteSlice;
    // The slice limit applies before the verdict, so the two combine: with a limit of 100, a
    // 250-byte write under a short fault hands on 50 bytes. The limit alone does not count as a
    // fired fault.
    if (slice != 0 && data.size() > slice) data = data.first(slice);
    switch (owner.Count("WriteAt")) {
        case Verdict::Fail:
            return Refuse(failure, EIO);
        case Verdict::Short:
            if (data.size() > 1) {
                owner.MarkFired();
                return transfer(data.first(data.size() / 2));
            }
            break;
        case Verdict::Full: {
            // Overwriting allocated bytes still works on a full disk;
            // growing the file does not.
            std::uint64_t current = 0;
            // Without the current size there is no telling whether the write grows the file, so it
            // fails as an I/O error.
            if (!size(current)) return Refuse(failure, EIO);
            if (offset + data.size() > current) {
                owner.MarkFired();
                // A write that straddles the end succeeds in part. In a file of 1,000 bytes, 200
                // bytes at offset 900 store 100 and return what the transfer returns; the next
                // write, at 1,000, has no room at all and gets ENOSPC.
                if (offset >= current) return Refuse(failure, ENOSPC);
                return transfer(data.first(static_cast<std::size_t>(current - offset)));
            }
            break;
        }
        default:
            break;
    }
    return transfer(data);
}

// A chunk transport of the wrapped file (Windows: the multimedia stream),
// faulted as the file's own transfers are.
class FaultyTransport final : public ByteTransport {
public:
    // The file is only referenced, for its size when the disk is full, so it must outlive the
    // transport; the inner transport is owned.
    FaultyTransport(FaultyFileSystem& owner, File& file, Owned<ByteTransport> inner) noexcept
        : owner_(owner), file_(file), inner_(std::move(inner)) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        std::uint32_t failure = 0;
        // The failure code stays local: a caller of the transport sees only false and a `done` of
        // 0.
        return FaultyRead(owner_, offset, buffer, failure,
                          [&](std::span<std::byte> part) { return inner_->ReadAt(offset, part, done); });
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        std::uint32_t failure = 0;
        return FaultyWrite(
            owner_, offset, data, failure,
            [&](std::span<const std::byte> part) { return inner_->WriteAt(offset, part, done); },
            [&](std::uint64_t& size) { return file_.GetSize(size); });
    }

    // These calls go straight through, so they take no number and cannot fail by an armed fault.
    bool GetSize(std::uint64_t& size) noexcept override { return inner_->GetSize(size); }
    std::uint64_t MaxPosition() const noexcept override { return inner_->MaxPosition(); }
    bool Stable() const noexcept override { return inner_->Stable(); }
    std::uint32_t Close() noexcept override { return inner_->Close(); }

private:
    FaultyFileSystem& owner_;
    File& file_;
    Owned<ByteTransport> inner_;
};

class FaultyFile final : public File {
public:
    FaultyFile(FaultyFileSystem& owner, Owned<File> inner) noexcept : owner_(owner), inner_(std::move(inner)) {}

    File& Inner() noexcept { return *inner_; }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept override {
        done = 0;
        // The helper clears lastError_ first and sets it only when it refuses the call itself; an
        // error of the inner file leaves it 0, and LastError then asks that file.
        return FaultyRead(owner_, offset, buffer, lastError_,
                          [&](std::span<std::byte> part) { return inner_->ReadAt(offset, part, done); });
    }

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept override {
        done = 0;
        return FaultyWrite(
            owner_, offset, data, lastError_,
            [&](std::span<const std::byte> part) { return inner_->WriteAt(offset, part, done); },
            [&](std::uint64_t& size) { return inner_->GetSize(size); });
    }

    // The chunk transport the wrapped file offers, if any, faulted too.
    Owned<ByteTransport> OpenChunkTransport(std::uint32_t& error) noexcept override {
        Owned<ByteTransport> inner = inner_->OpenChunkTransport(error);
        // The wrapped file offers none; `error` stays as that file left it.
        if (!inner) return {};
        Owned<ByteTransport> transport = wave::Make<FaultyTransport>(owner_, *inner_, std::move(inner));
        if (!transport) error = wave::platform::kChunkOutOfMemory;
        return transport;
    }

    bool GetSize(std::uint64_t& size) noexcept override {
        lastError_ = 0;
        // Only an outright failure matters here. Short and full verdicts still use up a call
        // number, but the size is reported as usual.
        if (owner_.Count("GetSize") == Verdict::Fail) return Fail(EIO);
        // Zero means that no size is faked. Any other value is reported without asking the inner
        // file.
        if (owner_.faults.reportedSize == 0) return inner_->GetSize(size);
        size = owner_.faults.reportedSize;
        return true;
    }

    bool Truncate(std::uint64_t size) noexcept override {
        lastError_ = 0;
        if (owner_.Refuses({IoKind::Truncate, size, 0})) return Fail(EIO);
        const Verdict verdict = owner_.Count("Truncate");
        if (verdict == Verdict::Fail) return Fail(EIO);
        // Shrinking or keeping the size needs no space, so on a full disk only growth is refused.
        if (verdict == Verdict::Full && Grows(size)) return Fail(ENOSPC);
        return inner_->Truncate(size);
    }

    bool Reserve(std::uint64_t size) noexcept override {
        lastError_ = 0;
        if (owner_.Refuses({IoKind::Reserve, size, 0})) return Fail(EIO);
        const Verdict verdict = owner_.Count("Reserve");
        if (verdict == Verdict::Fail) return Fail(EIO);
        // The same rule as for Truncate: reserving no more than the file already holds still goes
        // through.
        if (verdict == Verdict::Full && Grows(size)) return Fail(ENOSPC);
        return inner_->Reserve(size);
    }

    bool Sync() noexcept override {
        lastError_ = 0;
        if (owner_.Refuses({IoKind::Sync, 0, 0})) return Fail(EIO);
        if (owner_.Count("Sync") == Verdict::Fail) return Fail(EIO);
        return inner_->Sync();
    }

    std::uint32_t LastError() const noexcept override { return lastError_ != 0 ? lastError_ : inner_->LastError(); }

private:
    bool Fail(std::uint32_t code) noexcept {
        lastError_ = code;
        return false;
    }

    // Whether `size` lies beyond the current end. An unknown current size counts as growth. A true
    // result also marks the fault as fired, so this is to be called only when the disk-full
    // verdict is in force.
    bool Grows(std::uint64_t size) noexcept {
        std::uint64_t current = 0;
        if (!inner_->GetSize(current) || size > current) {
            owner_.MarkFired();
            return true;
        }
        return false;
    }

    FaultyFileSystem& owner_;
    Owned<File> inner_;
    std::uint32_t lastError_ = 0;  // of the last call, when this wrapper failed it
};

const char* KindName(IoKind kind) {
    switch (kind) {
        case IoKind::Read: return "Read";
        case IoKind::Write: return "Write";
        case IoKind::Truncate: return "Truncate";
        case IoKind::Reserve: return "Reserve";
        case IoKind::Sync: return "Sync";
    }
    return "?";
}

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

// Offset and size are shown for transfers, as in "Write(44, 1000)"; other kinds show one number,
// which for Truncate and Reserve is the requested size.
std::string Describe(const IoEvent& event) {
    std::ostringstream out;
    out << KindName(event.kind) << "(" << event.offset;
    if (event.kind == IoKind::Read || event.kind == IoKind::Write) out << ", " << event.size;
    out << ")";
    return out.str();
}

std::string Describe(const std::vector<IoEvent>& events) {
    std::string out;
    for (const IoEvent& event : events) out += Describe(event) + " ";
    return out;
}

FaultyFileSystem::FaultyFileSystem(wave::platform::FileSystem& inner) : inner_(inner) {}

// Uninstalls itself so that the library is not left with a pointer to a destroyed object.
FaultyFileSystem::~FaultyFileSystem() { Uninstall(); }

void FaultyFileSystem::Install() {
    wave::platform::SetFileSystemForTesting(this);
    installed_ = true;
}

void FaultyFileSystem::Uninstall() {
    // Without this check, an object that was never installed would remove another one's
    // installation when destroyed.
    if (installed_) wave::platform::SetFileSystemForTesting(nullptr);
    installed_ = false;
}

// `k` counts from 1, starting with the first call after arming, because the call counter restarts
// here. The recorded events and the open and save totals are kept.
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

// Clears only the flag; the name of the call that was hit stays until the next Arm.
void FaultyFileSystem::ClearFired() {
    std::lock_guard lock(mutex_);
    fired_ = false;
}

std::string FaultyFileSystem::FiredCall() const {
    std::lock_guard lock(mutex_);
    return firedCall_;
}

void FaultyFileSystem::MarkFired() noexcept {
    std::lock_guard lock(mutex_);
    fired_ = true;
}

bool FaultyFileSystem::Refuses(const IoEvent& event) noexcept {
    std::lock_guard lock(mutex_);
    try {
        // The event is recorded before the decision, so refused calls appear among the events too.
        // Running out of memory here loses the record rather than letting an exception leave a
        // noexcept function.
        events.push_back(event);
    } catch (...) {
    }
    // The predicate runs while the lock is held. An empty one refuses nothing.
    return faults.fail && faults.fail(event);
}

FaultyFileSystem::Verdict FaultyFileSystem::Count(const char* call) noexcept {
    std::lock_guard lock(mutex_);
    const std::uint32_t n = ++calls_;
    try {
        log_.emplace_back(call);
    } catch (...) {
    }
    // With k = 3, fail-once and short hit call 3 alone, while fail-from and disk-full hit call 3
    // and every later one until the fault is changed.
    Verdict verdict = Verdict::Pass;
    switch (fault_) {
        case Fault::None: break;
        case Fault::FailOnce: verdict = n == armedAt_ ? Verdict::Fail : Verdict::Pass; break;
        case Fault::FailFrom: verdict = n >= armedAt_ ? Verdict::Fail : Verdict::Pass; break;
        case Fault::Short: verdict = n == armedAt_ ? Verdict::Short : Verdict::Pass; break;
        case Fault::DiskFull: verdict = n >= armedAt_ ? Verdict::Full : Verdict::Pass; break;
    }
    // A short or full verdict may turn out to have no effect, so the place that applies it marks
    // it as fired. The call's name, however, is kept for the first verdict of any kind, and may
    // therefore be set while the flag is not.
    if (verdict == Verdict::Fail) fired_ = true;
    if (verdict != Verdict::Pass && firedCall_.empty()) {
        try {
            firedCall_ = call;
        } catch (...) {
        }
    }
    return verdict;
}

std::vector<IoEvent> FaultyFileSystem::Of(IoKind kind) const {
    std::vector<IoEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [&](const IoEvent& event) { return event.kind == kind; });
    return out;
}

// Sizes are those the caller asked for, recorded before a slice limit or a short fault cuts them,
// so one large request counts as large even if little of it was moved.
std::vector<IoEvent> FaultyFileSystem::LargeTransfers(std::uint64_t minimum) const {
    std::vector<IoEvent> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const IoEvent& event) {
        return (event.kind == IoKind::Read || event.kind == IoKind::Write) && event.size >= minimum;
    });
    return out;
}

int FaultyFileSystem::Count(IoKind kind) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const IoEvent& event) { return event.kind == kind; }));
}

// An empty result means either that there was no inner file or that memory ran out. Callers rule
// out the first beforehand, so they can report the second as ENOMEM.
Owned<File> FaultyFileSystem::Wrap(Owned<File> inner) noexcept {
    if (!inner) return {};
    return wave::Make<FaultyFile>(*this, std::move(inner));
}

Owned<File> FaultyFileSystem::Open(const char* name, Access access, std::uint32_t& error) noexcept {
    ++opens;
    // Count runs first, so an open refused by `failOpen` still takes a number, unlike the
    // transfers refused by the predicate. Such a refusal does not set the fired flag.
    if (Count("Open") == Verdict::Fail || (failOpen && failOpen(name))) {
        error = EIO;
        return {};
    }
    Owned<File> inner = inner_.Open(name, access, error);
    if (!inner) return {};
    Owned<File> file = Wrap(std::move(inner));
    if (!file) error = ENOMEM;
    return file;
}

Owned<File> FaultyFileSystem::SaveAs(File& source, const char* target, std::uint32_t& error) noexcept {
    ++saves;
    const Verdict verdict = Count("SaveAs");
    // The test's own refusal is looked at after counting but before the armed verdict, so when
    // both apply the save reports EIO, even on a full disk.
    if (failSave && failSave(target)) {
        error = EIO;
        return {};
    }
    if (verdict == Verdict::Fail) {
        error = EIO;
        return {};
    }
    // A copy needs new space for the target.
    if (verdict == Verdict::Full) {
        MarkFired();
        error = ENOSPC;
        return {};
    }
    Owned<File> inner = inner_.SaveAs(source, target, error);
    if (!inner) return {};
    Owned<File> file = Wrap(std::move(inner));
    if (!file) error = ENOMEM;
    return file;
}

namespace {
// The native file under a wrapper of ours (a file opened before this file
// system was installed has none).
File& Unwrapped(File& file) {
    // The cast gives null for a file that is not one of these wrappers, and that file is then used
    // as it is.
    auto* wrapper = dynamic_cast<FaultyFile*>(&file);
    return wrapper != nullptr ? wrapper->Inner() : file;
}
}  // namespace

// Takes no call number and is never made to fail. The inner file system is handed its own file
// rather than the wrapper.
bool FaultyFileSystem::SameFile(File& file, const char* name) noexcept {
    return inner_.SameFile(Unwrapped(file), name);
}

Owned<ChunkStream> FaultyFileSystem::OpenChunkStream(File& file, std::uint32_t& error) noexcept {
    if (Count("OpenChunkStream") == Verdict::Fail) {
        error = wave::platform::kChunkCannotOpen;
        return {};
    }
    // The wrapper itself is passed on, not the file inside it, so that what the stream does
    // through it meets the same faults.
    return wave::platform::OpenFileChunkStream(file, error);
}

ScopedFileSystem::ScopedFileSystem(wave::platform::FileSystem& fileSystem) {
    wave::platform::SetFileSystemForTesting(&fileSystem);
}
// Resets to no test file system rather than to the one installed before, so these scopes do not
// nest.
ScopedFileSystem::~ScopedFileSystem() { wave::platform::SetFileSystemForTesting(nullptr); }

}  // namespace wavetest
