#include "viewer/image/tile_slot_table.h"

#include "platform/ui/system_metrics.h"
#include "viewer/image/tile_memory.h"

#include <algorithm>
#include <new>

CTileSlotTable::~CTileSlotTable()
{
    if (m_memory) m_memory->DropTable(this);
}

bool CTileSlotTable::SetUp(CPyramidImage* image, CTileMemory* memory, std::uint32_t level,
    std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t level_columns,
    std::uint32_t level_rows)
{
    if (m_set_up || m_closed) return false;
    m_set_up = true;
    m_image = image;
    m_memory = memory;
    m_level = level;
    m_tile_width = tile_width;
    m_tile_height = tile_height;
    m_level_columns = level_columns;
    m_level_rows = level_rows;
    if (tile_width == 0 || tile_height == 0 || level_columns == 0 || level_rows == 0) return true;

    auto const screen_width = std::max(0, platform::ui::get_system_metrics(platform::ui::SM_CXVIRTUALSCREEN));
    auto const screen_height
        = std::max(0, platform::ui::get_system_metrics(platform::ui::SM_CYVIRTUALSCREEN));
    // Twice the screen, plus one: a span of that length that does not start on a tile border
    // touches one tile more (a screen-wide view of tiles larger than the screen shows two).
    std::uint64_t columns
        = (tile_width + 2 * std::uint64_t { static_cast<std::uint32_t>(screen_width) } - 1) / tile_width + 1;
    std::uint64_t rows
        = (tile_height + 2 * std::uint64_t { static_cast<std::uint32_t>(screen_height) } - 1) / tile_height
        + 1;
    columns = std::clamp<std::uint64_t>(columns, 1, level_columns);
    rows = std::clamp<std::uint64_t>(rows, 1, level_rows);
    // Tiny tiles from a header would ask for millions of entries per level: the table stays
    // bounded (keys then share entries more often).
    while (columns * rows > kMaxEntries) {
        if (columns >= rows)
            columns = (columns + 1) / 2;
        else
            rows = (rows + 1) / 2;
    }
    m_slots.reset(new (std::nothrow) TileSlot* [columns * rows] {});
    if (!m_slots) return false;
    m_columns = static_cast<std::int32_t>(columns);
    m_rows = static_cast<std::int32_t>(rows);
    return true;
}

bool CTileSlotTable::Grow()
{
    std::uint64_t const columns = std::min<std::uint64_t>(std::uint64_t(m_columns) * 2, m_level_columns);
    std::uint64_t const rows = std::min<std::uint64_t>(std::uint64_t(m_rows) * 2, m_level_rows);
    if ((columns == std::uint64_t(m_columns) && rows == std::uint64_t(m_rows))
        || columns * rows > kMaxEntries)
        return false;
    std::unique_ptr<TileSlot*[]> slots(new (std::nothrow) TileSlot* [columns * rows] {});
    if (!slots) return false;
    std::size_t const count = static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows);
    std::swap(slots, m_slots);
    m_columns = static_cast<std::int32_t>(columns);
    m_rows = static_cast<std::int32_t>(rows);
    for (std::size_t i = 0; i < count; ++i)
        if (TileSlot* slot = slots[i]) Place(slot);
    return true;
}

void CTileSlotTable::Place(TileSlot* slot)
{
    TileSlot*& entry = m_slots[IndexOf(slot->x, slot->y)];
    TileSlot* displaced = entry;
    // The view's own slots keep their entries.
    if (displaced && m_memory && m_memory->IsInView(*displaced) && !m_memory->IsInView(*slot))
        std::swap(slot, displaced);
    entry = slot;
    // No lookup finds a displaced slot again: it stays counted until it is evicted, which a pin
    // would forbid for good.
    if (displaced) displaced->unpin();
}

bool CTileSlotTable::SetUpCopy(CPyramidImage* image, CTileMemory* memory, CTileSlotTable const& other)
{
    if (!SetUp(image, memory, other.m_level, other.m_tile_width, other.m_tile_height, other.m_level_columns,
            other.m_level_rows))
        return false;
    if (!m_slots || !other.m_slots || !memory) return true;
    // A copy displaced by a later one at the same entry stays counted until it is evicted, as
    // with lookups.
    std::size_t const count
        = static_cast<std::size_t>(other.m_columns) * static_cast<std::size_t>(other.m_rows);
    for (std::size_t i = 0; i < count; ++i) {
        TileSlot const* source = other.m_slots[i];
        if (!source || source->is_busy()) continue;
        TileSlot* copy = memory->AllocateCopy(*this, *source);
        if (!copy) continue;
        std::size_t const index = IndexOf(copy->x, copy->y);
        m_slots[index] = copy;
    }
    return true;
}

std::size_t CTileSlotTable::IndexOf(std::uint16_t x, std::uint16_t y) const
{
    return static_cast<std::size_t>(y % m_rows) * static_cast<std::size_t>(m_columns) + (x % m_columns);
}

TileSlot* CTileSlotTable::Lookup(std::uint16_t x, std::uint16_t y, SlotCreate create)
{
    if (!m_slots || !m_memory || x >= m_level_columns || y >= m_level_rows) return nullptr;
    std::size_t const index = IndexOf(x, y);
    TileSlot* slot = m_slots[index];
    if (slot && slot->x == x && slot->y == y) {
        m_memory->Touch(slot);
        return slot;
    }
    if (create == SlotCreate::No) return nullptr;
    // Two tiles of the view on one entry: the table grows until they fit (within its bound), so
    // that neither is fetched again and again.
    while (slot && m_memory->IsInView(*slot) && Grow()) {
        slot = m_slots[IndexOf(x, y)];
        if (slot && slot->x == x && slot->y == y) {
            m_memory->Touch(slot);
            return slot;
        }
    }
    slot = m_memory->Allocate(*this, m_level, x, y);
    if (!slot) return nullptr;
    TileSlot*& entry = m_slots[IndexOf(x, y)];
    if (entry && entry != slot) entry->unpin(); // see Place
    entry = slot;
    return slot;
}

TileSlot* CTileSlotTable::Peek(std::uint16_t x, std::uint16_t y) const
{
    if (!m_slots || x >= m_level_columns || y >= m_level_rows) return nullptr;
    TileSlot* slot = m_slots[IndexOf(x, y)];
    return slot && slot->x == x && slot->y == y ? slot : nullptr;
}

void CTileSlotTable::Forget(TileSlot const* slot)
{
    if (!m_slots || !slot) return;
    std::size_t const index = IndexOf(slot->x, slot->y);
    if (m_slots[index] == slot) m_slots[index] = nullptr;
}
