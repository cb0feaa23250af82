/*
 * Keeps one pyramid image. Open records its address and tile memory, RequestHeader hands it to the
 * header loader, and SetUpFromHeader (or OnHeaderLoaded, which copies another image) builds the
 * levels. m_state is 0 before a request and after Close, -1 while the header is awaited, and 1
 * once set up, even with zero levels. GetTileForDraw builds fallbacks and fills the pending lists
 * that SubmitPending hands to the pool, while loaders use GetTileForLoad and the Store methods.
 * The header lock precedes the tile lock, which is taken again under itself and so must be
 * re-entrant.
 */
#include "viewer/image/pyramid_image.h"

#include "foundation/values/image_header_id.h"
#include "foundation/values/level_check.h"
#include "platform/gdi/device_context.h"
#include "viewer/image/header_loader.h"
#include "viewer/image/tile_blit.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace gdi = platform::gdi;

namespace {

using Lock = std::lock_guard<platform::base::CriticalSection>;

// Packs a key into one number for the membership set: the level in the top 32 bits, x in the next
// 16 and y in the lowest 16. For example, level 3, x 5, y 7 gives 0x0000000300050007.
std::uint64_t key_code(TileKey key)
{
    return (std::uint64_t { key.level } << 32) | (std::uint64_t { key.x } << 16) | key.y;
}

} // namespace

std::string CPyramidImage::HeaderRefusal(
    PyramidHeaderRecord const& header, std::span<PyramidLevelRecord const> levels)
{
    // The check below uses the drawing limits; this assertion ties them to the class's own
    // kMaxTileSide and kMaxLevels.
    static_assert(kMaxTileSide == kMaxDrawnTileSide && kMaxLevels == kMaxDrawnLevels);
    std::vector<LevelGeometry> geometry;
    geometry.reserve(levels.size());
    for (PyramidLevelRecord const& l : levels)
        geometry.push_back({ l.width, l.height, l.columns, l.rows });
    // An empty result means the header is accepted.
    return pyramid_refusal(header.tile_width, header.tile_height, header.level_count, geometry);
}

bool CPyramidImage::PendingList::Add(TileKey key)
{
    // The set refuses a key already listed, so each key appears once, and keys keeps the order of
    // first addition.
    if (!members.insert(key_code(key)).second) return false;
    keys.push_back(key);
    return true;
}

void CPyramidImage::PendingList::Clear()
{
    keys.clear();
    members.clear();
}

CPyramidImage::~CPyramidImage()
{
    Close(CloseMode::Final);
}

bool CPyramidImage::Open(
    CTileMemory* memory, CTileRequestPool* pool, std::int32_t kind, CnString const& info_address)
{
    Lock header(m_header_lock);
    // Only an image in state 0 (never requested, or closed) opens, and only with tile memory; Open
    // leaves the state unchanged.
    if (m_state.load() != 0 || !memory) return false;
    auto const parts = SplitInfoAddress(info_address.view());
    if (!parts) return false;
    Lock tiles(m_tile_lock);
    m_base_address = CnString(parts->folder);
    m_info_address = info_address;
    m_kind = kind;
    m_memory = memory;
    m_pool = pool;
    m_screen_bpp = memory->screen_bpp();
    return true;
}

bool CPyramidImage::RequestHeader(CHeaderLoader& loader)
{
    Lock header(m_header_lock);
    if (m_state.load() != 0 || m_info_address.is_empty()) return false;
    // The state is set to -1 before pushing, so a second request is refused, and it goes back to 0
    // when the loader refuses this one. Holding the header lock keeps the worker's SetUpFromHeader
    // waiting until the state is settled.
    m_state.store(-1);
    if (loader.Request(m_info_address, this)) return true;
    m_state.store(0);
    return false;
}

void CPyramidImage::SetUpEmpty()
{
    // An image with no usable header still reaches state 1, with zero levels and tile sizes, so it
    // no longer awaits its header.
    m_level_count = 0;
    m_tile_width = m_tile_height = 0;
    m_tile_row_bytes = m_tile_bytes = 0;
    m_work_a.destroy();
    m_work_b.destroy();
    m_state.store(1, std::memory_order_release);
}

bool CPyramidImage::CreateWorkBitmaps()
{
    DestroyWorkBitmaps();
    auto const width = static_cast<std::int32_t>(m_tile_width);
    auto const height = static_cast<std::int32_t>(m_tile_height);
    for (CnImg* image : { &m_work_a, &m_work_b, &m_work_c, &m_work_d })
        image->set_top_down(true);
    // A and B hold decoded 24-bit tiles, C and D tiles at the screen's depth; all four are
    // top-down.
    bool const decoded = m_work_a.create(width, height, 24) && m_work_b.create(width, height, 24);
    bool const screen
        = m_work_c.create(width, height, m_screen_bpp) && m_work_d.create(width, height, m_screen_bpp);
    // When the 24-bit pair cannot both be made, neither is kept, so a check of either A or B finds
    // both invalid together.
    if (!decoded) {
        m_work_a.destroy();
        m_work_b.destroy();
    }
    return decoded && screen;
}

void CPyramidImage::DestroyWorkBitmaps()
{
    for (CnImg* image : { &m_work_a, &m_work_b, &m_work_c, &m_work_d })
        image->destroy();
}

void CPyramidImage::SetUpFromHeader(PyramidHeaderRecord const* header,
    std::span<PyramidLevelRecord const> levels, XnGuid const* guid, XnPropertySet const* properties)
{
    Lock header_guard(m_header_lock);
    if (!m_memory) return; // closed while the header was read
    Lock tiles(m_tile_lock);
    // The old levels free their slots (busy ones are orphaned to their loaders).
    m_levels.clear();
    m_properties.clear();
    // A missing header, or one the limits refuse, leaves the image set up empty.
    if (!header || !HeaderRefusal(*header, levels).empty()) {
        SetUpEmpty();
        return;
    }
    try {
        // Levels are built into a local vector and replace m_levels only after every table has
        // been set up. A failing table throws TileMemoryError, and that or any other exception
        // leaves the image set up empty.
        std::vector<std::unique_ptr<CImageLevel>> built;
        built.reserve(header->level_count);
        for (std::uint32_t n = 0; n < header->level_count; ++n) {
            // Base "dir/" and level 2 give "dir/2/".
            CnString const path = m_base_address + CnString(std::to_string(n).c_str()) + "/";
            auto level = std::make_unique<CImageLevel>(this, n, path, levels[n]);
            if (!level->SetUpTable(m_memory, header->tile_width, header->tile_height))
                throw TileMemoryError();
            built.push_back(std::move(level));
        }
        m_level_count = header->level_count;
        m_tile_width = header->tile_width;
        m_tile_height = header->tile_height;
        // Rows of 24-bit pixels are padded to a multiple of 4 bytes: a width of 255 gives 765
        // bytes, rounded up to 768.
        m_tile_row_bytes = (m_tile_width * 3 + 3) & ~3u;
        m_tile_bytes = m_tile_row_bytes * m_tile_height;
        m_levels = std::move(built);
        // The image's size is that of the last level.
        m_image_width = levels.empty() ? 0 : levels.back().width;
        m_image_height = levels.empty() ? 0 : levels.back().height;
        m_memory->EstimateBudget(m_image_width, m_image_height);
        CreateWorkBitmaps();
        m_no_guid = guid == nullptr;
        m_guid = guid ? *guid : XnGuid {};
        m_storage_mode = kDefaultStorageMode;
        if (properties) {
            XnValue value;
            std::uint32_t mode = 0;
            // The storage mode stays kDefaultStorageMode unless the properties hold it as a 32-bit
            // unsigned value.
            if (properties->get(ImageHeaderId::kStorageMode, value) && value.get_uint32(mode))
                m_storage_mode = mode;
            m_properties = *properties;
        }
        m_state.store(1, std::memory_order_release);
    } catch (...) {
        SetUpEmpty();
    }
}

void CPyramidImage::OnHeaderLoaded(CPyramidImage& other)
{
    // Copying from itself returns early, since it would clear the very levels it is about to read.
    if (&other == this) return;
    Lock header_guard(m_header_lock);
    if (!m_memory) return;
    Lock tiles(m_tile_lock);
    // Lock order: this image's header lock, then its tile lock, then the other image's tile lock;
    // the other image's header lock is not taken.
    Lock other_tiles(other.m_tile_lock);
    m_levels.clear();
    m_properties.clear();
    // The state becomes 1 before the copy, so a failure that ends in SetUpEmpty also leaves the
    // image set up.
    m_state.store(1, std::memory_order_release);
    try {
        bool const other_set_up = other.IsSetUp();
        // If the other image is not set up, this one gets zero levels and zero sizes.
        m_level_count = other_set_up ? other.m_level_count : 0;
        m_tile_width = other_set_up ? other.m_tile_width : 0;
        m_tile_height = other_set_up ? other.m_tile_height : 0;
        m_tile_row_bytes = other_set_up ? other.m_tile_row_bytes : 0;
        m_tile_bytes = other_set_up ? other.m_tile_bytes : 0;
        m_image_width = other_set_up ? other.m_image_width : 0;
        m_image_height = other_set_up ? other.m_image_height : 0;
        if (other.m_memory) {
            // The other image's budget in whole megabytes, capped at 32 bits: a budget of 3 GiB
            // gives 3072.
            std::uint64_t const megabytes
                = std::min<std::uint64_t>(other.m_memory->budget() >> 20, 0xFFFFFFFF);
            m_memory->SetBudget(static_cast<std::uint32_t>(megabytes));
        }
        for (std::uint32_t n = 0; n < m_level_count; ++n) {
            CImageLevel const& source = *other.m_levels[n];
            PyramidLevelRecord const record { source.width(), source.height(), source.columns(),
                source.rows() };
            CnString const path = m_base_address + CnString(std::to_string(n).c_str()) + "/";
            auto level = std::make_unique<CImageLevel>(this, n, path, record);
            // The other image's slots are copied only when both screen depths match; otherwise the
            // level gets a table of its own with no slots copied.
            bool const copied = m_screen_bpp == other.m_screen_bpp
                ? level->SetUpTableCopy(m_memory, source)
                : level->SetUpTable(m_memory, m_tile_width, m_tile_height);
            if (!copied) throw TileMemoryError();
            m_levels.push_back(std::move(level));
        }
        // Work bitmaps are made only when there are levels to draw.
        if (m_level_count) CreateWorkBitmaps();
        m_storage_mode = other.m_storage_mode;
        m_guid = other.m_guid;
        m_no_guid = other.m_no_guid;
        m_properties = other.m_properties;
    } catch (...) {
        SetUpEmpty();
    }
}

void CPyramidImage::Close(CloseMode mode)
{
    Lock header(m_header_lock);
    CTileRequestPool* pool = nullptr;
    {
        Lock tiles(m_tile_lock);
        if (m_memory) {
            // A final close closes the tile memory; any other close only resets it.
            if (mode == CloseMode::Final)
                m_memory->Close();
            else
                m_memory->Reset();
        }
        m_levels.clear();
        // State 0 lets Open be called again.
        m_state.store(0);
        m_kind = 0;
        m_level_count = 0;
        m_tile_width = m_tile_height = 0;
        m_tile_row_bytes = m_tile_bytes = 0;
        m_image_width = m_image_height = 0;
        m_guid = {};
        m_no_guid = false;
        m_storage_mode = 0;
        m_properties.clear();
        m_base_address.clear();
        m_info_address.clear();
        DestroyWorkBitmaps();
        m_exact.Clear();
        m_two_coarser.Clear();
        m_four_coarser.Clear();
        m_retries.Clear();
        pool = m_pool;
        m_pool = nullptr;
        m_memory = nullptr;
        m_view_mark = 0;
    }
    // Outside the tile lock: a loader may need it to finish its tile before the session
    // close lets it go.
    if (pool) {
        // A final close calls Stop through virtual dispatch; any other close calls the
        // CTileLoaderPool version directly, bypassing any override in the pool's own class.
        if (mode == CloseMode::Final)
            pool->Stop();
        else
            pool->CTileLoaderPool::Stop();
    }
}

std::int32_t CPyramidImage::state() const
{
    return m_state.load(std::memory_order_acquire);
}

std::int32_t CPyramidImage::kind() const
{
    Lock tiles(m_tile_lock);
    return m_kind;
}

// Each getter takes the tile lock and returns a default value (zero, empty) unless IsSetUp()
// holds.
#define PYRAMID_GETTER(type, name, member)                                                                   \
    type CPyramidImage::name() const                                                                         \
    {                                                                                                        \
        Lock tiles(m_tile_lock);                                                                             \
        return IsSetUp() ? member : type {};                                                                 \
    }

PYRAMID_GETTER(std::uint32_t, level_count, m_level_count)
PYRAMID_GETTER(std::uint32_t, image_width, m_image_width)
PYRAMID_GETTER(std::uint32_t, image_height, m_image_height)
PYRAMID_GETTER(std::uint32_t, tile_width, m_tile_width)
PYRAMID_GETTER(std::uint32_t, tile_height, m_tile_height)
PYRAMID_GETTER(std::uint32_t, tile_row_bytes, m_tile_row_bytes)
PYRAMID_GETTER(std::uint32_t, tile_bytes, m_tile_bytes)
PYRAMID_GETTER(std::uint32_t, storage_mode, m_storage_mode)
PYRAMID_GETTER(XnGuid, guid, m_guid)
PYRAMID_GETTER(bool, has_no_guid, m_no_guid)
PYRAMID_GETTER(XnPropertySet, properties, m_properties)
#undef PYRAMID_GETTER

std::uint32_t CPyramidImage::screen_row_bytes() const
{
    Lock tiles(m_tile_lock);
    if (!IsSetUp()) return 0;
    return static_cast<std::uint32_t>(CTileMemory::RowBytes(m_tile_width, m_screen_bpp));
}

int CPyramidImage::screen_bpp() const
{
    Lock tiles(m_tile_lock);
    return m_screen_bpp;
}

CnString CPyramidImage::base_address() const
{
    Lock tiles(m_tile_lock);
    return m_base_address;
}

CnString CPyramidImage::info_address() const
{
    Lock tiles(m_tile_lock);
    return m_info_address;
}

CTileMemory* CPyramidImage::tile_memory() const
{
    Lock tiles(m_tile_lock);
    return m_memory;
}

CTileRequestPool* CPyramidImage::request_pool() const
{
    Lock tiles(m_tile_lock);
    return m_pool;
}

CImageLevel* CPyramidImage::GetLevel(std::uint32_t n)
{
    Lock tiles(m_tile_lock);
    // n must be below both the recorded level count and the number of built levels.
    if (!IsSetUp() || n >= m_level_count || n >= m_levels.size()) return nullptr;
    return m_levels[n].get();
}

bool CPyramidImage::HasTile(std::uint32_t level, std::uint16_t x, std::uint16_t y)
{
    Lock tiles(m_tile_lock);
    CImageLevel* image_level = GetLevel(level);
    if (!image_level) return false;
    // A slot that is loaded but still busy does not count, and Lookup here never creates a slot.
    TileSlot* slot = image_level->table().Lookup(x, y, SlotCreate::No);
    return slot && slot->is_loaded() && !slot->is_busy();
}

void CPyramidImage::AddAncestor(PendingList& list, std::uint32_t level, std::uint32_t x, std::uint32_t y)
{
    // Called under the tile lock. An ancestor outside its level's grid, already loaded, or settled
    // is not listed, and Peek looks without creating a slot.
    CImageLevel* ancestor = GetLevel(level);
    if (!ancestor || x >= ancestor->columns() || y >= ancestor->rows()) return;
    auto const ax = static_cast<std::uint16_t>(x);
    auto const ay = static_cast<std::uint16_t>(y);
    TileSlot const* slot = ancestor->table().Peek(ax, ay);
    if (slot && (slot->is_loaded() || IsSettled(*slot))) return;
    list.Add({ level, ax, ay });
}

// Returns the slot to draw for a tile and records what to ask for. A missing slot is created only
// when build_fallback is set and work bitmaps A and B exist. An existing slot still in kEmpty gets
// its fallback redrawn. Every returned slot is stamped with the current view mark.
TileSlot* CPyramidImage::GetTileForDraw(
    std::uint32_t level, std::uint16_t x, std::uint16_t y, bool build_fallback)
{
    Lock tiles(m_tile_lock);
    CImageLevel* image_level = GetLevel(level);
    if (!image_level || x >= image_level->columns() || y >= image_level->rows()) return nullptr;
    TileSlot* slot = image_level->table().Lookup(x, y, SlotCreate::No);
    if (!slot) {
        if (!m_work_a.is_valid() || !m_work_b.is_valid()) return nullptr;
        if (build_fallback) slot = DrawLevel(level, x, y, nullptr);
    } else if (build_fallback && slot->load_state.load() == TileSlot::kEmpty) {
        DrawLevel(level, x, y, slot);
    }
    if (slot) slot->view_mark = m_view_mark;
    // A tile whose load failed lately shows its fallback until the view moves; then it is asked
    // for again, also one that could not be opened (it stayed loaded, so that nothing asked for
    // it meanwhile). One that is not there to be had is not asked for again while its slot lives.
    bool const settled = slot && IsSettled(*slot);
    if (slot && slot->is_loaded()) {
        // A loaded slot whose pixels were read, or that is settled or busy, is drawn as it is. A
        // loaded but unread slot is turned back to kFallback so it is asked for again below.
        if (!slot->is_unread() || settled || slot->is_busy()) return slot;
        std::int32_t expected = TileSlot::kLoaded;
        slot->load_state.compare_exchange_strong(expected, TileSlot::kFallback);
    }
    // A tile that timed out waits out its pause before it is asked for again: the retry timer
    // asks for it then (TakeDueRetries), or a paint after that time.
    bool const waits = slot && slot->waits_for_retry() && slot->retry_at > std::chrono::steady_clock::now();
    if (waits) NoteRetry({ level, x, y });
    if (!settled && !waits) m_exact.Add({ level, x, y });
    // When the slot shows something coarser than two or four levels up, the ancestor at that
    // distance is listed too. Level 6, x 40, y 8 showing level 1 adds level 4 (10, 2) and level 2
    // (2, 0), because each level up halves x and y.
    if (slot && slot->shown_level != TileSlot::kNoLevel) {
        std::uint32_t const shown = slot->shown_level;
        if (level >= 3 && shown < level - 2) AddAncestor(m_two_coarser, level - 2, x >> 2, y >> 2);
        if (level >= 5 && shown < level - 4) AddAncestor(m_four_coarser, level - 4, x >> 4, y >> 4);
    }
    return slot;
}

void CPyramidImage::MarkView(
    std::uint32_t level, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1)
{
    Lock tiles(m_tile_lock);
    if (!m_memory) return;
    // Each call takes a new mark from the tile memory and first empties the marked range, so an
    // unknown level leaves no view marked.
    m_view_mark = m_memory->NewView();
    m_view_x1 = m_view_y1 = -1;
    CImageLevel* image_level = GetLevel(level);
    if (!image_level) return;
    // The range is clamped to the level's grid: columns -2..40 on a 30-column level become 0..29.
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, std::int64_t { image_level->columns() } - 1);
    y1 = std::min<std::int64_t>(y1, std::int64_t { image_level->rows() } - 1);
    m_view_level = level;
    m_view_x0 = x0;
    m_view_x1 = x1;
    m_view_y0 = y0;
    m_view_y1 = y1;
    // A range no window shows (the renderer cuts such views) marks none ahead of the paint.
    if (x1 < x0 || y1 < y0 || (x1 - x0 + 1) * (y1 - y0 + 1) > kMaxMarkedTiles) return;
    // For each distance in kMarkedAncestors up to the view level, the existing slots in the range
    // shifted by that distance are stamped; columns 4..9 at distance 1 cover 2..4. Peek creates no
    // slots.
    for (std::uint32_t const up : kMarkedAncestors) {
        if (up > level) break;
        CImageLevel* marked = GetLevel(level - up);
        std::int64_t const last_x = std::min<std::int64_t>(x1 >> up, std::int64_t { marked->columns() } - 1);
        std::int64_t const last_y = std::min<std::int64_t>(y1 >> up, std::int64_t { marked->rows() } - 1);
        for (std::int64_t y = y0 >> up; y <= last_y; ++y)
            for (std::int64_t x = x0 >> up; x <= last_x; ++x)
                if (TileSlot* slot = marked->table().Peek(std::uint16_t(x), std::uint16_t(y)))
                    slot->view_mark = m_view_mark;
    }
}

bool CPyramidImage::IsSettled(TileSlot const& slot) const
{
    // A missing tile stays settled while its slot lives. An unread tile is settled only within the
    // failure epoch it failed in, so ForgetFailedLoads, which advances the epoch, makes every
    // unread tile askable again.
    return slot.outcome == TileOutcome::Missing
        || (slot.outcome == TileOutcome::Unread && slot.failed_epoch == m_failure_epoch);
}

bool CPyramidImage::IsMarkedTile(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
{
    // A marked tile lies at the view level minus a distance from kMarkedAncestors, inside the view
    // range shifted by that distance. With view level 5 and columns 8..15, a level 4 tile is
    // marked for columns 4..7. Callers hold the tile lock.
    if (m_view_x1 < m_view_x0 || m_view_y1 < m_view_y0) return false;
    for (std::uint32_t const up : kMarkedAncestors)
        if (level + up == m_view_level)
            return x >= (m_view_x0 >> up) && x <= (m_view_x1 >> up) && y >= (m_view_y0 >> up)
                && y <= (m_view_y1 >> up);
    return false;
}

void CPyramidImage::ForgetFailedLoads()
{
    Lock tiles(m_tile_lock);
    ++m_failure_epoch;
}

std::uint32_t CPyramidImage::failure_epoch() const
{
    Lock tiles(m_tile_lock);
    return m_failure_epoch;
}

TileSlot* CPyramidImage::GetTileForLoad(std::uint32_t level, std::uint16_t x, std::uint16_t y)
{
    Lock tiles(m_tile_lock);
    CImageLevel* image_level = GetLevel(level);
    if (!image_level) return nullptr;
    TileSlot* slot = image_level->table().Lookup(x, y, SlotCreate::No);
    // A tile with no slot gets one with a fallback drawn in, so the loader has a slot to write
    // into.
    if (!slot) {
        if (!m_work_a.is_valid() || !m_work_b.is_valid()) return nullptr;
        slot = DrawLevel(level, x, y, nullptr);
    }
    // A tile the view draws, or a coarser one its fallbacks come from, stays for the view.
    if (slot && IsMarkedTile(level, x, y)) slot->view_mark = m_view_mark;
    return slot;
}

CnImg& CPyramidImage::LoadWorkBitmap(TileSlot const& slot)
{
    // 24-bit slots go into A and screen-depth ones into C; the copy stops at the smaller of the
    // bitmap and the slot buffer.
    CnImg& image = slot.is_24bit ? m_work_a : m_work_c;
    std::memcpy(image.bits(), slot.pixels.get(), std::min<std::size_t>(image.image_size(), slot.pixel_bytes));
    return image;
}

void CPyramidImage::DrawBlack(TileSlot* slot)
{
    // A slot that is already black is not cleared again.
    if (!slot->is_black) ClearPixels(slot->pixels.get(), slot->pixel_bytes);
    slot->is_black = true;
}

// Draws a fallback into `slot`, creating the slot when none is given. Sources are tried in order:
// the parent's quarter, the four children, the nearest coarser ancestor with pixels, else black.
// The picture is drawn in B (24-bit slot) or D and copied into the slot, whose shown_level then
// records which level its pixels came from.
TileSlot* CPyramidImage::DrawLevel(std::uint32_t level, std::uint16_t x, std::uint16_t y, TileSlot* slot)
{
    Lock tiles(m_tile_lock);
    CImageLevel* image_level = GetLevel(level);
    if (!image_level) return slot;
    if (!slot) {
        slot = image_level->table().Lookup(x, y, SlotCreate::Yes);
        if (!slot) return nullptr;
        // New slots on levels 0 and 1 get a pin.
        if (level <= 1) slot->pin_count.fetch_add(1);
    }
    CnImg& target = slot->is_24bit ? m_work_b : m_work_d;
    if (!target.is_valid()) {
        DrawBlack(slot);
        return slot;
    }
    auto const width = static_cast<std::int32_t>(m_tile_width);
    auto const height = static_cast<std::int32_t>(m_tile_height);
    // finish copies the target into the slot and moves a kEmpty slot to kFallback. An ancestor's
    // picture leaves the slot in kEmpty, so the next GetTileForDraw with build_fallback draws it
    // again.
    auto finish = [&](std::uint32_t shown, bool leave_empty_state) {
        std::memcpy(
            slot->pixels.get(), target.bits(), std::min<std::size_t>(target.image_size(), slot->pixel_bytes));
        slot->is_black = false;
        if (!leave_empty_state) {
            std::int32_t expected = TileSlot::kEmpty;
            slot->load_state.compare_exchange_strong(expected, TileSlot::kFallback);
        }
        slot->shown_level = shown;
        return slot;
    };

    // The parent's quarter, enlarged.
    if (level >= 1) {
        // A slot already showing its parent is left as it is.
        if (slot->shown_level == level - 1) return slot;
        TileSlot* parent = m_levels[level - 1]->table().Lookup(x / 2, y / 2, SlotCreate::No);
        if (parent && parent->is_loaded() && !parent->is_busy()) {
            CnImg& source = LoadWorkBitmap(*parent);
            // With 256-pixel tiles, x 3 and y 2 take the parent's part at (128, 0), 128 by 128,
            // stretched to 256 by 256.
            StretchTile(source, (x % 2) * (width / 2), (y % 2) * (height / 2), std::max(1, width / 2),
                std::max(1, height / 2), target, 0, 0, width, height);
            return finish(level - 1, false);
        }
    }

    // The four children, reduced.
    if (level + 1 < m_level_count && 2u * x + 1 <= 0xFFFF && 2u * y + 1 <= 0xFFFF) {
        // The bounds checked above keep the children's x and y within 16 bits.
        CTileSlotTable& children = m_levels[level + 1]->table();
        TileSlot* child[4] = {};
        bool all = true;
        for (int i = 0; i < 4 && all; ++i) {
            // i = 0..3 stands for the children top-left, top-right, bottom-left and bottom-right.
            child[i] = children.Lookup(static_cast<std::uint16_t>(2 * x + (i & 1)),
                static_cast<std::uint16_t>(2 * y + (i >> 1)), SlotCreate::No);
            all = child[i] && child[i]->is_loaded() && !child[i]->is_busy();
        }
        if (all) {
            int const previous = target.dc()->set_stretch_blt_mode(gdi::COLORONCOLOR);
            for (int i = 0; i < 4; ++i) {
                int const dx = i & 1;
                int const dy = i >> 1;
                CnImg& source = LoadWorkBitmap(*child[i]);
                int const left = dx * (width / 2);
                int const top = dy * (height / 2);
                // An odd side is split so that the halves still cover it: a width of 255 gives 127
                // on the left and 128 on the right.
                StretchTile(source, 0, 0, width, height, target, left, top,
                    dx ? width - width / 2 : width / 2, dy ? height - height / 2 : height / 2);
            }
            target.dc()->set_stretch_blt_mode(previous);
            return finish(level + 1, false);
        }
    }

    // The nearest coarser ancestor that shows something.
    for (std::uint32_t n = level; n-- > 0;) {
        // n runs from level - 1 down to 0.
        std::uint32_t const shift = level - n;
        std::uint64_t const divisor = std::uint64_t { 1 } << shift;
        // Keys are 16 bits: from 16 levels up every tile lies under (0, 0).
        auto const ax = static_cast<std::uint16_t>(shift >= 16 ? 0 : x >> shift);
        auto const ay = static_cast<std::uint16_t>(shift >= 16 ? 0 : y >> shift);
        TileSlot* source_slot = m_levels[n]->table().Lookup(ax, ay, SlotCreate::No);
        // A source counts only when its load_state is below kEmpty and it is not busy; a slot
        // already showing the source's level is left as it is.
        if (!source_slot || source_slot->load_state.load() >= TileSlot::kEmpty || source_slot->is_busy())
            continue;
        if (slot->shown_level == source_slot->shown_level) return slot;
        CnImg& source = LoadWorkBitmap(*source_slot);
        // Level 5 drawn from level 2 (shift 3) with x 13 and 256-pixel tiles uses tile x 1 and its
        // part starting at 160, 32 wide, since 13 mod 8 = 5 and 5 × 256 / 8 = 160.
        auto const sx
            = static_cast<std::int32_t>((x % divisor) * static_cast<std::uint64_t>(width) / divisor);
        auto const sy
            = static_cast<std::int32_t>((y % divisor) * static_cast<std::uint64_t>(height) / divisor);
        auto const sw = static_cast<std::int32_t>(
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(width) / divisor));
        auto const sh = static_cast<std::int32_t>(
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(height) / divisor));
        StretchTile(source, sx, sy, sw, sh, target, 0, 0, width, height);
        // The slot takes the source's shown_level, the level its pixels came from.
        return finish(source_slot->shown_level, true);
    }

    DrawBlack(slot);
    return slot;
}

void CPyramidImage::ToDecodeDepth(TileSlot* slot)
{
    Lock tiles(m_tile_lock);
    // Only a screen-depth slot is converted, through C into A, and only when both bitmaps exist.
    if (!slot || slot->is_24bit || !m_work_a.is_valid() || !m_work_c.is_valid()) return;
    LoadWorkBitmap(*slot); // into C
    CopyTile(m_work_c, m_work_a);
    std::memcpy(
        slot->pixels.get(), m_work_a.bits(), std::min<std::size_t>(m_work_a.image_size(), slot->pixel_bytes));
    slot->is_black = false;
    slot->is_24bit = true;
}

void CPyramidImage::ToScreenDepth(TileSlot* slot)
{
    Lock tiles(m_tile_lock);
    // There is nothing to do when the screen itself is 24-bit.
    if (!slot || !slot->is_24bit || m_screen_bpp == 24 || !m_work_a.is_valid() || !m_work_c.is_valid())
        return;
    LoadWorkBitmap(*slot); // into A
    CopyTile(m_work_a, m_work_c);
    std::memcpy(
        slot->pixels.get(), m_work_c.bits(), std::min<std::size_t>(m_work_c.image_size(), slot->pixel_bytes));
    slot->is_black = false;
    slot->is_24bit = false;
}

void CPyramidImage::StoreTile(TileSlot* slot, std::uint8_t const* pixels, bool is_24bit, std::uint32_t level)
{
    Lock tiles(m_tile_lock);
    // Writes raw pixels of either depth; writes to a released slot, or to an image no longer set
    // up, are dropped.
    if (!slot || slot->is_released() || !IsSetUp()) return;
    std::uint64_t const row_bytes
        = is_24bit ? m_tile_row_bytes : CTileMemory::RowBytes(m_tile_width, m_screen_bpp);
    // The copy is one tile's rows at that depth, capped at the slot's buffer.
    std::size_t const bytes = std::min<std::uint64_t>(row_bytes * m_tile_height, slot->pixel_bytes);
    std::memcpy(slot->pixels.get(), pixels, bytes);
    slot->is_black = false;
    slot->is_24bit = is_24bit;
    slot->shown_level = level;
}

void CPyramidImage::StoreDecodedTile(
    TileSlot* slot, CnImg const& decoded, std::uint32_t level, std::uint32_t rows, std::uint32_t columns)
{
    Lock tiles(m_tile_lock);
    if (!slot || slot->is_released() || !IsSetUp()) return;
    // A decoded tile must have exactly the tile size, and the slot must hold a whole tile at
    // screen depth, or nothing is written.
    if (decoded.width() != static_cast<std::int32_t>(m_tile_width)
        || decoded.height() != static_cast<std::int32_t>(m_tile_height))
        return;
    std::size_t const row_bytes = CTileMemory::RowBytes(m_tile_width, m_screen_bpp);
    if (row_bytes * m_tile_height > slot->pixel_bytes) return;
    bool const is_24bit = m_screen_bpp == 24;
    rows = std::min(rows, m_tile_height);
    // No rows means no columns, so a tile with nothing written is treated as partial.
    columns = rows ? std::min(columns, m_tile_width) : 0;
    if (rows < m_tile_height || columns < m_tile_width) {
        // Only the written part replaces the fallback, in the screen form.
        if (!m_work_c.is_valid() || !CopyTile(decoded, m_work_c)) return;
        // The slot's fallback is brought to screen depth first, so the unwritten rows and columns
        // are in the same form as the new ones.
        ToScreenDepth(slot);
        slot->is_black = false;
        // Bytes per written row, rounded up: 100 columns at 16 bits give 200 bytes.
        std::size_t const bytes
            = (std::size_t { columns } * static_cast<std::uint32_t>(m_screen_bpp) + 7) / 8;
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(slot->pixels.get() + y * row_bytes,
                m_work_c.bits() + y * static_cast<std::size_t>(m_work_c.row_bytes()), bytes);
    } else {
        slot->is_black = false; // written over, or partly written by a failed conversion
        // A failed conversion falls back to converting through C and then copying the whole
        // bitmap.
        if (!ConvertRows(decoded, slot->pixels.get(), m_screen_bpp, row_bytes)) {
            if (!m_work_c.is_valid() || !CopyTile(decoded, m_work_c)) return;
            std::memcpy(slot->pixels.get(), m_work_c.bits(),
                std::min<std::size_t>(m_work_c.image_size(), slot->pixel_bytes));
        }
    }
    slot->is_24bit = is_24bit;
    slot->shown_level = level;
}

// Takes a tile the loader built at screen depth in `pixels`, fills what it did not write from the
// slot's fallback, and swaps the buffers. The caller gets the slot's old buffer back in `pixels`,
// and returned_black tells whether that buffer was black.
bool CPyramidImage::StoreScreenTile(TileSlot* slot, TileBuffer& pixels, std::uint32_t bytes,
    std::uint32_t width, std::uint32_t height, int bpp, std::uint32_t level, std::uint32_t rows,
    std::uint32_t columns, bool* returned_black)
{
    Lock tiles(m_tile_lock);
    if (!slot || slot->is_released() || !IsSetUp() || !pixels) return false;
    // The buffer must match this image's tile size, its screen depth and the slot's buffer size
    // exactly.
    if (width != m_tile_width || height != m_tile_height || bpp != m_screen_bpp || bytes != slot->pixel_bytes)
        return false;
    std::size_t const row_bytes = CTileMemory::RowBytes(m_tile_width, m_screen_bpp);
    if (row_bytes * m_tile_height > bytes) return false;
    rows = std::min(rows, height);
    columns = rows ? std::min(columns, width) : 0;
    std::size_t const pixel_bytes = static_cast<std::size_t>(bpp) / 8;
    std::size_t const used = row_bytes * height;
    bool const whole = rows == height && columns == width;
    if (!whole) ToScreenDepth(slot); // the fallback in the form of the new pixels
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.get() + y * row_bytes;
        std::uint8_t const* fallback = slot->pixels.get() + y * row_bytes;
        // Rows past `rows` are taken whole from the fallback. In a written row, bytes past
        // `columns` come from the fallback and the row padding is zeroed: 200 of 256 columns at 24
        // bits copy bytes 600 to 767.
        if (y >= rows) {
            std::memcpy(row, fallback, row_bytes);
            continue;
        }
        std::size_t const written = columns * pixel_bytes;
        std::size_t const tile = width * pixel_bytes;
        if (written < tile) std::memcpy(row + written, fallback + written, tile - written);
        if (tile < row_bytes) std::memset(row + tile, 0, row_bytes - tile);
    }
    // Anything after the last tile row is zeroed too.
    if (used < bytes) std::memset(pixels.get() + used, 0, bytes - used);
    if (returned_black) *returned_black = slot->is_black;
    slot->pixels.swap(pixels);
    slot->is_black = false;
    slot->is_24bit = m_screen_bpp == 24;
    slot->shown_level = level;
    return true;
}

void CPyramidImage::NoteRetry(TileKey key)
{
    Lock tiles(m_tile_lock);
    m_retries.Add(key);
}

// Only a slot still waiting for its retry counts; a key whose slot is gone or no longer waits
// yields null.
TileSlot* CPyramidImage::WaitingSlot(TileKey key)
{
    CImageLevel* image_level = GetLevel(key.level);
    if (!image_level || key.x >= image_level->columns() || key.y >= image_level->rows()) return nullptr;
    TileSlot* slot = image_level->table().Peek(key.x, key.y);
    return slot && slot->waits_for_retry() ? slot : nullptr;
}

std::optional<std::chrono::steady_clock::time_point> CPyramidImage::NextRetry()
{
    Lock tiles(m_tile_lock);
    std::optional<std::chrono::steady_clock::time_point> next;
    // Finds the earliest retry time among slots still waiting, dropping keys that no longer wait
    // along the way.
    KeepRetries([&](TileKey, TileSlot const& slot) {
        if (!next || slot.retry_at < *next) next = slot.retry_at;
        return true;
    });
    return next;
}

std::vector<TileKey> CPyramidImage::TakeDueRetries(std::chrono::steady_clock::time_point now)
{
    Lock tiles(m_tile_lock);
    std::vector<TileKey> due;
    // Keys still in view stay until they are due; due keys leave the list and are returned.
    KeepRetries([&](TileKey key, TileSlot const& slot) {
        // A tile the view no longer shows is asked for by the paint that shows it again.
        if (!IsMarkedTile(key.level, key.x, key.y)) return false;
        if (slot.retry_at > now) return true;
        due.push_back(key);
        return false;
    });
    return due;
}

template<typename Keep>
void CPyramidImage::KeepRetries(Keep const& keep)
{
    // Called under the tile lock. The keys are moved out and the list is cleared, set included,
    // then each key that still has a waiting slot and that `keep` accepts is added back.
    if (m_retries.keys.empty()) return;
    std::vector<TileKey> const noted = std::move(m_retries.keys);
    m_retries.Clear();
    for (TileKey const key : noted)
        if (TileSlot const* slot = WaitingSlot(key); slot && keep(key, *slot)) m_retries.Add(key);
}

void CPyramidImage::ClearPending()
{
    Lock tiles(m_tile_lock);
    m_exact.Clear();
    m_two_coarser.Clear();
    m_four_coarser.Clear();
}

// Depth 0 submits only the exact list; depth 1 adds the two-levels-up list, and depth 2 or more
// adds the four-levels-up list as well, coarsest first.
void CPyramidImage::SubmitPending(std::uint32_t depth)
{
    std::vector<TileKey> requests;
    CTileRequestPool* pool = nullptr;
    {
        Lock tiles(m_tile_lock);
        pool = m_pool;
        if (depth >= 2)
            requests.insert(requests.end(), m_four_coarser.keys.begin(), m_four_coarser.keys.end());
        if (depth >= 1) requests.insert(requests.end(), m_two_coarser.keys.begin(), m_two_coarser.keys.end());
        requests.insert(requests.end(), m_exact.keys.begin(), m_exact.keys.end());
    }
    // The lists are copied under the tile lock and the pool is called outside it; the lists
    // themselves are kept until ClearPending.
    if (!pool) return;
    pool->Reset();
    for (TileKey const& key : requests)
        pool->Request(this, key.level, key.x, key.y);
}

std::vector<TileKey> CPyramidImage::PendingExact() const
{
    // Returns a copy taken under the lock.
    Lock tiles(m_tile_lock);
    return m_exact.keys;
}

std::vector<TileKey> CPyramidImage::PendingTwoCoarser() const
{
    Lock tiles(m_tile_lock);
    return m_two_coarser.keys;
}

std::vector<TileKey> CPyramidImage::PendingFourCoarser() const
{
    Lock tiles(m_tile_lock);
    return m_four_coarser.keys;
}
