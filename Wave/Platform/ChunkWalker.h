// The one RIFF chunk walker: a ChunkStream over any ByteTransport, with the
// behaviour of the multimedia chunk calls (descend with the four searches,
// ascend with size fix-up and padding for created chunks, create plain, RIFF
// and LIST chunks, positioned reads, writes and seeks).
//
// Differences from those calls, on purpose: walks compute offsets in 64 bits
// and always move forward, so a size near 4 GiB ends a walk instead of
// wrapping it back, and a walk never leaves its parent; a read error is
// reported as such and not as "not found"; a RIFF or LIST chunk too small to
// hold its form type is an ordinary chunk (except to a RIFF search, see
// Descend). Over a stable transport, reads go through a small window so that
// walking thousands of small chunks costs a few transfers, not two per chunk;
// writes go straight to the transport and update the window, so the walker
// always sees its own writes.
#pragma once

#include <cstdint>

#include "Wave/Platform/ChunkStream.h"
#include "Wave/Platform/Memory.h"

namespace wave::platform {

class ChunkWalker final : public ChunkStream {
public:
    static constexpr std::size_t kWindowSize = 8 * 1024;

    // Walks `transport` (not owned), whose bytes end at `size` (or at a short
    // read for kUnknownSize); writes move that end on. Without a window every
    // read goes to the transport.
    ChunkWalker(ByteTransport& transport, std::uint64_t size, Bytes window) noexcept;
    // The same, owning the transport.
    ChunkWalker(Owned<ByteTransport> transport, std::uint64_t size, Bytes window) noexcept;

    std::uint32_t Descend(MMCKINFO& ck, const MMCKINFO* parent, ChunkSearch search) noexcept override;
    std::uint32_t Ascend(MMCKINFO& ck) noexcept override;
    std::uint32_t CreateChunk(MMCKINFO& ck, ChunkKind kind) noexcept override;
    bool Read(std::span<std::byte> buffer, std::uint32_t& done) noexcept override;
    bool Write(std::span<const std::byte> data, std::uint32_t& done) noexcept override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) noexcept override;
    std::uint32_t Close() noexcept override;

private:
    bool ReadBytes(std::uint64_t offset, std::span<std::byte> buffer, std::uint32_t& done) noexcept;
    bool InWindow(std::uint64_t offset, std::size_t size) const noexcept;
    bool WriteBytes(std::uint64_t offset, std::span<const std::byte> data) noexcept;
    bool WriteBytes(std::uint64_t offset, std::span<const std::byte> data, std::uint32_t& done) noexcept;

    Owned<ByteTransport> owned_;
    ByteTransport& transport_;
    std::uint64_t position_ = 0;
    std::uint64_t size_;
    Bytes window_;  // empty: every read goes to the transport
    std::uint64_t windowStart_ = 0;
    std::uint32_t windowLength_ = 0;
    bool closed_ = false;
};

// A walker over the transport, with a window when the transport is stable
// (without one when there is no memory for it). Empty on failure, error set.
Owned<ChunkStream> OpenChunkWalker(ByteTransport& transport, std::uint32_t& error) noexcept;
Owned<ChunkStream> OpenChunkWalker(Owned<ByteTransport> transport, std::uint32_t& error) noexcept;

}  // namespace wave::platform
