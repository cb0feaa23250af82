#include "viewer/render/view_renderer.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_string.h"
#include "foundation/system/system_info.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/shapes.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

static_assert(CPyramidImage::kMaxLevels <= CViewGeometry::kMaxLevels,
    "the geometry sets up every level count that an image takes");

using platform::gdi::DeviceContext;
using platform::gdi::Rect;

namespace {

// More tile records than this (an unclamped view far smaller than its level) are cut to the
// level's grid and one tile around it; the rest of the window shows the background.
constexpr int64_t kMaxRecords = 1 << 16;

// Empties the prefetch pool's queue; the pool keeps that operation to itself and its kin.
struct PrefetchQueue : CLevelPrefetchPool {
    static void clear(CLevelPrefetchPool& pool) { (pool.*(&PrefetchQueue::ClearQueue))(); }
};

int32_t clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// What a paint computes before drawing: the view level, its tile range and where the tiles land.
struct CViewRenderer::Layout {
    int32_t level { 0 };
    double k { 1 }; // level pixels of the finest level per pixel of the view level
    double p { 1 }; // view-level pixels per window pixel
    ImageRect view {}; // the window in view-level pixels
    int32_t level_width { 0 }, level_height { 0 }, columns { 0 }, rows { 0 };
    int32_t tw { 0 }, th { 0 };
    int64_t x0 { 0 }, x1 { -1 }, y0 { 0 }, y1 { -1 };
    int32_t w { 0 }, h { 0 }; // a tile's window size
    int64_t ax { 0 }, ay { 0 }; // the window position of tile (x0, y0)
    uint32_t lookups { 0 };
    // Tiles drawn from slots whose loader still works on them: their fallback is on screen.
    uint32_t in_flight { 0 };
    // Tiles whose load failed: their fallback is on screen for good.
    uint32_t unread { 0 };
    // Tiles that timed out: their fallback is on screen while they wait for their next try.
    uint32_t waiting { 0 };

    // Counts a look-up of a tile (under the tile lock).
    void CountLookUp(TileSlot const* slot)
    {
        ++lookups;
        if (!slot) return;
        if (slot->is_unread()) ++unread;
        if (slot->waits_for_retry()) ++waiting;
    }
    // Counts a look-up of a tile that is drawn.
    void CountDrawn(TileSlot const* slot)
    {
        CountLookUp(slot);
        if (slot && slot->is_loaded() && slot->is_busy()) ++in_flight;
    }

    TileRecord fixed[256];
    std::vector<TileRecord> heap;
    TileRecord* records { fixed };
    size_t count { 0 };

    Rect window_rect(int32_t x, int32_t y) const
    {
        int64_t const left = (x - x0) * w + ax;
        int64_t const top = (y - y0) * h + ay;
        return { clamp32(left), clamp32(top), clamp32(left + w), clamp32(top + h) };
    }
    bool in_grid(int32_t x, int32_t y) const { return x >= 0 && x < columns && y >= 0 && y < rows; }
    // The tile's pixels inside the level (all of it for a whole tile).
    int32_t inside_width(int32_t x) const { return std::clamp(level_width - x * tw, 0, tw); }
    int32_t inside_height(int32_t y) const { return std::clamp(level_height - y * th, 0, th); }
    bool partial(int32_t x, int32_t y) const { return inside_width(x) < tw || inside_height(y) < th; }
    int32_t window_length(int32_t level_pixels) const { return trunc_to_int32(level_pixels / p + 0.5); }
};

CViewRenderer::CViewRenderer()
    : m_brush(platform::gdi::Brush::solid(m_background))
{
    for (auto& list : m_layers)
        list = CLayerList::create();
}

CViewRenderer::~CViewRenderer() = default;

bool CViewRenderer::AttachImage(CPyramidImage* image)
{
    if (m_closing) return false;
    if (!image) {
        Reset();
        return true;
    }
    if (image->state() != 1 || image->level_count() == 0) return false;
    {
        std::lock_guard lock(image->tile_lock());
        image->ClearPending();
        try {
            image->GetTileForDraw(0, 0, 0, true);
            image->GetTileForDraw(1, 0, 0, true);
        } catch (...) {
            // No memory for the slots: the requests still go out.
        }
        image->SubmitPending(0);
    }
    m_image = image;
    m_tile_width = int32_t(image->tile_width());
    m_tile_height = int32_t(image->tile_height());
    m_attached = true;
    m_ready = false;
    m_geometry.SetUp(int32_t(image->image_width()), int32_t(image->image_height()), image->level_count());
    m_canvas24.set_top_down(true);
    m_canvas24.create(m_tile_width, m_tile_height, 24);
    m_canvas_screen.set_top_down(true);
    m_canvas_screen.create(
        m_tile_width, m_tile_height, image->screen_bpp() > 0 ? image->screen_bpp() : get_screen_bpp());
    return true;
}

void CViewRenderer::Clear(bool final)
{
    if (m_image) m_image->Close(final ? CloseMode::Final : CloseMode::Reusable);
    m_image = nullptr;
    if (m_requests) {
        if (final)
            m_requests->Stop();
        else
            m_requests->Reset();
    }
    if (m_prefetch) {
        if (final)
            m_prefetch->Close();
        else
            PrefetchQueue::clear(*m_prefetch);
    }
    m_requests = nullptr;
    m_prefetch = nullptr;
    if (final)
        m_resampler.Close();
    else
        m_resampler.Reset();
    m_dmode = 0;
    m_geometry.Reset();
    m_canvas24.destroy();
    m_canvas_screen.destroy();
    m_attached = false;
    m_ready = false;
    m_last_range = { -1, 0, -1, 0, -1 };
}

void CViewRenderer::Reset()
{
    Clear(false);
}

void CViewRenderer::DetachImage()
{
    m_closing = true;
    Clear(true);
    m_brush.reset();
}

void CViewRenderer::SetLoaders(CTileRequestPool* requests, CLevelPrefetchPool* prefetch, uint32_t dmode)
{
    m_requests = requests;
    m_prefetch = prefetch;
    m_dmode = dmode;
}

bool CViewRenderer::HasImage()
{
    if (m_closing || !m_attached || !m_image) return false;
    if (!m_ready) {
        std::lock_guard lock(m_image->tile_lock());
        m_ready = m_image->HasTile(0, 0, 0);
    }
    return m_ready;
}

void CViewRenderer::SetBackgroundColour(platform::gdi::COLORREF colour)
{
    if (m_closing) return;
    m_background = colour;
    m_brush = m_transparent ? platform::gdi::Brush::null_brush() : platform::gdi::Brush::solid(colour);
}

void CViewRenderer::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    SetBackgroundColour(m_background);
}

void CViewRenderer::SetAncestorDepth(int32_t depth)
{
    m_ancestor_depth = std::clamp(depth, 0, 2);
}

void CViewRenderer::SetResampleFunc(CnOptions const& settings)
{
    m_resampler.ParseSettings(settings);
    CnString value;
    settings.get(value, "resample_func", "");
    m_resampling = value.compare_nocase(CnString("gdi")) != 0;
}

bool CViewRenderer::Zoom(double magnification)
{
    bool const changed = m_geometry.SetMagnification(magnification);
    m_geometry.SnapMagnification(m_tile_width);
    return changed;
}

platform::com::Ptr<CLayerList> CViewRenderer::GetLayerList(int32_t index) const
{
    return index == 0 || index == 1 ? m_layers[index] : nullptr;
}

bool CViewRenderer::FillBackground(DeviceContext& dc, Rect const& rect)
{
    if (m_closing || !m_brush) return false;
    platform::gdi::fill_rect(dc, rect, *m_brush);
    return true;
}

void CViewRenderer::FillRect(DeviceContext& dc, Rect const& r)
{
    if (m_brush && !r.is_empty()) platform::gdi::fill_rect(dc, r, *m_brush);
}

CnImg* CViewRenderer::LoadCanvas(TileSlot const& slot)
{
    CnImg& canvas = slot.is_24bit ? m_canvas24 : m_canvas_screen;
    if (!canvas.is_valid() || !slot.pixels) return nullptr;
    std::memcpy(canvas.bits(), slot.pixels.get(), std::min<size_t>(canvas.image_size(), slot.pixel_bytes));
    return &canvas;
}

TileSlot* CViewRenderer::LookUp(Layout const& l, int32_t x, int32_t y, bool build_fallback)
{
    try {
        return m_image->GetTileForDraw(uint32_t(l.level), uint16_t(x), uint16_t(y), build_fallback);
    } catch (...) {
        // No memory for a new slot: the tile is not drawn this time.
        return nullptr;
    }
}

bool CViewRenderer::Paint(DeviceContext& dc, IPaintProgress* progress, bool whole_view,
    std::span<Rect const> updates, PaintCounts* counts, bool* interrupted)
{
    if (counts) *counts = {};
    if (interrupted) *interrupted = false;
    // The background brush is selected for the paint and the previous one put back however it
    // ends; nothing thrown inside (memory for records or canvases) leaves the paint.
    struct BrushSelection {
        DeviceContext& dc;
        platform::gdi::BrushPtr old;
        bool selected { false };
        ~BrushSelection()
        {
            if (selected) dc.select(old);
        }
    } selection { dc, nullptr };
    try {
        return PaintView(dc, progress, whole_view, updates, counts, interrupted, [&] {
            selection.old = dc.select(m_brush);
            selection.selected = true;
        });
    } catch (...) {
        if (counts) *counts = {};
        if (interrupted) *interrupted = false;
        return false;
    }
}

bool CViewRenderer::PaintView(DeviceContext& dc, IPaintProgress* progress, bool whole_view,
    std::span<Rect const> updates, PaintCounts* counts, bool* interrupted,
    std::function<void()> const& select_brush)
{
    if (m_closing) return false;
    if (!HasImage()) return false;
    if (m_prefetch) m_prefetch->RequestLevels(m_image, uint32_t(m_geometry.GetViewLevel()));
    Rect const window = m_geometry.GetWindow();
    if (!m_geometry.IsUsable()) {
        FillRect(dc, window);
        return true;
    }

    // On the stack: with its 256 records inside, a paint of up to 256 tiles needs no heap.
    Layout l;
    bool cut = false;
    if (!MakeLayout(l, true, cut)) return false;
    // A view far smaller than its level: only the level's grid and one tile around it are drawn.
    if (cut) FillRect(dc, window);

    // Step 7 onwards.
    {
        std::lock_guard lock(m_image->tile_lock());
        m_image->ClearPending();
        // The tiles this paint draws stay in memory while the view lasts.
        m_image->MarkView(uint32_t(l.level), l.x0, l.x1, l.y0, l.y1);
        std::array<int64_t, 5> const range { l.level, l.x0, l.x1, l.y0, l.y1 };
        if (range != m_last_range) {
            m_last_range = range;
            m_image->ForgetFailedLoads();
        }
    }
    select_brush();
    bool stopped = false;
    if (!m_resampling || l.w == l.tw) {
        m_last_path = PaintPath::Direct;
        stopped = PaintDirect(dc, l, progress);
    } else if (whole_view && l.level == m_geometry.GetFinestLevel() && l.w > l.tw && !m_transparent
        && window.left == 0 && window.top == 0) {
        // The whole view is composed on a canvas and copied over the window, canvas parts
        // without image included, so a transparent background takes the tile-wise path; and
        // that copy lands at the context's origin, so a window placed elsewhere does too.
        m_last_path = PaintPath::WholeView;
        if (!PaintWholeView(dc, l, updates)) return false;
    } else {
        m_last_path = PaintPath::PerTile;
        stopped = PaintPerTile(dc, l, progress, updates);
    }

    // Step 12: refill the request queue with what this paint missed.
    uint32_t const depth = uint32_t(m_ancestor_depth);
    {
        std::lock_guard lock(m_image->tile_lock());
        m_image->SubmitPending(depth);
    }
    uint32_t const n = l.lookups;
    uint32_t total = n;
    if (depth >= 2) total += 2 + (n + 255) / 256;
    if (depth >= 1) total += 4 + (n + 15) / 16;
    int64_t outstanding = m_requests ? m_requests->pending_count() : 0;
    if (m_requests && !m_requests->IsIdle()) ++outstanding;
    if (stopped) ++outstanding;
    // A tile whose load ended while this paint showed its fallback leaves no request and no busy
    // loader behind: it still is not on screen.
    outstanding = std::max<int64_t>(outstanding, l.in_flight);
    if (counts)
        *counts
            = { uint32_t(std::max<int64_t>(0, int64_t(total) - outstanding)), total, n, l.unread, l.waiting };
    if (interrupted) *interrupted = stopped;

    if (!stopped)
        for (auto const& list : m_layers)
            if (list) list->Draw(dc, m_geometry);
    return true;
}

// Steps 5 and 6 of a paint: the view level's tile range, where its tiles land in the window, and
// the order they are taken in. `cut` tells that the range was cut to the level's grid. False
// without the view level. Only a paint (`paint`) uses up the one-paint DMode bit.
bool CViewRenderer::MakeLayout(Layout& l, bool paint, bool& cut)
{
    Rect const window = m_geometry.GetWindow();
    l.level = m_geometry.GetViewLevel();
    l.k = std::ldexp(1.0, m_geometry.GetFinestLevel() - l.level);
    double const m = m_geometry.GetMagnification();
    double const unit = m_geometry.GetUnit();
    l.p = std::ldexp(1.0, l.level) / m;
    ImageRect const corners = m_geometry.WindowToImage(window);
    l.view = { corners.left / l.k, corners.top / l.k, corners.right / l.k, corners.bottom / l.k };
    l.tw = m_tile_width;
    l.th = m_tile_height;
    {
        std::lock_guard lock(m_image->tile_lock());
        CImageLevel* level = m_image->GetLevel(uint32_t(l.level));
        if (!level || l.tw <= 0 || l.th <= 0) return false;
        l.level_width = int32_t(std::min<uint32_t>(level->width(), INT32_MAX));
        l.level_height = int32_t(std::min<uint32_t>(level->height(), INT32_MAX));
        l.columns = level->columns();
        l.rows = level->rows();
    }
    l.x0 = int64_t(std::floor(l.view.left / l.tw));
    l.x1 = int64_t(std::floor(l.view.right / l.tw));
    l.y0 = int64_t(std::floor(l.view.top / l.th));
    l.y1 = int64_t(std::floor(l.view.bottom / l.th));
    l.w = std::max(1, l.window_length(l.tw));
    l.h = std::max(1, l.window_length(l.th));
    ImagePoint const centre = m_geometry.GetCentre();
    platform::gdi::Point const wc = m_geometry.GetWindowCentre();
    // Rounded to the nearest pixel: the first tile nearly always starts left of and above the
    // window, where truncating toward zero would shift the whole picture by one pixel against
    // the geometry's own conversions.
    l.ax = int64_t(std::floor(double(l.x0) * l.w - centre.x * m / unit + wc.x + 0.5));
    l.ay = int64_t(std::floor(double(l.y0) * l.h - centre.y * m / unit + wc.y + 0.5));
    cut = (l.x1 - l.x0 + 1) * (l.y1 - l.y0 + 1) > kMaxRecords;
    if (cut) {
        int64_t const nx0 = std::max<int64_t>(l.x0, -1);
        int64_t const ny0 = std::max<int64_t>(l.y0, -1);
        l.ax += (nx0 - l.x0) * l.w;
        l.ay += (ny0 - l.y0) * l.h;
        l.x0 = nx0;
        l.y0 = ny0;
        l.x1 = std::min<int64_t>(l.x1, l.columns);
        l.y1 = std::min<int64_t>(l.y1, l.rows);
    }

    // Step 6: the order of the tiles.
    size_t const count
        = size_t(std::max<int64_t>(0, (l.x1 - l.x0 + 1)) * std::max<int64_t>(0, (l.y1 - l.y0 + 1)));
    if (count > std::size(l.fixed)) {
        l.heap.resize(count);
        l.records = l.heap.data();
    }
    bool const once = (m_dmode & kDModeOnce) != 0;
    bool const prefetch_order = (m_dmode & kDModePrefetchOrder) && !(once && (m_dmode & kDModeSortOnce));
    if (paint) m_dmode &= ~kDModeOnce;
    if (prefetch_order) {
        int64_t const mid = l.x0 + (l.x1 - l.x0) / 2;
        for (int64_t y = l.y0; y <= l.y1; ++y)
            for (int64_t x = l.x1; x > mid; --x)
                l.records[l.count++] = { int32_t(x), int32_t(y), 0 };
        for (int64_t y = l.y0; y <= l.y1; ++y)
            for (int64_t x = mid; x >= l.x0; --x)
                l.records[l.count++] = { int32_t(x), int32_t(y), 0 };
    } else {
        int64_t const vl = int64_t(l.view.left), vt = int64_t(l.view.top);
        int64_t const vr = int64_t(l.view.right), vb = int64_t(l.view.bottom);
        int64_t const vcx = int64_t(centre.x / l.k), vcy = int64_t(centre.y / l.k);
        for (int64_t y = l.y0; y <= l.y1; ++y)
            for (int64_t x = l.x0; x <= l.x1; ++x) {
                int64_t const tl = x * l.tw, tt = y * l.th, tr = tl + l.tw, tb = tt + l.th;
                int64_t const a = std::max<int64_t>(0, std::min(tr, vr) - std::max(tl, vl));
                int64_t const b = std::max<int64_t>(0, std::min(tb, vb) - std::max(tt, vt));
                int64_t const dx = (tl + tr) / 2 - vcx;
                int64_t const dy = (tt + tb) / 2 - vcy;
                l.records[l.count++]
                    = { int32_t(x), int32_t(y), uint64_t((a + 1) * (b + 1) + dx * dx + dy * dy) };
            }
        std::stable_sort(l.records, l.records + l.count,
            [](TileRecord const& a, TileRecord const& b) { return a.key < b.key; });
    }

    return true;
}

template<typename DrawTile>
bool CViewRenderer::ForEachTile(DeviceContext& dc, Layout& l, IPaintProgress* progress, DrawTile const& draw)
{
    for (size_t i = 0; i < l.count; ++i) {
        int32_t const x = l.records[i].x;
        int32_t const y = l.records[i].y;
        Rect const r = l.window_rect(x, y);
        bool const in_grid = l.in_grid(x, y);
        if (!dc.rect_visible(r)) {
            // Not drawn, but still requested.
            if (in_grid) {
                std::lock_guard lock(m_image->tile_lock());
                l.CountLookUp(LookUp(l, x, y, false));
            }
            continue;
        }
        if (!in_grid)
            FillRect(dc, r);
        else
            draw(x, y, r);
        if (progress && progress->ShouldStop()) return true;
    }
    return false;
}

void CViewRenderer::StretchTile(
    DeviceContext& dc, Layout const& l, CnImg const& canvas, int32_t x, int32_t y, Rect const& r)
{
    if (!l.partial(x, y)) {
        canvas.draw_stretched(&dc, r.left, r.top, l.w, l.h, 0, 0, l.tw, l.th, platform::gdi::SRCCOPY);
        return;
    }
    int32_t const iw = l.inside_width(x), ih = l.inside_height(y);
    int32_t const pw = l.window_length(iw), ph = l.window_length(ih);
    if (pw > 0 && ph > 0)
        canvas.draw_stretched(&dc, r.left, r.top, pw, ph, 0, 0, iw, ih, platform::gdi::SRCCOPY);
    FillOutside(dc, l, r, pw, ph);
}

void CViewRenderer::FillOutside(DeviceContext& dc, Layout const& l, Rect const& r, int32_t pw, int32_t ph)
{
    if (pw < l.w) FillRect(dc, { r.left + pw, r.top, r.right, r.bottom });
    if (ph < l.h) FillRect(dc, { r.left, r.top + ph, r.right, r.bottom });
}

bool CViewRenderer::PaintDirect(DeviceContext& dc, Layout& l, IPaintProgress* progress)
{
    if (l.w != l.tw) dc.set_stretch_blt_mode(platform::gdi::COLORONCOLOR);
    return ForEachTile(dc, l, progress, [&](int32_t x, int32_t y, Rect const& r) {
        CnImg* canvas = nullptr;
        {
            std::lock_guard lock(m_image->tile_lock());
            TileSlot* slot = LookUp(l, x, y, true);
            l.CountDrawn(slot);
            if (slot) canvas = LoadCanvas(*slot);
        }
        if (canvas) StretchTile(dc, l, *canvas, x, y, r);
    });
}

bool CViewRenderer::PaintWholeView(DeviceContext& dc, Layout& l, std::span<Rect const> updates)
{
    Rect const window = m_geometry.GetWindow();
    int32_t const ww = window.width(), wh = window.height();
    double const s = double(l.w) / l.tw;
    int32_t const cw = trunc_to_int32(ww / s + 0.5) + 2;
    int32_t const ch = trunc_to_int32(wh / s + 0.5) + 2;
    CnImg canvas;
    canvas.set_top_down(true);
    if (!canvas.create(cw, ch, get_screen_bpp())) return false;
    DeviceContext& cdc = *canvas.dc();
    double const fx = double(l.ax) / s, fy = double(l.ay) / s;
    int32_t const ox = trunc_to_int32(fx), oy = trunc_to_int32(fy);
    int32_t const ex = trunc_to_int32(0.5 - (fx - std::trunc(fx)) * s);
    int32_t const ey = trunc_to_int32(0.5 - (fy - std::trunc(fy)) * s);

    // Every tile of the range goes onto the canvas; the drawing layer clips what hangs over.
    for (size_t i = 0; i < l.count; ++i) {
        int32_t const x = l.records[i].x;
        int32_t const y = l.records[i].y;
        int64_t const left = (x - l.x0) * l.tw + ox;
        int64_t const top = (y - l.y0) * l.th + oy;
        Rect const c { clamp32(left), clamp32(top), clamp32(left + l.tw), clamp32(top + l.th) };
        if (!l.in_grid(x, y)) {
            FillRect(cdc, c);
            continue;
        }
        CnImg* tile = nullptr;
        {
            std::lock_guard lock(m_image->tile_lock());
            TileSlot* slot = LookUp(l, x, y, true);
            l.CountDrawn(slot);
            if (slot) tile = LoadCanvas(*slot);
        }
        if (!tile) continue;
        int32_t const iw = l.inside_width(x), ih = l.inside_height(y);
        tile->draw_stretched(&cdc, c.left, c.top, iw, ih, 0, 0, iw, ih, platform::gdi::SRCCOPY);
        if (iw < l.tw) FillRect(cdc, { c.left + iw, c.top, c.right, c.bottom });
        if (ih < l.th) FillRect(cdc, { c.left, c.top + ih, c.right, c.bottom });
    }

    int32_t const dw = trunc_to_int32(cw * s + 0.5);
    int32_t const dh = trunc_to_int32(ch * s + 0.5);
    CResampler copy(m_resampler);
    // The canvas stays as it is until the copy has run: the copy reads it where it is.
    bool const scaled = copy.SetDestination(dw, dh, -1, true)
        && copy.BorrowSource(cw, ch, canvas.bpp(), canvas.row_bytes(), canvas.bits()) && copy.IsReady();
    CnImg* target_image = nullptr;
    DeviceContext* target = &dc;
    int32_t dx = 0, dy = 0; // from the target's coordinates to the window's
    if (scaled) {
        for (Rect const& u : updates) {
            Rect const clip = u.offset(ex, ey);
            copy.Run(&clip);
        }
        target_image = &copy.GetDestination();
        target = target_image->dc();
        dx = ex;
        dy = ey;
    } else {
        // The resampler could not take the canvas: the drawing layer stretches it instead.
        dc.set_stretch_blt_mode(platform::gdi::COLORONCOLOR);
        canvas.draw_stretched(&dc, -ex, -ey, dw, dh, 0, 0, cw, ch, platform::gdi::SRCCOPY);
    }

    // The window outside the level shows the background.
    ImageRect v { std::max(0.0, l.view.left), std::max(0.0, l.view.top),
        std::min(double(l.level_width), l.view.right), std::min(double(l.level_height), l.view.bottom) };
    if (v.left >= v.right || v.top >= v.bottom) {
        FillRect(*target, window.offset(dx, dy));
    } else {
        Rect const vw = m_geometry.ImageToWindow(
            ImageRect { v.left * l.k, v.top * l.k, v.right * l.k, v.bottom * l.k });
        if (window.left < vw.left) FillRect(*target, Rect { 0, 0, vw.left, window.bottom }.offset(dx, dy));
        if (window.top < vw.top) FillRect(*target, Rect { 0, 0, window.right, vw.top }.offset(dx, dy));
        if (vw.right < window.right)
            FillRect(*target, Rect { vw.right, 0, window.right, window.bottom }.offset(dx, dy));
        if (vw.bottom < window.bottom)
            FillRect(*target, Rect { 0, vw.bottom, window.right, window.bottom }.offset(dx, dy));
    }
    if (target_image) platform::gdi::bit_blt(dc, 0, 0, ww, wh, target, ex, ey, platform::gdi::SRCCOPY);
    return true;
}

bool CViewRenderer::PaintPerTile(
    DeviceContext& dc, Layout& l, IPaintProgress* progress, std::span<Rect const> updates)
{
    bool const destination = m_resampler.SetDestination(l.w, l.h, -1, true);
    return ForEachTile(dc, l, progress, [&](int32_t x, int32_t y, Rect const& r) {
        bool sourced = false;
        CnImg* canvas = nullptr;
        {
            std::lock_guard lock(m_image->tile_lock());
            TileSlot* slot = LookUp(l, x, y, true);
            l.CountDrawn(slot);
            if (!slot) return;
            CnImg const& form = slot->is_24bit ? m_canvas24 : m_canvas_screen;
            if (destination && form.is_valid()
                && size_t(form.row_bytes()) * size_t(l.th) <= slot->pixel_bytes)
                sourced = m_resampler.SetSource(l.tw, l.th, form.bpp(), form.row_bytes(), slot->pixels.get());
            if (!sourced || !m_resampler.IsReady()) canvas = LoadCanvas(*slot);
        }
        if (canvas) {
            // The resampler could not take this tile: stretched by the drawing layer.
            dc.set_stretch_blt_mode(platform::gdi::COLORONCOLOR);
            StretchTile(dc, l, *canvas, x, y, r);
            return;
        }
        if (!sourced) return;
        Rect d = r;
        if (l.partial(x, y)) {
            int32_t const pw = l.window_length(l.inside_width(x)), ph = l.window_length(l.inside_height(y));
            d = { r.left, r.top, r.left + pw, r.top + ph };
            FillOutside(dc, l, r, pw, ph);
        }
        // Only what lies inside an update rectangle was resampled, so only that is copied: the
        // rest of the destination still holds an earlier tile.
        for (Rect const& u : updates) {
            Rect const part = d.intersect(u);
            if (part.is_empty()) continue;
            Rect const clip = part.offset(-r.left, -r.top);
            m_resampler.Run(&clip);
            platform::gdi::bit_blt(dc, part.left, part.top, part.width(), part.height(),
                m_resampler.GetDestination().dc(), clip.left, clip.top, platform::gdi::SRCCOPY);
        }
    });
}

void CViewRenderer::RequestView()
{
    if (m_closing || !m_attached || !m_image || !m_requests || !m_geometry.IsUsable()) return;
    try {
        auto layout = std::make_unique<Layout>();
        Layout& l = *layout;
        bool cut = false;
        if (!MakeLayout(l, false, cut)) return;
        {
            std::lock_guard lock(m_image->tile_lock());
            m_image->MarkView(uint32_t(l.level), l.x0, l.x1, l.y0, l.y1);
        }
        // Added behind tile (0, 0) of levels 0 and 1, which the attachment asked for (the image
        // counts as shown once the first is in); the first paint's refill takes over from here.
        for (size_t i = 0; i < l.count; ++i) {
            int32_t const x = l.records[i].x, y = l.records[i].y;
            if (!l.in_grid(x, y) || (l.level <= 1 && x == 0 && y == 0)) continue;
            if (!m_image->HasTile(uint32_t(l.level), uint16_t(x), uint16_t(y)))
                m_requests->Request(m_image, uint32_t(l.level), uint16_t(x), uint16_t(y));
        }
    } catch (...) {
        // No memory for the records: the first paint asks instead.
    }
}

std::optional<platform::gdi::Region> CViewRenderer::TakeDoneRegion()
{
    std::vector<TileKey> keys;
    if (m_requests) m_requests->TakeDone(keys);
    if (m_prefetch) m_prefetch->TakeDone(keys);
    if (keys.empty()) return std::nullopt;
    std::vector<Rect> rects;
    rects.reserve(keys.size());
    Rect const window = m_geometry.GetWindow();
    int32_t const finest = m_geometry.GetFinestLevel();
    for (TileKey const& key : keys) {
        if (!m_geometry.IsSetUp() || int64_t(key.level) > finest) continue;
        double const scale = std::ldexp(1.0, finest - int32_t(key.level));
        double const tw = m_tile_width * scale, th = m_tile_height * scale;
        Rect r = m_geometry.ImageToWindow(
            ImageRect { key.x * tw, key.y * th, (key.x + 1) * tw, (key.y + 1) * th });
        // A coarse level's tile can span more than the int32 range: one pixel more, saturated.
        auto grow = [](int32_t v, int32_t by) {
            return int32_t(std::clamp<int64_t>(int64_t(v) + by, INT32_MIN, INT32_MAX));
        };
        r = Rect { grow(r.left, -1), grow(r.top, -1), grow(r.right, 1), grow(r.bottom, 1) }.intersect(window);
        if (!r.is_empty()) rects.push_back(r);
    }
    // United at once: about n log n steps for n tiles, where one union per tile took n^2.
    return platform::gdi::Region::from_rects(rects);
}
