/*
 * Manages each window's update region and erase flag, the paint context, window contexts and
 * scrolling, all under the shared state mutex. Invalidation adds to the window record through
 * invalidate_locked, the queue builds WM_PAINT from that record, and begin_paint takes the region
 * and bumps begin_paint_count, which dispatch_message compares to decide whether to validate.
 * Every context draws on the top-level window's surface at the client origin, clipped to the
 * visible region. scroll_window_ex copies surface pixels and shifts the pending update by the same
 * offset.
 */
#include "platform/ui/paint.h"

#include "platform/base/file_time.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/surface_png.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window_styles.h"

#include <algorithm>
#include <cstring>

namespace platform::ui {

using detail::find_window;
using detail::state;

bool invalidate_rect(Hwnd window, std::optional<Rect> rect, Erase erase)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return false;
    // With no rect the whole client area is used, at origin 0,0 with the window's size.
    Rect const client { 0, 0, rec->size.cx, rec->size.cy };
    detail::invalidate_locked(s, *rec, Region(rect ? *rect : client), erase == Erase::Yes);
    return true;
}

bool invalidate_region(Hwnd window, Region const& region, Erase erase)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return false;
    detail::invalidate_locked(s, *rec, region, erase == Erase::Yes);
    return true;
}

bool validate_rect(Hwnd window, std::optional<Rect> rect)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return false;
    if (rect)
        rec->update.subtract(*rect);
    else
        rec->update = {};
    // After a partial validation the erase flag stays while anything remains to paint.
    if (rec->update.is_empty()) rec->erase_pending = false;
    return true;
}

Region get_update_region(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    // An unknown window gives an empty region.
    return rec ? rec->update : Region {};
}

Rect get_update_rect(Hwnd window)
{
    return get_update_region(window).box();
}

bool update_window(Hwnd window)
{
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        // Another thread's window is refused; nothing to paint still answers true.
        if (!rec || rec->queue->thread != std::this_thread::get_id()) return false;
        // The lock is released before dispatching because the handler's begin_paint takes it.
        if (!detail::has_paint_locked(s, *rec)) return true;
    }
    // Dispatched directly, not queued, so the paint happens before this returns.
    dispatch_message(Message { window, WM_PAINT, 0, 0, base::tick_count(), {} });
    return true;
}

PaintInfo begin_paint(Hwnd window)
{
    PaintInfo info;
    bool erase = false;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        if (!rec) return info;
        info.region = rec->update;
        // Parts hidden by children or ancestors are dropped from the paint, yet the whole update
        // region is cleared below.
        info.region.intersect(detail::visible_region(s, *rec));
        info.rect = info.region.box();
        erase = rec->erase_pending;
        rec->update = {};
        rec->erase_pending = false;
        // Lets dispatch_message tell whether the handler called begin_paint.
        rec->begin_paint_count++;
        Point origin;
        if (auto* top = detail::top_level_of(s, *rec, origin); top && top->surface)
            info.dc = gdi::DeviceContext::create_window(top->surface, origin, info.region);
    }
    // Sent after unlocking because send_message takes the mutex; `erase` stays true when the
    // handler answers 0.
    if (erase)
        info.erase = send_message(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(info.dc.get()), 0) == 0;
    return info;
}

void end_paint(Hwnd, PaintInfo& info)
{
    // The window argument is unused; releasing the context ends the paint.
    info.dc.reset();
}

gdi::DcPtr get_dc(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return nullptr;
    Point origin;
    auto* top = detail::top_level_of(s, *rec, origin);
    if (!top || !top->surface) return nullptr;
    // Clipped to the visible region, not to the update region as a paint context is.
    return gdi::DeviceContext::create_window(top->surface, origin, detail::visible_region(s, *rec));
}

int scroll_window_ex(Hwnd window, int dx, int dy, std::optional<Rect> scroll, std::optional<Rect> clip,
    Region* uncovered, unsigned flags)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return RGN_ERROR;
    Rect const client { 0, 0, rec->size.cx, rec->size.cy };
    // The area is client ∩ scroll ∩ clip.
    Rect const area = client.intersect(scroll ? *scroll : client).intersect(clip ? *clip : client);
    // An offset beyond the area's size moves nothing in it, like that size: bounded, the
    // coordinates below cannot overflow.
    dx = std::clamp(dx, -area.width(), area.width());
    dy = std::clamp(dy, -area.height(), area.height());

    // Pixels whose source and target both lie in the visible part of the area move; the rest
    // of the area is uncovered.
    Region visible = detail::visible_region(s, *rec);
    visible.intersect(area);
    // Shifting the visible area and keeping only what stays visible gives the moved pixels; the
    // rest of the visible area is uncovered. Example: visible x 0..100, dx = 10: moved 10..100,
    // uncovered 0..10.
    Region moved = visible;
    moved.offset(dx, dy);
    moved.intersect(visible);
    Region open = visible;
    open.subtract(moved);

    Point origin;
    auto* top = detail::top_level_of(s, *rec, origin);
    if (top && top->surface && (dx != 0 || dy != 0)) {
        // Read every source first: one target rectangle may be another's source. The surface
        // is a 32-bit section: a pixel is 4 bytes.
        auto& surface = *top->surface;
        auto const& targets = moved.rects();
        std::vector<std::vector<std::byte>> saved;
        for (auto const& t : targets) {
            // Each source is its target shifted back by the offset, in surface coordinates via the
            // client origin.
            Rect const from = t.offset(origin.x - dx, origin.y - dy);
            std::vector<std::byte> px;
            size_t const row_bytes = size_t(from.width()) * 4;
            px.reserve(row_bytes * size_t(from.height()));
            for (int y = from.top; y < from.bottom; ++y) {
                auto const* row = surface.row(y) + size_t(from.left) * 4;
                px.insert(px.end(), row, row + row_bytes);
            }
            saved.push_back(std::move(px));
        }
        // Copies back row by row from the saved buffers, in the same order as the targets.
        for (size_t i = 0; i < targets.size(); ++i) {
            Rect const to = targets[i].offset(origin.x, origin.y);
            size_t const row_bytes = size_t(to.width()) * 4;
            for (int y = to.top; y < to.bottom; ++y)
                std::memcpy(surface.row(y) + size_t(to.left) * 4,
                    saved[i].data() + size_t(y - to.top) * row_bytes, row_bytes);
        }
    }

    // The pending update inside the area moves with the pixels.
    Region inside = rec->update;
    // Example: update (0,0,10,10), dy = 5, area the client: it becomes (0,5,10,15); update outside
    // the area stays put.
    inside.intersect(area);
    rec->update.subtract(area);
    inside.offset(dx, dy);
    inside.intersect(area);
    rec->update.unite(inside);
    if (flags & SW_INVALIDATE) detail::invalidate_locked(s, *rec, open, (flags & SW_ERASE) != 0);
    if (uncovered) *uncovered = open;
    if (open.is_empty()) return NULLREGION;
    // One rectangle means SIMPLEREGION, more means COMPLEXREGION.
    return open.rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

std::optional<WindowSurface> get_window_surface(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return std::nullopt;
    WindowSurface out;
    auto* top = detail::top_level_of(s, *rec, out.origin);
    if (!top || !top->surface) return std::nullopt;
    out.surface = top->surface;
    out.visible = detail::visible_region(s, *rec);
    return out;
}

bool save_window_png(Hwnd window, std::string const& path, std::string* error)
{
    auto ws = get_window_surface(window);
    // The client rect is asked for only when the window has a surface.
    Rect const client = ws ? get_client_rect(window) : Rect {};
    if (!ws || client.is_empty() || !ws->surface) {
        if (error) *error = "cannot write " + path + ": the window has no picture to save";
        return false;
    }
    // Offset into surface coordinates; the saved picture includes children drawn over the client
    // area.
    return save_bitmap_png(*ws->surface, client.offset(ws->origin.x, ws->origin.y), path, error);
}

} // namespace platform::ui
