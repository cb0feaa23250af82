#pragma once

#include "foundation/threads/xn_exception.h"
#include "viewer/image/tile_buffer_pool.h"
#include "viewer/image/tile_key.h"
#include "viewer/image/tile_slot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CTileSlotTable;

// Raised when the pixel buffer of a new slot cannot be allocated. Its text is "no memory".
class TileMemoryError final : public XnException {
public:
    void get_message(char* buffer, std::uint32_t size) const override;
};

// The pixel memory of all tile slots of one image under a byte budget. Slots are kept in
// order of last use; when an allocation would pass the budget the least recently used slots
// that are neither pinned nor busy are freed, those that show no loaded tile first. The budget
// comes from the user's setting (SetBudget) or from an estimate based on the image size
// (EstimateBudget), whichever is set first after a reset. Budget and use are 64-bit byte
// counts. Slots of the current view (NewView) are never evicted, so that tiles on screen do
// not push each other out: the memory is bounded by the greater of the budget and the view.
// An eviction sets aside the slots of the current view that it meets, until the view changes,
// so that allocations in a view larger than the budget do not walk the whole view each time.
//
// Pixel buffers of freed slots go back to a buffer pool (the process's unless another is
// given), bounded by its own capacity, beyond the budget; new slots take theirs from there
// before they ask the allocator, so that an image that follows another reuses its pages.
//
// Threads: any; one internal lock guards budget, use and the slot list. It is taken inside the
// image's tile lock (slot lookups create and touch slots there) and never held while that lock
// is requested. Slots handed out stay valid while the image's tile lock is held, or while the
// caller holds them busy.
class CTileMemory {
public:
    // Accounting overhead of one slot on top of its pixel buffer.
    static constexpr std::uint64_t kSlotOverhead = 36;
    // The smallest estimated budget: 40 MB.
    static constexpr std::uint64_t kMinimumEstimate = 0x2800000;

    // `screen_bpp`: the depth of the screen form of the slots (0: the screen's). `pool`: where
    // the buffers of freed slots go and new slots look first (null: nowhere); it must outlive
    // the tile memory.
    explicit CTileMemory(int screen_bpp = 0, CTileBufferPool* pool = &CTileBufferPool::Shared());
    // Closes.
    ~CTileMemory();
    CTileMemory(CTileMemory const&) = delete;
    CTileMemory& operator=(CTileMemory const&) = delete;

    // Budget = megabytes x 1,048,576, only while no budget is set (0 sets none).
    void SetBudget(std::uint32_t megabytes);
    // Only while no budget is set: every pixel of the image at screen depth plus a third for
    // the coarser levels, at most the physical memory, at least 40 MB, in whole megabytes.
    void EstimateBudget(std::uint32_t image_width, std::uint32_t image_height);

    // A new slot of `table` for `key` of `level`, in load state 2, appended as the most
    // recently used; evicts first when the budget would be passed (and allocates anyway when
    // nothing can go). Null when closed. Throws TileMemoryError when the buffer cannot be had.
    TileSlot* Allocate(CTileSlotTable& table, std::uint32_t level, std::uint16_t x, std::uint16_t y);
    // A new slot of `table` holding a copy of `other` (pixels, key, level, pin count, load
    // state, shown level, form); null when closed or when the buffer sizes differ. Throws as
    // Allocate.
    TileSlot* AllocateCopy(CTileSlotTable& table, TileSlot const& other);
    // Marks `slot` as just used. O(1).
    void Touch(TileSlot* slot);
    // Starts a new view (a paint): its mark, never 0. Slots that carry the current mark (the
    // tiles the view draws, TileSlot::view_mark) are never evicted; where they alone pass the
    // budget, the budget yields. Requires: the image's tile lock, under which marks are set.
    std::uint32_t NewView();
    // The current view's mark; 0 before the first view (no slot is kept for it).
    std::uint32_t view_mark() const;
    // Whether `slot` is one the current view draws. Requires: the image's tile lock.
    bool IsInView(TileSlot const& slot) const;
    // Readies a pixel buffer of the size of the last allocated slot, from the buffer pool or
    // with its pages already touched, for the next allocation: a loader calls it before it
    // takes the image's tile lock, so that the allocation under that lock neither calls the
    // allocator nor faults the buffer in. Nothing when enough spares are ready or no slot was
    // allocated yet.
    void PrepareSpare();
    // Keeps `buffer`, of `bytes` bytes all 0, for the next new slot, which then shows black
    // without clearing it (a tile loader hands back the black fallback its tile replaced).
    // True when taken (`buffer` is then null): the size is the slots' and there is room.
    bool GiveBlackBuffer(TileBuffer& buffer, std::uint32_t bytes);
    // A buffer of `bytes` bytes from the spares or the buffer pool, not cleared; null when
    // there is none or the memory is closed.
    TileBuffer TakeSpare(std::uint32_t bytes);

    // Frees every slot (busy ones are orphaned: their last busy user frees them), hands their
    // buffers and the spares to the buffer pool and sets the budget to 0. Reset, Close and
    // DropTable change the slot tables: while an image's threads use the slots, call them
    // under its tile lock (CPyramidImage::Close does).
    void Reset();
    // Refuses every later allocation, then resets.
    void Close();
    // Frees every slot indexed by or created for `table`, which is going away.
    void DropTable(CTileSlotTable const* table);

    // The buffer size of a slot of a tile of that size: the larger of its 24-bit form and its
    // screen-depth form (rows rounded up to 4 bytes). 0 when it would pass 32 bits.
    std::uint32_t SlotBytes(std::uint32_t tile_width, std::uint32_t tile_height) const;

    // Bytes of one row of `width` pixels at `bpp` bits, rounded up to 4.
    static std::uint64_t RowBytes(std::uint32_t width, int bpp)
    {
        return (std::uint64_t { width } * static_cast<std::uint32_t>(bpp) + 31) / 32 * 4;
    }

    std::uint64_t budget() const;
    std::uint64_t used() const;
    std::size_t slot_count() const;
    // Slots looked at by evictions so far (the walks from the oldest end, and putting the slots
    // of a past view back in order): the work that the budget costs.
    std::uint64_t evict_steps() const;
    bool is_closed() const;
    int screen_bpp() const { return m_screen_bpp; }

    // Frees a slot that the memory released while it was busy (TileSlot::drop_busy() said so).
    static void DeleteOrphan(TileSlot* slot);

private:
    // Appends `slot` at the newest end of the list, as just used.
    void Link(TileSlot* slot);
    // Takes `slot` out of the list, or out of the set-aside slots of the view.
    void Unlink(TileSlot* slot);
    // Sets aside `slot`, of the current view, from the list until the view changes.
    void Park(TileSlot* slot);
    // Once the view has changed: puts the set-aside slots back into the list where their last
    // use places them.
    void Unpark();
    // Removes `slot` from the table and the list and frees it (or orphans it while busy).
    void Free(TileSlot* slot);
    // Frees unpinned, idle slots from the oldest end until `need` more bytes fit.
    bool Evict(std::uint64_t need);
    TileSlot* NewSlot(CTileSlotTable& table, std::uint32_t bytes);
    // Frees a slot nobody holds, keeping its pixel buffer as a spare when there is room, else
    // in the buffer pool.
    void Recycle(TileSlot* slot);

    // Spare pixel buffers (from freed slots or PrepareSpare) of m_spare_bytes bytes each, handed
    // to new slots before the allocator is asked. At most kMaxSpares, and no more than
    // kMaxSpareBytes in each list: they are not counted in the use, and stay a small, bounded
    // amount of memory beyond the budget (none at all for meshes of several thousand pixels a
    // side, whose slots are tens of megabytes).
    static constexpr std::size_t kMaxSpares = 4;
    static constexpr std::uint64_t kMaxSpareBytes = 16u << 20;
    // Whether a list of `count` spares may take one more. Under m_lock.
    bool HasSpareRoom(std::size_t count) const
    {
        return count < kMaxSpares && std::uint64_t { m_spare_bytes } * (count + 1) <= kMaxSpareBytes;
    }
    // The step at which PrepareSpare touches a buffer (the smallest page size).
    static constexpr std::uint32_t kPageBytes = 4096;
    // PrepareSpare stops at this many.
    static constexpr std::size_t kPreparedSpares = 2;
    std::vector<TileBuffer> m_spares;
    // Spares known to be all 0 (GiveBlackBuffer), of the same size, handed out first; at most
    // kMaxSpares too.
    std::vector<TileBuffer> m_black_spares;
    std::uint32_t m_spare_bytes { 0 };

    int const m_screen_bpp;
    CTileBufferPool* const m_pool;
    mutable std::mutex m_lock;
    std::uint64_t m_budget { 0 };
    std::uint64_t m_used { 0 };
    std::uint32_t m_view_mark { 0 };
    std::size_t m_count { 0 };
    bool m_closed { false };
    // The slot list, oldest first; each slot's m_used_at grows along it.
    TileSlot* m_oldest { nullptr };
    TileSlot* m_newest { nullptr };
    std::uint64_t m_uses { 0 };
    // Slots of the view m_parked_mark that evictions met, out of the list while that view lasts
    // (none of them may go, so the walks need not look at them again), oldest first too.
    TileSlot* m_parked_oldest { nullptr };
    TileSlot* m_parked_newest { nullptr };
    std::uint32_t m_parked_mark { 0 };
    // The newest slot of the list's oldest part in which the first pass of an eviction found
    // only slots that are pinned or hold a loaded tile, none busy (null: none looked at). It
    // holds until the view changes or a slot is unpinned (TileSlot::unpin_count(), m_unpins
    // then); a slot used meanwhile has left it for the newest end.
    TileSlot* m_loaded_upto { nullptr };
    std::uint64_t m_unpins { 0 };
    std::uint64_t m_evict_steps { 0 };
};
