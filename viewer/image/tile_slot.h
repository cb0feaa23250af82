#pragma once

#include "viewer/image/tile_buffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CTileSlotTable;

// The memory of one tile of one level, allocated, counted and evicted by CTileMemory.
//
// Threads: the slot's pixels, shown level, its form, black and failure flags are read and written
// under the owning image's tile lock (CPyramidImage::tile_lock()); pin count, busy count and
// load state are atomic. A slot pointer stays valid while the caller holds the tile lock; a slot
// that the caller has marked busy (add_busy()) stays valid until the matching drop_busy(), even
// across a reset of its tile memory (the slot is then orphaned and freed by its last busy user).
struct TileSlot {
    static constexpr std::uint32_t kNoLevel = 0xFFFFFFFF;

    // Load states.
    static constexpr std::int32_t kLoaded = 0; // loaded, or being loaded
    static constexpr std::int32_t kFallback = 1; // shows a fallback picture, or its last load failed
    static constexpr std::int32_t kEmpty = 2; // new slot

    // Pixels of the tile at 24 bits per pixel or at screen depth, whichever is larger:
    // `pixel_bytes` bytes, rows top-down.
    TileBuffer pixels;
    std::uint32_t pixel_bytes { 0 };

    // The table that indexes the slot (null once it is orphaned), its level and key.
    CTileSlotTable* table { nullptr };
    std::uint32_t level { 0 };
    std::uint16_t x { 0 };
    std::uint16_t y { 0 };

    // Above 0 the slot is never evicted (slots of levels 0 and 1 created for drawing).
    std::atomic<std::int32_t> pin_count { 0 };
    std::atomic<std::int32_t> load_state { kEmpty };

    // The level whose picture the pixels hold; kNoLevel until something is drawn.
    std::uint32_t shown_level { kNoLevel };
    // True when the pixels are in the 24-bit form, false when at screen depth.
    bool is_24bit { false };
    // True while every byte of the pixels is known to be 0 (a black fallback picture, or a
    // buffer handed in as black); every other write of the pixels clears it.
    bool is_black { false };
    // True when the last load of the tile failed (missing, damaged, refused): its fallback
    // picture shows. A later successful load clears it. `failed_epoch` is the image's failure
    // epoch at that failure (CPyramidImage::ForgetFailedLoads).
    bool load_failed { false };
    std::uint32_t failed_epoch { 0 };
    // True when that failure said the tile is not there to be had (not found, or refused for
    // good), not a fault that may pass: the slot settles with its fallback until it is evicted.
    bool load_missing { false };
    // Visits that ended timed out in a row, and the time before which the paints do not ask for
    // the tile again (CTileLoader::kTimeoutPauseMs).
    std::uint32_t timeouts { 0 };
    std::chrono::steady_clock::time_point retry_at {};
    // The view mark (CTileMemory::NewView) of the last paint that showed the slot: a slot of the
    // current view is never evicted.
    std::uint32_t view_mark { 0 };

    // A loader fills the slot: busy slots are never evicted and outlive a reset.
    void add_busy() { m_busy.fetch_add(1, std::memory_order_acq_rel); }
    // True when the slot was released by its tile memory while busy and this was its last busy
    // user: the caller then deletes it.
    [[nodiscard]] bool drop_busy()
    {
        return m_busy.fetch_sub(1, std::memory_order_acq_rel) == (kReleasedBit | 1);
    }
    // Drops every pin (a slot no lookup finds again); counted by unpin_count().
    void unpin();
    // Grows with each unpin() of any slot.
    static std::uint64_t unpin_count();
    // A slot's load state leaves kLoaded only while it is busy, or under the image's tile lock
    // right after a lookup used it (CTileSlotTable::Lookup, which touches it): its tile memory
    // relies on this to skip, in its search for slots without a loaded tile, those it has found
    // loaded and not busy.
    bool is_busy() const { return (m_busy.load(std::memory_order_acquire) & ~kReleasedBit) != 0; }
    std::int32_t busy_count() const { return m_busy.load(std::memory_order_acquire) & ~kReleasedBit; }
    // Set when the tile memory has let go of the slot.
    bool is_released() const { return (m_busy.load(std::memory_order_acquire) & kReleasedBit) != 0; }
    bool is_pinned() const { return pin_count.load(std::memory_order_acquire) > 0; }
    bool is_loaded() const { return load_state.load(std::memory_order_acquire) == kLoaded; }

private:
    friend class CTileMemory;
    static constexpr std::int32_t kReleasedBit = 0x40000000;

    // Marks the slot released; true when nobody holds it busy (the caller then deletes it).
    bool release() { return (m_busy.fetch_or(kReleasedBit, std::memory_order_acq_rel) & ~kReleasedBit) == 0; }

    std::atomic<std::int32_t> m_busy { 0 };
    // Least-recently-used order of the tile memory (its lock): the neighbours in its list, and
    // when the slot was last used (a count that grows with each use).
    TileSlot* m_older { nullptr };
    TileSlot* m_newer { nullptr };
    std::uint64_t m_used_at { 0 };
    // Set while the slot waits in the tile memory's list of slots of the current view.
    bool m_parked { false };
};
