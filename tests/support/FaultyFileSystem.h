// The one wrapping file system of the tests: it passes every call on to
// another file system (the native one by default) and can both log and break
// what passes.
//
// - It counts every call that can fail (opening, saving, opening a chunk
//   stream, every call on an open file) and can make the k-th call fail once,
//   make every call from the k-th on fail, make the k-th transfer move fewer
//   bytes than asked, or fill the disk from the k-th call on (Arm).
// - It logs the transfers of its files with their offsets and sizes (events)
//   and can fail the ones a predicate picks, hand writes on in slices, report
//   a size other than the real one, or refuse opens by name (faults).
//
// Chunk streams are the portable ones over the wrapped file, so every byte the
// engine moves, chunk-level or not, goes through the counted, logged calls.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Wave/Platform/Platform.h"

namespace wavetest {

enum class Fault {
    None,
    FailOnce,   // the k-th call fails, later calls work again
    FailFrom,   // the k-th call and every later one fail
    Short,      // the k-th read or write moves half of what it was asked (others pass)
    DiskFull,   // from the k-th call on, no file can grow
};

const char* FaultName(Fault fault);

enum class IoKind { Read, Write, Truncate, Reserve, Sync };

struct IoEvent {
    IoKind kind;
    std::uint64_t offset;  // the new size for Truncate and Reserve
    std::uint64_t size;    // bytes asked for (Read/Write)
    bool operator==(const IoEvent&) const = default;
};
std::string Describe(const IoEvent& event);
std::string Describe(const std::vector<IoEvent>& events);

// What the file system does to the logged transfers it passes on.
struct IoFaults {
    // Writes are handed on in slices of at most this many bytes (short writes).
    std::uint64_t maxWriteSlice = 0;  // 0: whole
    // When not 0, the size every file reports (a huge file without the disk).
    std::uint64_t reportedSize = 0;
    // Returning true fails the call before it reaches the file.
    std::function<bool(const IoEvent&)> fail;
};

class FaultyFileSystem final : public wave::platform::FileSystem {
public:
    explicit FaultyFileSystem(wave::platform::FileSystem& inner = wave::platform::NativeFileSystem());
    ~FaultyFileSystem() override;
    FaultyFileSystem(const FaultyFileSystem&) = delete;
    FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

    // Makes this the engine's file system until Uninstall or destruction.
    void Install();
    void Uninstall();

    // Wraps a file opened elsewhere so that its calls are counted and logged here.
    wave::Owned<wave::platform::File> Wrap(wave::Owned<wave::platform::File> inner) noexcept;

    // Arms a fault at call number k (counted from 1 since the last Arm);
    // Fault::None only counts.
    void Arm(Fault fault, std::uint32_t k);
    void Disarm() { Arm(Fault::None, 0); }

    std::uint32_t Calls() const;
    // True once the armed fault changed the outcome of a call (for Short: a
    // transfer was cut).
    bool Fired() const;
    // Clears the fired flag (to tell which API call met the fault).
    void ClearFired();
    // What the fault first hit, e.g. "WriteAt", for failure messages.
    std::string FiredCall() const;
    // The names of the calls counted since the last Arm, in order.
    std::vector<std::string> Log() const;

    // The logged transfers, in order (cleared by the test, not by Arm).
    std::vector<IoEvent> events;
    IoFaults faults;
    // Returning true makes the open of that name fail (as a locked file does).
    std::function<bool(const char*)> failOpen;
    // Returning true makes a save to that name fail before it starts.
    std::function<bool(const char*)> failSave;
    int opens = 0;  // calls of Open
    int saves = 0;  // calls of SaveAs

    std::vector<IoEvent> Of(IoKind kind) const;
    // Reads and writes of at least minimum bytes (the mover's pieces, not the
    // chunk stream's small transfers).
    std::vector<IoEvent> LargeTransfers(std::uint64_t minimum = 64 * 1024) const;
    int Count(IoKind kind) const;

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override;
    // Counted as one call; the copy's reads go through the source's counted
    // calls, and the new file is wrapped like an opened one.
    wave::Owned<wave::platform::File> SaveAs(wave::platform::File& source, const char* target,
                                             std::uint32_t& error) noexcept override;
    bool SameFile(wave::platform::File& file, const char* name) noexcept override;
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override;

    // What a call on a file should do; called by the wrapped files.
    enum class Verdict { Pass, Fail, Short, Full };
    Verdict Count(const char* call) noexcept;
    // A Short or DiskFull verdict actually cut or refused a transfer.
    void MarkFired() noexcept;
    // Logs a transfer; true when `faults.fail` refuses it.
    bool Refuses(const IoEvent& event) noexcept;

private:
    wave::platform::FileSystem& inner_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    std::uint32_t armedAt_ = 0;
    std::uint32_t calls_ = 0;
    bool fired_ = false;
    std::string firedCall_;
    std::vector<std::string> log_;
    bool installed_ = false;
};

// Installs a file system for the engine while in scope.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(wave::platform::FileSystem& fileSystem);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

}  // namespace wavetest
