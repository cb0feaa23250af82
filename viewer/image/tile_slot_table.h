#pragma once

#include "viewer/image/tile_slot.h"

#include <cstdint>
#include <memory>

class CPyramidImage;
class CTileMemory;

enum class SlotCreate { No, Yes };

// The per-level index from a tile key to its slot: a direct-mapped table that covers about
// twice the virtual screen (but never more than the level's grid). A key whose entry is taken
// by another key replaces it; the displaced slot stays counted in the tile memory until it is
// evicted.
//
// Threads: used under the owning image's tile lock; the tile memory calls Forget under its own
// lock, taken inside the tile lock.
class CTileSlotTable {
public:
    // The most entries of one table (1 MB of pointers), whatever the tile size.
    static constexpr std::uint64_t kMaxEntries = std::uint64_t { 1 } << 17;

    CTileSlotTable() = default;
    // Frees the slots of the table from the tile memory.
    ~CTileSlotTable();
    CTileSlotTable(CTileSlotTable const&) = delete;
    CTileSlotTable& operator=(CTileSlotTable const&) = delete;

    // Sizes the table from the virtual screen: columns = (tile width + 2 x screen width - 1) /
    // tile width + 1 and rows likewise, each at least 1 and at most the level's grid, halved
    // until the table has at most kMaxEntries entries. A lookup that would put a tile on the
    // entry of another tile of the current view (CTileMemory::IsInView) grows the table first. Once per
    // table, and never for a closed one. False when already set up or closed, or when the
    // array cannot be had. A level without tiles gets no array (every lookup answers null).
    bool SetUp(CPyramidImage* image, CTileMemory* memory, std::uint32_t level, std::uint32_t tile_width,
        std::uint32_t tile_height, std::uint32_t level_columns, std::uint32_t level_rows);
    // Sets up from `other`'s level, then copies every slot of `other` that exists and is not
    // busy into `memory` (CTileMemory::AllocateCopy). Requires: `other`'s image's tile lock.
    bool SetUpCopy(CPyramidImage* image, CTileMemory* memory, CTileSlotTable const& other);

    // The slot of (x, y): touched as used when found; else, with SlotCreate::Yes, a new slot
    // (CTileMemory::Allocate, which may throw TileMemoryError) stored at its entry. Null for
    // keys outside the level's grid, without an array, or without create.
    TileSlot* Lookup(std::uint16_t x, std::uint16_t y, SlotCreate create);
    // The slot of (x, y) when present, without counting a use.
    TileSlot* Peek(std::uint16_t x, std::uint16_t y) const;
    // Clears the entry of `slot` when it holds that very slot.
    void Forget(TileSlot const* slot);
    // Marks the table closed: it is never set up again.
    void Close() { m_closed = true; }

    CPyramidImage* image() const { return m_image; }
    std::uint32_t level() const { return m_level; }
    std::uint32_t tile_width() const { return m_tile_width; }
    std::uint32_t tile_height() const { return m_tile_height; }
    std::uint32_t level_columns() const { return m_level_columns; }
    std::uint32_t level_rows() const { return m_level_rows; }
    std::int32_t table_columns() const { return m_columns; }
    std::int32_t table_rows() const { return m_rows; }
    bool is_closed() const { return m_closed; }

private:
    std::size_t IndexOf(std::uint16_t x, std::uint16_t y) const;
    // Doubles the columns and rows (within the level's grid and kMaxEntries) and places every
    // slot anew. False when the table cannot grow.
    bool Grow();
    // Stores `slot` at its entry; of two slots on one entry a slot of the current view stays.
    // The slot that loses its entry loses its pin.
    void Place(TileSlot* slot);

    CPyramidImage* m_image { nullptr };
    CTileMemory* m_memory { nullptr };
    std::uint32_t m_level { 0 };
    std::uint32_t m_tile_width { 0 };
    std::uint32_t m_tile_height { 0 };
    std::uint32_t m_level_columns { 0 };
    std::uint32_t m_level_rows { 0 };
    std::int32_t m_columns { 0 };
    std::int32_t m_rows { 0 };
    std::unique_ptr<TileSlot*[]> m_slots;
    bool m_set_up { false };
    bool m_closed { false };
};
