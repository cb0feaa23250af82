#pragma once

#include "viewer/image/tile_buffer.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Pixel buffers of freed tile slots, kept for the next slots of any tile memory of the process:
// the next image (of the same viewer or of a new one) draws and decodes into pages that are
// already there, instead of having the system find, clear and charge fresh pages for each
// tile. Buffers of one size are kept, the size last put in; a buffer of another size empties
// the pool first.
//
// Bound: the pool never holds more than its capacity, by default the lesser of kMaxBytes
// (128 MB) and a sixteenth of the physical memory; a buffer that would pass it is freed. The
// kept buffers are counted in no tile memory's use or budget: they are what closed images,
// ended tile loaders and evictions beyond a tile memory's few spares gave back, and stay
// resident until taken. A buffer the pool lets go (refused, dropped for a new size, released)
// gives its memory back to the system (TileBuffer), so that what the process keeps of tiles no
// longer shown is the pool's bound, whichever sizes came before.
// Release() frees every kept buffer. The process's pool lives as long as the process (the
// viewer's library, like every module, stays loaded until then); it is closed, and its buffers
// freed, when the process exits.
//
// Contents: a taken buffer holds whatever it held; its new slot's fallback picture or tile
// writes every byte before anyone reads it.
//
// Threads: any; one lock, a leaf lock (taken inside a tile memory's lock, never the other
// way round). Buffers are freed outside it.
class CTileBufferPool {
public:
    static constexpr std::uint64_t kMaxBytes = std::uint64_t { 128 } << 20;

    // The process's pool, used by every tile memory that is given no other. Never destroyed:
    // threads that end during the process's exit may still give buffers back.
    static CTileBufferPool& Shared();

    // `capacity` in bytes; 0: the default, read from the physical memory at every put.
    explicit CTileBufferPool(std::uint64_t capacity = 0);
    ~CTileBufferPool();
    CTileBufferPool(CTileBufferPool const&) = delete;
    CTileBufferPool& operator=(CTileBufferPool const&) = delete;

    // A kept buffer of exactly `bytes` bytes, the last one put in; null when none is kept.
    TileBuffer Take(std::uint32_t bytes);
    // Keeps `buffer` of `bytes` bytes for a later Take, or frees it when it would pass the
    // capacity or the pool is closed.
    void Put(TileBuffer buffer, std::uint32_t bytes);
    // Frees every kept buffer.
    void Release();
    // Releases and keeps nothing from now on.
    void Close();

    std::uint64_t capacity() const;
    // Bytes and number of the kept buffers.
    std::uint64_t held_bytes() const;
    std::size_t held_count() const;

private:
    std::uint64_t const m_capacity;
    mutable std::mutex m_lock;
    std::vector<TileBuffer> m_buffers;
    std::uint32_t m_bytes { 0 };
    std::uint64_t m_held { 0 };
    bool m_closed { false };
};
