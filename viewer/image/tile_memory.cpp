/*
 * Budgets the pixel memory of tile slots. Each slot is created with a buffer taken from local
 * spares, from the process's buffer pool, or from a new allocation, and is kept in a
 * least-recently-used list that is ordered by the m_used_at stamp. When a new slot would go over
 * the budget, Evict walks that list from the oldest end. It frees slots that are neither pinned
 * nor busy, first only those without a loaded tile, and moves slots of the current view into a
 * parked list that is merged back once the view mark changes. m_loaded_upto lets later evictions
 * skip a leading run of slots already found unfreeable. All state is guarded by m_lock, which
 * every public method takes; the private list helpers expect it to be held.
 */
#include "viewer/image/tile_memory.h"

#include "foundation/system/system_info.h"
#include "platform/base/system_facts.h"
#include "viewer/image/tile_slot_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void TileMemoryError::get_message(char* buffer, std::uint32_t size) const
{
    copy_message(buffer, size, "no memory");
}

namespace {

std::atomic<std::uint64_t> g_unpins { 0 };

} // namespace

// The process-wide unpin counter tells Evict that some slot it skipped as pinned may be freeable
// now.
void TileSlot::unpin()
{
    pin_count.store(0);
    g_unpins.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t TileSlot::unpin_count()
{
    return g_unpins.load(std::memory_order_acquire);
}

CTileMemory::CTileMemory(int screen_bpp, CTileBufferPool* pool)
    : m_screen_bpp(screen_bpp > 0 ? screen_bpp : get_screen_bpp())
    , m_pool(pool)
{ }

CTileMemory::~CTileMemory()
{
    Close();
}

void CTileMemory::SetBudget(std::uint32_t megabytes)
{
    std::lock_guard guard(m_lock);
    // Only the first budget sticks, because later calls leave a nonzero budget alone; Reset sets
    // it back to 0.
    if (m_budget == 0) m_budget = std::uint64_t { megabytes } << 20;
}

void CTileMemory::EstimateBudget(std::uint32_t image_width, std::uint32_t image_height)
{
    // Counts 128×128 units, rounding each side up: a 1000×300 image gives 8 × 3 = 24 units.
    std::uint64_t const units
        = ((std::uint64_t { image_width } + 127) >> 7) * ((std::uint64_t { image_height } + 127) >> 7);
    std::uint64_t const physical = platform::base::physical_memory_bytes();
    // Units reach 2^50: an image whose estimate would pass 64 bits is capped by the physical
    // memory anyway.
    std::uint64_t const per_unit = static_cast<std::uint64_t>(m_screen_bpp) * 16384 / 8;
    // At 32 bpp a unit takes 65536 bytes, so a 1024×1024 image (64 units) asks for 64 × 65536 × 4
    // / 3 = 5592405 bytes. That is 5 MB after the shift, unless kMinimumEstimate is higher. The
    // comparison against physical memory runs before any multiplication, so the product cannot
    // overflow.
    std::uint64_t bytes = units > (physical / per_unit) * 3 / 4 + 1 ? physical : units * per_unit * 4 / 3;
    bytes = std::min(bytes, physical);
    bytes = std::max(bytes, kMinimumEstimate);
    std::uint64_t const megabytes = std::min<std::uint64_t>(bytes >> 20, 0xFFFFFFFF);
    SetBudget(static_cast<std::uint32_t>(megabytes));
}

std::uint32_t CTileMemory::SlotBytes(std::uint32_t tile_width, std::uint32_t tile_height) const
{
    std::uint64_t const screen = RowBytes(tile_width, m_screen_bpp) * tile_height;
    std::uint64_t const decoded = RowBytes(tile_width, 24) * tile_height;
    std::uint64_t const bytes = std::max(screen, decoded);
    // A slot must hold both the screen form and the 24-bit decoded form of a tile, so it takes the
    // larger of the two. A size past 32 bits becomes 0, which callers treat as an error.
    return bytes > 0xFFFFFFFF ? 0 : static_cast<std::uint32_t>(bytes);
}

TileSlot* CTileMemory::NewSlot(CTileSlotTable& table, std::uint32_t bytes)
{
    auto* slot = new (std::nothrow) TileSlot;
    if (!slot) throw TileMemoryError();
    // A change of slot size makes every spare useless, so the spares of the old size are dropped.
    if (bytes != m_spare_bytes) {
        m_spares.clear();
        m_black_spares.clear();
        m_spare_bytes = bytes;
    }
    // All-zero spares come first; they are marked is_black and can serve as the black fallback
    // without being cleared.
    if (!m_black_spares.empty()) {
        slot->pixels = std::move(m_black_spares.back());
        m_black_spares.pop_back();
        slot->is_black = true;
    } else if (!m_spares.empty()) {
        slot->pixels = std::move(m_spares.back());
        m_spares.pop_back();
    } else if (bytes) {
        if (m_pool) slot->pixels = m_pool->Take(bytes);
        if (!slot->pixels) slot->pixels = TileBuffer::Allocate(bytes);
    }
    // With neither a spare, a pooled buffer nor a new allocation, the slot is deleted and the
    // error is thrown; the caller's lock_guard releases m_lock.
    if (!slot->pixels) {
        delete slot;
        throw TileMemoryError();
    }
    slot->pixel_bytes = bytes;
    slot->table = &table;
    slot->is_24bit = m_screen_bpp == 24;
    return slot;
}

TileSlot* CTileMemory::Allocate(CTileSlotTable& table, std::uint32_t level, std::uint16_t x, std::uint16_t y)
{
    std::lock_guard guard(m_lock);
    if (m_closed) return nullptr;
    std::uint32_t const bytes = SlotBytes(table.tile_width(), table.tile_height());
    if (bytes == 0) throw TileMemoryError();
    // When eviction cannot make enough room, the slot is still created, so m_used may go above
    // m_budget.
    if (m_used + bytes + kSlotOverhead > m_budget) Evict(bytes + kSlotOverhead);
    TileSlot* slot = NewSlot(table, bytes);
    slot->level = level;
    slot->x = x;
    slot->y = y;
    m_used += bytes + kSlotOverhead;
    ++m_count;
    Link(slot);
    return slot;
}

TileSlot* CTileMemory::AllocateCopy(CTileSlotTable& table, TileSlot const& other)
{
    std::lock_guard guard(m_lock);
    if (m_closed) return nullptr;
    std::uint32_t const bytes = SlotBytes(table.tile_width(), table.tile_height());
    // Only a slot of the same byte size can be copied, because its buffer is copied whole.
    if (bytes == 0 || bytes != other.pixel_bytes) return nullptr;
    if (m_used + bytes + kSlotOverhead > m_budget) Evict(bytes + kSlotOverhead);
    TileSlot* slot = NewSlot(table, bytes);
    std::memcpy(slot->pixels.get(), other.pixels.get(), bytes);
    slot->is_black = other.is_black;
    slot->level = other.level;
    slot->x = other.x;
    slot->y = other.y;
    slot->pin_count.store(other.pin_count.load());
    slot->load_state.store(other.load_state.load());
    slot->shown_level = other.shown_level;
    slot->outcome = other.outcome;
    slot->failed_epoch = other.failed_epoch;
    slot->timeouts = other.timeouts;
    slot->retry_at = other.retry_at;
    slot->is_24bit = other.is_24bit;
    m_used += bytes + kSlotOverhead;
    ++m_count;
    Link(slot);
    return slot;
}

void CTileMemory::Touch(TileSlot* slot)
{
    std::lock_guard guard(m_lock);
    // A released slot is no longer in either list; a slot that is already newest needs no move. A
    // parked slot goes back into the main list.
    if (!slot || slot == m_newest || slot->is_released()) return;
    Unlink(slot);
    Link(slot);
}

std::uint32_t CTileMemory::NewView()
{
    std::lock_guard guard(m_lock);
    // Slots of the last view may go now, also those without a loaded tile.
    m_loaded_upto = nullptr;
    // The mark skips 0 when it wraps, because 0 means that no slot is in view.
    if (++m_view_mark == 0) m_view_mark = 1;
    return m_view_mark;
}

std::uint32_t CTileMemory::view_mark() const
{
    std::lock_guard guard(m_lock);
    return m_view_mark;
}

bool CTileMemory::IsInView(TileSlot const& slot) const
{
    std::lock_guard guard(m_lock);
    // A slot's view_mark is set elsewhere; it counts as in view only when it equals the current
    // mark.
    return m_view_mark != 0 && slot.view_mark == m_view_mark;
}

namespace {

// Asks the system for the whole pages of a new buffer in one call where it can, instead of one
// fault per page when they are first written.
void populate(std::uint8_t* buffer, std::uint32_t bytes, std::uint32_t page_bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    auto const start = reinterpret_cast<std::uintptr_t>(buffer);
    // Only whole pages inside the buffer are advised. With 4096-byte pages, a buffer at 0x1010 of
    // 0x3000 bytes gives first 0x2000 and end 0x4000, so one page is advised. page_bytes must be a
    // power of two for the masks.
    std::uintptr_t const first = (start + page_bytes - 1) & ~std::uintptr_t { page_bytes - 1 };
    std::uintptr_t const end = (start + bytes) & ~std::uintptr_t { page_bytes - 1 };
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)buffer;
    (void)bytes;
    (void)page_bytes;
#endif
}

} // namespace

void CTileMemory::PrepareSpare()
{
    std::uint32_t bytes = 0;
    {
        std::lock_guard guard(m_lock);
        // The checks run under the lock, while the allocation below runs outside it.
        if (m_closed || m_spare_bytes == 0 || m_spares.size() >= kPreparedSpares
            || !HasSpareRoom(m_spares.size()))
            return;
        bytes = m_spare_bytes;
    }
    // The contents need no clearing, as a slot's fallback picture or its tile writes every
    // byte before anyone reads it.
    TileBuffer buffer;
    if (m_pool) buffer = m_pool->Take(bytes);
    if (!buffer) {
        buffer = TileBuffer::Allocate(bytes);
        if (!buffer) return;
        // Faults the pages in here, outside the callers' locks.
        populate(buffer.get(), bytes, kPageBytes);
        // One write per page faults in every page where madvise is not available or is ignored.
        for (std::uint32_t at = 0; at < bytes; at += kPageBytes)
            buffer[at] = 0;
    }
    {
        std::lock_guard guard(m_lock);
        // The size or the closed flag may have changed while the lock was free, so the checks are
        // repeated; a buffer that no longer fits goes to the pool.
        if (!m_closed && bytes == m_spare_bytes && HasSpareRoom(m_spares.size())) {
            m_spares.push_back(std::move(buffer));
            return;
        }
    }
    if (m_pool) m_pool->Put(std::move(buffer), bytes);
}

bool CTileMemory::GiveBlackBuffer(TileBuffer& buffer, std::uint32_t bytes)
{
    std::lock_guard guard(m_lock);
    // The caller keeps its buffer whenever this returns false.
    if (!buffer || m_closed || bytes == 0 || bytes != m_spare_bytes || !HasSpareRoom(m_black_spares.size()))
        return false;
    try {
        m_black_spares.push_back(std::move(buffer));
    } catch (...) {
        return false;
    }
    return true;
}

TileBuffer CTileMemory::TakeSpare(std::uint32_t bytes)
{
    {
        std::lock_guard guard(m_lock);
        if (m_closed || bytes == 0) return nullptr;
        if (bytes == m_spare_bytes && !m_spares.empty()) {
            auto buffer = std::move(m_spares.back());
            m_spares.pop_back();
            return buffer;
        }
    }
    // Without a local spare of that size the pool is asked, which may also yield null.
    return m_pool ? m_pool->Take(bytes) : nullptr;
}

void CTileMemory::Recycle(TileSlot* slot)
{
    // Runs with m_lock held by Free. When neither the spares nor the pool take the buffer, it goes
    // away together with the slot.
    if (slot->pixels && slot->pixel_bytes == m_spare_bytes && HasSpareRoom(m_spares.size()) && !m_closed) {
        try {
            m_spares.push_back(std::move(slot->pixels));
        } catch (...) { } // without room the buffer goes to the pool
    }
    if (slot->pixels && m_pool) m_pool->Put(std::move(slot->pixels), slot->pixel_bytes);
    delete slot;
}

namespace {

// Puts `slot` into the list `oldest`..`newest` right after `after` (null: at the oldest end).
void insert_after(TileSlot*& oldest, TileSlot*& newest, TileSlot* after, TileSlot* slot,
    TileSlot* TileSlot::*older, TileSlot* TileSlot::*newer)
{
    // The member pointers let the same splice serve both the main list and the parked list.
    slot->*older = after;
    slot->*newer = after ? after->*newer : oldest;
    if (slot->*newer)
        (slot->*newer)->*older = slot;
    else
        newest = slot;
    if (after)
        after->*newer = slot;
    else
        oldest = slot;
}

} // namespace

void CTileMemory::Link(TileSlot* slot)
{
    // The stamp increases with every link, so both lists can be kept in order by m_used_at.
    slot->m_used_at = ++m_uses;
    slot->m_parked = false;
    insert_after(m_oldest, m_newest, m_newest, slot, &TileSlot::m_older, &TileSlot::m_newer);
}

void CTileMemory::Unlink(TileSlot* slot)
{
    // Moving the resume point back to the older neighbour keeps it a member of the list.
    if (slot == m_loaded_upto) m_loaded_upto = slot->m_older;
    TileSlot*& oldest = slot->m_parked ? m_parked_oldest : m_oldest;
    TileSlot*& newest = slot->m_parked ? m_parked_newest : m_newest;
    if (slot->m_older)
        slot->m_older->m_newer = slot->m_newer;
    else
        oldest = slot->m_newer;
    if (slot->m_newer)
        slot->m_newer->m_older = slot->m_older;
    else
        newest = slot->m_older;
    slot->m_older = slot->m_newer = nullptr;
    slot->m_parked = false;
}

void CTileMemory::Park(TileSlot* slot)
{
    Unlink(slot);
    // Walks meet the slots oldest first: the place is almost always the newest end.
    TileSlot* after = m_parked_newest;
    // Walks back past parked slots used later than this one, so the parked list stays ordered by
    // m_used_at.
    while (after && after->m_used_at > slot->m_used_at) {
        ++m_evict_steps;
        after = after->m_older;
    }
    insert_after(m_parked_oldest, m_parked_newest, after, slot, &TileSlot::m_older, &TileSlot::m_newer);
    slot->m_parked = true;
    m_parked_mark = m_view_mark;
}

void CTileMemory::Unpark()
{
    // Parked slots stay out of the walk until the view mark changes from the one they were parked
    // under.
    if (!m_parked_newest || m_parked_mark == m_view_mark) return;
    m_loaded_upto = nullptr;
    // Both lists are in order of last use: merged from the newest end, where the slots of the
    // past view mostly are, so that the slots newer than them are all that is walked.
    TileSlot* after = m_newest;
    // Takes the parked slots newest first. Each one goes after the nearest main-list slot that is
    // not newer, and the walk never turns back, so the merge costs one pass.
    while (TileSlot* slot = m_parked_newest) {
        while (after && after->m_used_at > slot->m_used_at) {
            ++m_evict_steps;
            after = after->m_older;
        }
        ++m_evict_steps;
        Unlink(slot);
        insert_after(m_oldest, m_newest, after, slot, &TileSlot::m_older, &TileSlot::m_newer);
    }
}

void CTileMemory::Free(TileSlot* slot)
{
    if (slot->table) slot->table->Forget(slot);
    slot->table = nullptr;
    Unlink(slot);
    m_used -= slot->pixel_bytes + kSlotOverhead;
    --m_count;
    if (slot->release()) Recycle(slot);
}

bool CTileMemory::Evict(std::uint64_t need)
{
    Unpark();
    // Some slot was unpinned since the last walk, so the run recorded in m_loaded_upto may now
    // hold a freeable slot.
    if (std::uint64_t const unpins = TileSlot::unpin_count(); unpins != m_unpins) {
        m_unpins = unpins;
        m_loaded_upto = nullptr;
    }
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass goes on where the last one found only slots that are pinned or hold a
        // loaded tile, and are not busy: none of those has changed since (a busy one may drop
        // its loaded state, so the part ends before the first).
        TileSlot* slot = pass == 0 && m_loaded_upto ? m_loaded_upto->m_newer : m_oldest;
        bool extends = true;
        while (slot) {
            TileSlot* const next = slot->m_newer;
            ++m_evict_steps;
            if (m_view_mark != 0 && slot->view_mark == m_view_mark) {
                // Of the current view: it stays whatever happens until the view changes.
                Park(slot);
            } else if (!slot->is_pinned() && !slot->is_busy() && (pass == 1 || !slot->is_loaded())) {
                Free(slot);
                // Stops as soon as the used bytes plus the request fall below the budget.
                if (m_used + need < m_budget) return true;
            } else if (pass == 0 && extends) {
                // The recorded run grows only over slots that are pinned or loaded and not busy;
                // the first busy slot ends it for this walk.
                if (slot->is_busy())
                    extends = false;
                else
                    m_loaded_upto = slot;
            }
            slot = next;
        }
    }
    return false;
}

void CTileMemory::Reset()
{
    std::lock_guard guard(m_lock);
    m_loaded_upto = nullptr;
    // Free unlinks the slot, so m_oldest moves on until the list is empty.
    while (m_oldest)
        Free(m_oldest);
    while (m_parked_oldest)
        Free(m_parked_oldest);
    for (auto* spares : { &m_spares, &m_black_spares }) {
        for (auto& spare : *spares)
            if (m_pool) m_pool->Put(std::move(spare), m_spare_bytes);
        spares->clear();
    }
    // A zero budget lets the next SetBudget or EstimateBudget take effect.
    m_budget = 0;
}

void CTileMemory::Close()
{
    {
        std::lock_guard guard(m_lock);
        // Closed is set first, so that allocations and spare preparation arriving during the reset
        // return without doing anything.
        m_closed = true;
    }
    Reset();
}

void CTileMemory::DropTable(CTileSlotTable const* table)
{
    std::lock_guard guard(m_lock);
    for (TileSlot* first : { m_oldest, m_parked_oldest }) {
        for (TileSlot* slot = first; slot;) {
            TileSlot* const next = slot->m_newer;
            if (slot->table == table) {
                // The table link is cleared first, so Free does not call Forget on the table that
                // is being dropped.
                slot->table = nullptr;
                Free(slot);
            }
            slot = next;
        }
    }
}

void CTileMemory::DeleteOrphan(TileSlot* slot)
{
    delete slot;
}

std::uint64_t CTileMemory::budget() const
{
    std::lock_guard guard(m_lock);
    return m_budget;
}

std::uint64_t CTileMemory::used() const
{
    std::lock_guard guard(m_lock);
    return m_used;
}

std::uint64_t CTileMemory::evict_steps() const
{
    std::lock_guard guard(m_lock);
    return m_evict_steps;
}

std::size_t CTileMemory::slot_count() const
{
    std::lock_guard guard(m_lock);
    return m_count;
}

bool CTileMemory::is_closed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}
