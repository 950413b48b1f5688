// A file system for tests that wraps another one (the native one by default)
// and counts every call that can fail: opening, copying, opening a chunk
// stream, and every call on an open file. It can make the k-th call fail once,
// make every call from the k-th on fail, make the k-th transfer move fewer
// bytes than asked, or fill the disk from the k-th call on.
//
// Chunk streams are the portable ones over the wrapped file, so every byte the
// engine moves, chunk-level or not, goes through the counted file calls.
#pragma once

#include <cstdint>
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

class FaultyFileSystem final : public wave::platform::FileSystem {
public:
    explicit FaultyFileSystem(wave::platform::FileSystem& inner = wave::platform::NativeFileSystem());
    ~FaultyFileSystem() override;

    // Installs this file system in the engine for the lifetime of the object.
    void Install();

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

    wave::Owned<wave::platform::File> Open(const char* name, wave::platform::Access access,
                                           std::uint32_t& error) noexcept override;
    bool Copy(const char* from, const char* to, std::uint32_t& error) noexcept override;
    bool SameFile(const char* a, const char* b) noexcept override;
    wave::Owned<wave::platform::ChunkStream> OpenChunkStream(wave::platform::File& file,
                                                             std::uint32_t& error) noexcept override;

    // What a counted call should do.
    enum class Verdict { Pass, Fail, Short, Full };
    Verdict Count(const char* call) noexcept;
    // A Short or DiskFull verdict actually cut or refused a transfer.
    void MarkFired() noexcept;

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

}  // namespace wavetest
