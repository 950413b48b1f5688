// The text items of the LIST/INFO chunk, held in the record until a commit.
#include <algorithm>
#include <cstring>
#include <optional>

#include "Wave/Internal/ChunkIds.h"
#include "Wave/Internal/HandleTable.h"
#include "Wave/Internal/Trace.h"
#include "Wave/Wave.h"

using namespace wave;

namespace {

// The first info item with this id, in list order.
ItemId FindInfoItem(WaveFile& record, FOURCC wanted) noexcept {
    return record.infoItems.Find([wanted](const ItemView& item) {
        Trace("Comparing '%c%c%c%c' to '%c%c%c%c'", IdChar(wanted, 0), IdChar(wanted, 1), IdChar(wanted, 2),
              IdChar(wanted, 3), IdChar(item.ckid, 0), IdChar(item.ckid, 1), IdChar(item.ckid, 2),
              IdChar(item.ckid, 3));
        return item.ckid == wanted;
    });
}

// An unknown id needs no test of its own: FindInfoItem gives kNoItem, and GetData answers nullopt
// for ids of zero or below. The view returned points into the record's list, so use it before the
// list changes.
std::optional<ItemView> LookUpItem(uint32_t wave, const char* id) noexcept {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || id == nullptr) return std::nullopt;
    return record->infoItems.GetData(FindInfoItem(*record, platform::StringToFourcc(id)));
}

}  // namespace

extern "C" uint32_t WAVEAPI WaveSetListChunk(uint32_t wave, const char* id, const void* data, uint32_t size) {
    WaveFile* record = GetHandleData(wave);
    if (record == nullptr || id == nullptr) return 0;
    const FOURCC ckid = platform::StringToFourcc(id);
    // Looked up before the new item is added: afterwards, the first item stored under an id would
    // be found here itself and removed again below.
    const ItemId old = FindInfoItem(*record, ckid);

    if (data != nullptr && size != 0) {
        // The replacement is stored before the old item goes, so running out
        // of memory keeps the old one.
        ChunkItem item;
        item.ckid = ckid;
        item.size = size;
        item.data = Bytes::CopyOf({static_cast<const std::byte*>(data), size});
        if (!item.data) return 0;
        if (record->infoItems.Add(std::move(item)) == kNoItem) return 0;
    }
    // Removal goes by id, so the item just added does not disturb it; a replaced item thus moves
    // to the end of the list. With null data or size 0 this is all the call does, and it succeeds
    // even when there was nothing to remove.
    if (old != kNoItem) record->infoItems.Remove(old);
    return 1;
}

extern "C" uint32_t WAVEAPI WaveGetListChunkSize(uint32_t wave, const char* id) {
    const std::optional<ItemView> item = LookUpItem(wave, id);
    return item ? item->size : 0;
}

// On entry length is the room in the buffer, on success the bytes copied: room 4 for a 10-byte
// item copies 4 and still returns 1. No terminator is added.
extern "C" uint32_t WAVEAPI WaveGetListChunk(uint32_t wave, const char* id, void* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr || *length == 0) return 0;
    const std::optional<ItemView> item = LookUpItem(wave, id);
    if (!item) return 0;
    const std::uint32_t count = std::min(*length, item->size);
    *length = count;
    if (count > 0) std::memcpy(buffer, item->data.data(), count);
    return 1;
}
