// Wave.hpp - a header-only C++20 interface over the C API of Wave.h.
//
// Wave::File owns one wave handle and closes it when it goes away; it can be
// moved but not copied. Reads and writes take std::span, getters return
// std::optional (empty when the library reports failure), and info items go in
// as std::string_view and come out as std::string. Nothing here throws except
// std::bad_alloc from the strings and vectors it returns.
//
// Like the C API, a File must be used by one thread at a time; different
// Files may be used on different threads.
#pragma once

#include <Wave/Wave.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Wave {

enum class Mode : std::uint32_t {
    Read = WAVE_OPEN_READ,            // an existing file, shared with other readers
    ReadWrite = WAVE_OPEN_READWRITE,  // creates a missing file; excludes other openers
};

// Wave format tags used by the helpers below.
inline constexpr std::uint16_t FormatPcm = 1;

// A PCM format block with the derived fields filled in.
constexpr WAVEFORMATEX PcmFormat(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bitsPerSample) noexcept {
    WAVEFORMATEX format{};
    format.wFormatTag = FormatPcm;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.wBitsPerSample = bitsPerSample;
    format.nBlockAlign = static_cast<std::uint16_t>(channels * ((bitsPerSample + 7) / 8));
    format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

class File {
public:
    File() noexcept = default;

    // Takes over a handle from WaveOpen (0 gives a closed File).
    explicit File(WAVEHANDLE handle) noexcept : handle_(handle) {}

    // Opens a file; the result is closed (false) when WaveOpen failed.
    static File Open(std::string_view fileName, Mode mode) {
        const std::string name(fileName);  // the C API needs a terminating zero
        return File(WaveOpen(name.c_str(), static_cast<std::uint32_t>(mode)));
    }

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    File(File&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }

    ~File() { Close(); }

    explicit operator bool() const noexcept { return handle_ != 0; }
    bool IsOpen() const noexcept { return handle_ != 0; }
    WAVEHANDLE Handle() const noexcept { return handle_; }

    // Gives up ownership: the caller must WaveClose the returned handle.
    [[nodiscard]] WAVEHANDLE Release() noexcept { return std::exchange(handle_, 0); }

    // Closes without committing. True when a handle was open and closed.
    bool Close() noexcept {
        const WAVEHANDLE handle = std::exchange(handle_, 0);
        return handle != 0 && WaveClose(handle) != 0;
    }

    // --- format and totals

    // The first 18 bytes of the format block (the extra bytes are in FormatBlock).
    std::optional<WAVEFORMATEX> Format() const noexcept {
        WAVEFORMATEX format{};
        if (!WaveGetFormat(handle_, &format, sizeof format)) return std::nullopt;
        return format;
    }

    // The whole format block: 18 bytes for PCM, 18 + cbSize otherwise.
    std::optional<std::vector<std::byte>> FormatBlock() const {
        const auto head = Format();
        if (!head) return std::nullopt;
        const std::size_t size = head->wFormatTag == FormatPcm ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + head->cbSize;
        std::vector<std::byte> block(size);
        if (!WaveGetFormat(handle_, block.data(), static_cast<std::uint32_t>(size))) return std::nullopt;
        return block;
    }

    bool SetFormat(const WAVEFORMATEX& format) noexcept {
        // A non-PCM block is 18 + cbSize bytes long; this overload holds only 18.
        if (format.wFormatTag != FormatPcm && format.cbSize != 0) return false;
        return WaveSetFormat(handle_, &format) != 0;
    }

    // A whole format block with its extra bytes; refused when it is shorter
    // than the size its own cbSize claims.
    bool SetFormat(std::span<const std::byte> block) noexcept {
        if (block.size() < sizeof(WAVEFORMATEX)) return false;
        WAVEFORMATEX head{};
        std::memcpy(&head, block.data(), sizeof head);
        if (head.wFormatTag != FormatPcm && block.size() < sizeof(WAVEFORMATEX) + head.cbSize) return false;
        return WaveSetFormat(handle_, reinterpret_cast<const WAVEFORMATEX*>(block.data())) != 0;
    }

    std::optional<std::uint32_t> DataLength() const noexcept { return Get(WaveGetDataLength); }
    std::optional<std::uint32_t> SampleCount() const noexcept { return Get(WaveGetSampleCount); }

    // --- reading and positioning

    // Reads whole blocks into the buffer and returns the part that was
    // filled: empty at the end of the audio or on failure.
    std::span<std::byte> Read(std::span<std::byte> buffer) noexcept {
        std::uint32_t length = ClampLength(buffer.size());
        if (length == 0 || !WaveReadData(handle_, buffer.data(), &length)) return {};
        return buffer.first(length);
    }

    // The same for a buffer of samples (for example std::int16_t); a partial
    // last element is left out of the result.
    template <typename T, std::size_t Extent>
        requires(std::is_trivially_copyable_v<T> && !std::is_const_v<T> && !std::is_same_v<T, std::byte>)
    std::span<T> Read(std::span<T, Extent> buffer) noexcept {
        const auto bytes = Read(std::span<std::byte>(std::as_writable_bytes(buffer)));
        return std::span<T>(buffer).first(bytes.size() / sizeof(T));
    }

    bool CanSetPosition() const noexcept { return WaveCanSetPosition(handle_) != 0; }

    // Moves to the block at or before `sample` and returns the sample reached.
    std::optional<std::uint32_t> SetPosition(std::uint32_t sample) noexcept {
        if (!WaveSetPosition(handle_, &sample)) return std::nullopt;
        return sample;
    }

    std::optional<std::uint32_t> Position() const noexcept { return Get(WaveGetPosition); }

    // --- writing and committing

    // Writes at the current position and returns the bytes written (the
    // offer rounded down to whole blocks). durationMs is needed for formats
    // other than PCM.
    std::optional<std::uint32_t> Write(std::span<const std::byte> data, std::uint32_t durationMs = 0) noexcept {
        if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        std::uint32_t length = static_cast<std::uint32_t>(data.size());
        if (!WaveWriteData(handle_, data.data(), &length, durationMs)) return std::nullopt;
        return length;
    }

    template <typename T, std::size_t Extent>
        requires(std::is_trivially_copyable_v<T> && !std::is_same_v<std::remove_const_t<T>, std::byte>)
    std::optional<std::uint32_t> Write(std::span<T, Extent> data, std::uint32_t durationMs = 0) noexcept {
        return Write(std::span<const std::byte>(std::as_bytes(data)), durationMs);
    }

    // Commits the header (audio was written straight to the file already).
    bool Flush() noexcept { return WaveFlush(handle_) != 0; }
    // Discards the audio and commits.
    bool Reset() noexcept { return WaveReset(handle_) != 0; }

    // --- info items (in memory until the next commit)

    // Stores text with a terminating zero, as INFO strings usually are.
    bool SetItem(std::string_view id, std::string_view text) {
        std::string stored(text);
        return SetItemBytes(id, std::as_bytes(std::span(stored.c_str(), stored.size() + 1)));
    }

    // Stores the bytes exactly as given; an empty span deletes the item.
    bool SetItemBytes(std::string_view id, std::span<const std::byte> bytes) noexcept {
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        const ItemId key(id);
        return WaveSetListChunk(handle_, key.text, bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0;
    }

    bool DeleteItem(std::string_view id) noexcept {
        const ItemId key(id);
        return WaveSetListChunk(handle_, key.text, nullptr, 0) != 0;
    }

    // The item's text without its trailing zero bytes; empty optional when
    // there is no such item.
    std::optional<std::string> Item(std::string_view id) const {
        auto bytes = ItemBytes(id);
        if (!bytes) return std::nullopt;
        std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }

    // The item's bytes as stored.
    std::optional<std::vector<std::byte>> ItemBytes(std::string_view id) const {
        const ItemId key(id);
        const std::uint32_t size = WaveGetListChunkSize(handle_, key.text);
        // Size 0 means "no item" or "an empty item"; a one-byte read tells them apart.
        std::vector<std::byte> bytes(size == 0 ? 1 : size);
        std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        if (!WaveGetListChunk(handle_, key.text, bytes.data(), &length)) return std::nullopt;
        bytes.resize(length);
        return bytes;
    }

    // --- file name

    std::optional<std::string> FileName() const {
        char name[260] = {};
        if (!WaveGetFilename(handle_, name, sizeof name)) return std::nullopt;
        return std::string(name);
    }

    // Saves the file under a new name and goes on with the copy.
    bool SaveAs(std::string_view newName) {
        const std::string name(newName);
        return WaveSetFilename(handle_, name.c_str()) != 0;
    }

private:
    // The C API takes ids as zero-terminated text and uses the first four characters.
    struct ItemId {
        explicit ItemId(std::string_view id) noexcept {
            const std::size_t n = id.size() < 4 ? id.size() : 4;
            std::memcpy(text, id.data(), n);
            text[n] = '\0';
        }
        char text[5] = {};
    };

    static std::uint32_t ClampLength(std::size_t size) noexcept {
        constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(size < most ? size : most);
    }

    std::optional<std::uint32_t> Get(std::uint32_t(WAVEAPI* getter)(std::uint32_t, std::uint32_t*)) const noexcept {
        std::uint32_t value = 0;
        if (!getter(handle_, &value)) return std::nullopt;
        return value;
    }

    WAVEHANDLE handle_ = 0;
};

}  // namespace Wave
