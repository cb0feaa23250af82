#pragma once

#include "foundation/imaging/cn_img.h"
#include "foundation/strings/cn_string.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value_type.h"
#include "platform/base/critical_section.h"
#include "viewer/image/image_level.h"
#include "viewer/image/tile_key.h"
#include "viewer/image/tile_slot.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class CHeaderLoader;
class CTileMemory;
class CTileRequestPool;

// What an image header says about the pyramid as a whole.
struct PyramidHeaderRecord {
    std::uint32_t level_count { 0 };
    std::uint32_t tile_width { 0 };
    std::uint32_t tile_height { 0 };
};

enum class CloseMode { Reusable, Final };

// One opened tiled image: a pyramid of levels, level 0 the coarsest, each cut into tiles of
// one size. It holds what the header says (level count, tile size, level sizes and grids,
// storage mode, image GUID), the levels with their tile slots, four work bitmaps for fallback
// pictures and colour forms, and the lists of tiles that the last paint still needed.
//
// States: 0 empty -> Open (still 0, with an address) -> RequestHeader -> -1 requested ->
// SetUpFromHeader -> 1 set up (zero levels when the header could not be read or is not
// sound). Close brings it back to empty. Readers that find the state below 1 see no levels,
// no size and no tiles.
//
// Threads and locks: the header lock serialises Open, RequestHeader, SetUpFromHeader,
// OnHeaderLoaded and Close (header loader thread and UI thread). The tile lock guards the
// levels, slot lookups and contents, the work bitmaps, the pending lists and the header
// fields: it is taken by every getter, by the renderer around its use of slots and by tile
// loaders. Lock order: header lock, then tile lock, then the tile memory's lock; the request
// pools' locks are leaves. Both locks are recursive. Slot pointers are valid while the tile
// lock is held (or while the slot is held busy).
class CPyramidImage {
public:
    // Bounds of a sound header: larger values make the header invalid (zero levels).
    static constexpr std::uint32_t kMaxTileSide = 4096;
    static constexpr std::uint32_t kMaxLevels = 64;
    static constexpr std::uint32_t kDefaultStorageMode = 2;

    CPyramidImage() = default;
    // The final close.
    ~CPyramidImage();
    CPyramidImage(CPyramidImage const&) = delete;
    CPyramidImage& operator=(CPyramidImage const&) = delete;

    // In state 0 only: `info_address` must end in ".IMI" (any case) after a non-empty folder.
    // Keeps the folder (ending in "/" or "|") as the base address, the whole address, `kind`,
    // and the borrowed tile memory and request pool (the pool may be null; both must outlive
    // the image's next Close, and the loader threads serving it must be joined before the
    // image goes). False otherwise, and without a tile memory.
    bool Open(CTileMemory* memory, CTileRequestPool* pool, std::int32_t kind, CnString const& info_address);
    // In state 0 with an address: state -1 and a header request queued with `loader`; when
    // the loader refuses, state 0 again and false.
    bool RequestHeader(CHeaderLoader& loader);
    // Why a header is not sound, in a few words ("tile size 4097 above 4096"): a tile side of 0
    // or above kMaxTileSide, more than kMaxLevels levels, a level record count that differs, a
    // grid beyond 16 bits, a level without pixels or whose grid does not cover it
    // (level_refusal). Empty for a sound header.
    static std::string HeaderRefusal(
        PyramidHeaderRecord const& header, std::span<PyramidLevelRecord const> levels);
    // Sets the image up (header loader). No header record, or one that is not sound
    // (HeaderRefusal): state 1 with zero levels. `guid` null: tiles carry no GUID. `properties`
    // null: storage mode 2 and no property copy.
    void SetUpFromHeader(PyramidHeaderRecord const* header, std::span<PyramidLevelRecord const> levels,
        XnGuid const* guid, XnPropertySet const* properties);
    // Takes over `other`'s header part with copies of its slots that are not busy.
    // Requires: `other` is not taking this image over at the same time.
    void OnHeaderLoaded(CPyramidImage& other);
    // Back to empty: the tile memory reset (closed for good with CloseMode::Final), the request
    // pool stopped (refusing later requests with CloseMode::Final), every field cleared.
    void Close(CloseMode mode);

    // Header part; 0 or empty while the state is below 1.
    std::int32_t state() const;
    std::int32_t kind() const;
    std::uint32_t level_count() const;
    std::uint32_t image_width() const;
    std::uint32_t image_height() const;
    std::uint32_t tile_width() const;
    std::uint32_t tile_height() const;
    // Row bytes (3 x tile width rounded up to 4) and tile bytes of the 24-bit form.
    std::uint32_t tile_row_bytes() const;
    std::uint32_t tile_bytes() const;
    // Row bytes of the screen form and the screen depth it has.
    std::uint32_t screen_row_bytes() const;
    int screen_bpp() const;
    std::uint32_t storage_mode() const;
    XnGuid guid() const;
    bool has_no_guid() const;
    CnString base_address() const;
    CnString info_address() const;
    XnPropertySet properties() const;
    CTileMemory* tile_memory() const;
    CTileRequestPool* request_pool() const;
    // Level `n`, or null outside 0 .. count-1. Valid while the tile lock is held.
    CImageLevel* GetLevel(std::uint32_t n);

    // True when the slot exists, is loaded (state 0) and not busy.
    bool HasTile(std::uint32_t level, std::uint16_t x, std::uint16_t y);
    // The slot to draw for the tile, or null (renderer). With `build_fallback` a missing slot
    // is created with a fallback picture, and a slot in state 2 gets its picture built again.
    // Tiles not loaded are added to the pending lists with the ancestors that would improve
    // them; a tile whose load failed in the current failure epoch is settled: its fallback
    // stays, and it is not asked for again; one that failed in an earlier epoch is asked for
    // again, whatever its state, unless it is not there to be had (TileOutcome::Missing),
    // which stays settled until its slot is evicted. Throws TileMemoryError when a slot cannot be
    // allocated (nothing is changed then).
    // The slot may be evicted by the next call that creates a slot: draw it before that, under
    // the tile lock.
    TileSlot* GetTileForDraw(std::uint32_t level, std::uint16_t x, std::uint16_t y, bool build_fallback);
    // The slot to load the tile into, created with a fallback picture when missing (and the
    // work bitmaps exist); null otherwise. Throws as GetTileForDraw.
    TileSlot* GetTileForLoad(std::uint32_t level, std::uint16_t x, std::uint16_t y);
    // Draws the fallback picture of (x, y) of `level` into `slot` (created when null): the
    // parent's quarter enlarged, else the four children reduced, else the nearest coarser
    // ancestor's part enlarged, else black. Returns the slot.
    TileSlot* DrawLevel(std::uint32_t level, std::uint16_t x, std::uint16_t y, TileSlot* slot);

    // Starts a new view in the tile memory (CTileMemory::NewView) and marks the slots of
    // columns x0..x1 and rows y0..y1 of `level` (clipped to its grid) as the view's, and those
    // of their ancestors two and four levels coarser, which the view asks for to draw under the
    // tiles still missing: they stay while it lasts, and so does every slot of those ranges that
    // a loader creates, and every slot GetTileForDraw hands out, until the next view (renderer,
    // at the start of each paint and when it asks for a view ahead of its paint). The budget
    // yields to them: a view whose tiles alone pass it fetches none of them twice.
    void MarkView(std::uint32_t level, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1);

    // Starts a new failure epoch (the view moved or zoomed): tiles whose load failed before
    // may be asked for again. Loaders mark a failed slot with the epoch current at the failure.
    void ForgetFailedLoads();
    std::uint32_t failure_epoch() const;

    // Colour forms of a slot's pixels: the decoders' 24-bit form and the screen form.
    void ToDecodeDepth(TileSlot* slot);
    void ToScreenDepth(TileSlot* slot);
    // Copies a whole tile into `slot`, in the 24-bit form (tile_row_bytes() x tile_height()
    // bytes) or the screen form (screen_row_bytes() x tile_height()), and records `level` as
    // shown (tile loaders, on success). Nothing for a released slot or an image not set up.
    void StoreTile(TileSlot* slot, std::uint8_t const* pixels, bool is_24bit, std::uint32_t level);
    // The same from a decoded tile (a top-down 24-bit bitmap of the tile's size), stored in the
    // screen form; of a decode that wrote less only its `rows` and `columns` replace the slot's
    // picture.
    void StoreDecodedTile(TileSlot* slot, CnImg const& decoded, std::uint32_t level,
        std::uint32_t rows = 0xFFFFFFFF, std::uint32_t columns = 0xFFFFFFFF);
    // The same from a tile its loader already put in the screen form at `bpp` bits, in a buffer
    // of the slot's size (`bytes`): the buffers are exchanged, and `pixels` holds the slot's
    // former buffer afterwards. False, with nothing changed, when the buffer, the tile size or
    // the depth do not match the slot and the image, for a released slot or an image not set up.
    // `rows` and `columns`: the part of `pixels` that holds the tile (a decode that ended early
    // writes less); the rest of the tile is taken from the slot's picture, and the bytes that
    // pad the rows become 0, so that every byte of the buffer is the tile's, its fallback's or 0.
    // `returned_black` (when given) tells whether the buffer now in `pixels` is all 0 (the slot
    // showed a black fallback).
    bool StoreScreenTile(TileSlot* slot, TileBuffer& pixels, std::uint32_t bytes, std::uint32_t width,
        std::uint32_t height, int bpp, std::uint32_t level, std::uint32_t rows = 0xFFFFFFFF,
        std::uint32_t columns = 0xFFFFFFFF, bool* returned_black = nullptr);

    // Pending lists: exact tiles, ancestors two levels coarser, four levels coarser.
    void ClearPending();
    // The retry schedule of tiles that timed out: a loader notes each such tile, and so does a
    // paint that leaves one out as it waits for its next try (TileSlot::retry_at). NextRetry:
    // when the first noted tile that still waits is due; none without one. TakeDueRetries:
    // the noted tiles of the marked view (MarkView) that are due at `now`, to be asked for
    // again (the control's retry timer); tiles no longer waiting or out of the view are
    // forgotten (a paint that shows them notes them again).
    void NoteRetry(TileKey key);
    std::optional<std::chrono::steady_clock::time_point> NextRetry();
    std::vector<TileKey> TakeDueRetries(std::chrono::steady_clock::time_point now);
    // Resets the request pool and requests, by `depth` (0 to 2): the four-coarser list when
    // depth >= 2, the two-coarser list when depth >= 1, then the exact list, in list order.
    void SubmitPending(std::uint32_t depth);
    std::vector<TileKey> PendingExact() const;
    std::vector<TileKey> PendingTwoCoarser() const;
    std::vector<TileKey> PendingFourCoarser() const;

    platform::base::CriticalSection& header_lock() const { return m_header_lock; }
    platform::base::CriticalSection& tile_lock() const { return m_tile_lock; }

private:
    struct PendingList {
        std::vector<TileKey> keys;
        std::unordered_set<std::uint64_t> members;
        bool Add(TileKey key);
        void Clear();
    };

    // Zero levels and no work bitmaps A and B, state 1. Requires: both locks.
    void SetUpEmpty();
    bool CreateWorkBitmaps();
    void DestroyWorkBitmaps();
    // The work bitmap that holds pixels of the given form, A (24 bits) or C (screen depth),
    // filled with `slot`'s pixels.
    CnImg& LoadWorkBitmap(TileSlot const& slot);
    // Whether the slot's last load failed and it is not to be asked for again yet: the tile is not
    // there to be had, or it failed in the current failure epoch. Requires: the tile lock.
    bool IsSettled(TileSlot const& slot) const;
    // Whether (x, y) of `level` lies in the marked view's range or in its ancestors' two or four
    // levels coarser. Requires: the tile lock.
    bool IsMarkedTile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const;
    void AddAncestor(PendingList& list, std::uint32_t level, std::uint32_t x, std::uint32_t y);
    void DrawBlack(TileSlot* slot);
    bool IsSetUp() const { return m_state.load(std::memory_order_acquire) >= 1; }

    mutable platform::base::CriticalSection m_header_lock;
    mutable platform::base::CriticalSection m_tile_lock;

    std::atomic<std::int32_t> m_state { 0 };
    std::int32_t m_kind { 0 };
    std::uint32_t m_level_count { 0 };
    std::uint32_t m_tile_width { 0 };
    std::uint32_t m_tile_height { 0 };
    std::uint32_t m_tile_row_bytes { 0 };
    std::uint32_t m_tile_bytes { 0 };
    std::uint32_t m_image_width { 0 };
    std::uint32_t m_image_height { 0 };
    CnString m_base_address;
    CnString m_info_address;
    bool m_no_guid { false };
    XnGuid m_guid {};
    std::uint32_t m_storage_mode { 0 };
    XnPropertySet m_properties;
    std::vector<std::unique_ptr<CImageLevel>> m_levels;
    CTileMemory* m_memory { nullptr };
    CTileRequestPool* m_pool { nullptr };
    int m_screen_bpp { 0 };

    // A and B at 24 bits, C and D at screen depth, all of tile size, top-down.
    CnImg m_work_a;
    CnImg m_work_b;
    CnImg m_work_c;
    CnImg m_work_d;

    std::uint32_t m_failure_epoch { 0 };
    // The tile memory's view mark while a view is marked (MarkView), else 0.
    std::uint32_t m_view_mark { 0 };
    std::uint32_t m_view_level { 0 };
    std::int64_t m_view_x0 { 0 }, m_view_x1 { -1 }, m_view_y0 { 0 }, m_view_y1 { -1 };
    static constexpr std::int64_t kMaxMarkedTiles = 1 << 16;
    // How many levels above the view the marked ranges lie: the view's own, and the ancestors
    // the pending lists ask for.
    static constexpr std::uint32_t kMarkedAncestors[] = { 0, 2, 4 };

    // The slot of a noted retry that still waits for its next try, or null. Requires: the
    // tile lock.
    TileSlot* WaitingSlot(TileKey key);
    // Keeps the noted retries that still wait and for which `keep(key, slot)` holds.
    template<typename Keep>
    void KeepRetries(Keep const& keep);
    PendingList m_retries;
    PendingList m_exact;
    PendingList m_two_coarser;
    PendingList m_four_coarser;
};
