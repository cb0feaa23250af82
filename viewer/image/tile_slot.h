#pragma once

#include "viewer/image/tile_buffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class CTileSlotTable;

// How the last load of a tile ended (TileSlot::outcome).
enum class TileOutcome : std::uint8_t { None, Unread, Missing, TimedOut };

// The memory of one tile of one level, allocated, counted and evicted by CTileMemory.
//
// Threads: the slot's pixels, shown level, its form, black flag and outcome are read and written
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
    // How the last load of the tile ended; a load that stored the tile makes it None again.
    // Unread: a fault that may pass (a damaged tile, 5xx, a reset): the fallback shows, and the
    // tile is asked for again once the view moves (`failed_epoch` is the image's failure epoch
    // at that failure, CPyramidImage::ForgetFailedLoads). Missing: not there to be had (not
    // found, refused for good, a connection refused): settled with its fallback until the slot is
    // evicted. TimedOut: the fallback shows while the tile waits for its next try, at
    // `retry_at` (CTileLoader::kTimeoutPauseMs).
    TileOutcome outcome { TileOutcome::None };
    std::uint32_t failed_epoch { 0 };
    // Visits that ended timed out in a row (the retry schedule's step), and when the next try
    // is due.
    std::uint32_t timeouts { 0 };
    std::chrono::steady_clock::time_point retry_at {};
    // The last load failed and the fallback shows for good or until the view moves.
    bool is_unread() const { return outcome == TileOutcome::Unread || outcome == TileOutcome::Missing; }
    // The last load timed out and the tile is not being loaded: it waits for its next try.
    bool waits_for_retry() const { return outcome == TileOutcome::TimedOut && !is_loaded(); }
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
