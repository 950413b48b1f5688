#include "Wave/Internal/HandleTable.h"

#include <array>
#include <atomic>
#include <mutex>

namespace wave {
namespace {

constexpr std::size_t kSerials = 65536;
// Lookups are one load of a record pointer, 4 or 8 bytes wide; a pointer
// the platform could only swap under a lock would make them block.
static_assert(std::atomic<WaveFile*>::is_always_lock_free);

struct Table {
    std::mutex changes;  // serialises adding and removing
    std::uint16_t lastSerial = 0;
    std::array<std::atomic<WaveFile*>, kSerials> records{};
    std::array<std::uint32_t, kSerials> handles{};  // guarded by `changes`
};

Table& TheTable() noexcept {
    static Table table;
    return table;
}

}  // namespace

std::uint32_t AllocHandle(std::uint16_t tag) noexcept {
    Owned<WaveFile> record = Make<WaveFile>();
    if (!record) return 0;

    Table& table = TheTable();
    std::lock_guard lock(table.changes);
    // The next serial that no live handle carries; a wrapped serial must not
    // reach another caller's open file.
    std::uint16_t serial = table.lastSerial;
    for (std::size_t tried = 0;; ++tried) {
        if (tried == kSerials) return 0;
        ++serial;
        if (table.records[serial].load(std::memory_order_relaxed) == nullptr) break;
    }
    table.lastSerial = serial;
    const std::uint32_t handle = (std::uint32_t{serial} << 16) | tag;
    table.handles[serial] = handle;
    table.records[serial].store(record.release(), std::memory_order_release);
    return handle;
}

WaveFile* GetHandleData(std::uint32_t handle) noexcept {
    if ((handle & 0xFFFF) != WAVE_HANDLE_TAG) return nullptr;
    return TheTable().records[handle >> 16].load(std::memory_order_acquire);
}

bool FreeHandle(std::uint32_t handle) noexcept {
    if ((handle & 0xFFFF) != WAVE_HANDLE_TAG) return false;
    Table& table = TheTable();
    Owned<WaveFile> record;
    {
        std::lock_guard lock(table.changes);
        const std::uint32_t serial = handle >> 16;
        if (table.handles[serial] != handle) return false;
        record.reset(table.records[serial].exchange(nullptr, std::memory_order_acq_rel));
        table.handles[serial] = 0;
    }
    return record != nullptr;
}

}  // namespace wave
