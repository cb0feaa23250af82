#include "platform/ui/paint.h"

#include "platform/base/file_time.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window_styles.h"

namespace platform::ui {

using detail::find_window;
using detail::state;

bool invalidate_rect(Hwnd window, std::optional<Rect> rect, Erase erase)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return false;
    Rect const client { 0, 0, rec->size.width, rec->size.height };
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
    if (rec->update.is_empty()) rec->erase_pending = false;
    return true;
}

Region get_update_region(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->update : Region {};
}

Rect get_update_rect(Hwnd window)
{
    return get_update_region(window).bounds();
}

bool update_window(Hwnd window)
{
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        if (!rec || rec->queue->thread != std::this_thread::get_id()) return false;
        if (!detail::has_paint_locked(s, *rec)) return true;
    }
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
        info.region.intersect(detail::visible_region(s, *rec));
        info.rect = info.region.bounds();
        erase = rec->erase_pending;
        rec->update = {};
        rec->erase_pending = false;
        rec->begin_paint_count++;
        rec->painting = info.region;
    }
    if (erase) info.erase = send_message(window, WM_ERASEBKGND, 0, 0) == 0;
    return info;
}

void end_paint(Hwnd window, PaintInfo const&)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (auto* rec = find_window(s, window)) rec->painting.reset();
}

int scroll_window_ex(Hwnd window, int dx, int dy, std::optional<Rect> scroll, std::optional<Rect> clip,
    Region* uncovered, unsigned flags)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return RGN_ERROR;
    Rect const client { 0, 0, rec->size.width, rec->size.height };
    Rect const area = client.intersected(scroll ? *scroll : client).intersected(clip ? *clip : client);

    // Pixels whose source and target both lie in the visible part of the area move; the rest
    // of the area is uncovered.
    Region visible = detail::visible_region(s, *rec);
    visible.intersect(area);
    Region moved = visible;
    moved.offset(dx, dy);
    moved.intersect(visible);
    Region open = visible;
    open.subtract(moved);

    Point origin;
    auto* top = detail::top_level_of(s, *rec, origin);
    if (top && top->surface && (dx != 0 || dy != 0)) {
        // Read every source first: one target rectangle may be another's source.
        auto& surface = *top->surface;
        auto const targets = moved.rects();
        std::vector<std::vector<std::uint32_t>> saved;
        for (auto const& t : targets) {
            Rect const from = t.offset_by(origin.x - dx, origin.y - dy);
            std::vector<std::uint32_t> px;
            px.reserve(size_t(from.width()) * size_t(from.height()));
            for (int y = from.top; y < from.bottom; ++y)
                for (int x = from.left; x < from.right; ++x)
                    px.push_back(surface.pixel(x, y));
            saved.push_back(std::move(px));
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            Rect const to = targets[i].offset_by(origin.x, origin.y);
            size_t k = 0;
            for (int y = to.top; y < to.bottom; ++y)
                for (int x = to.left; x < to.right; ++x)
                    surface.set_pixel(x, y, saved[i][k++]);
        }
    }

    // The pending update inside the area moves with the pixels.
    Region inside = rec->update;
    inside.intersect(area);
    rec->update.subtract(area);
    inside.offset(dx, dy);
    inside.intersect(area);
    rec->update.unite(inside);
    if (flags & SW_INVALIDATE) detail::invalidate_locked(s, *rec, open, (flags & SW_ERASE) != 0);
    if (uncovered) *uncovered = open;
    if (open.is_empty()) return NULLREGION;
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

bool save_window_png(Hwnd window, std::string const& path)
{
    auto ws = get_window_surface(window);
    if (!ws) return false;
    Rect const client = get_client_rect(window);
    if (client.is_empty()) return false;
    return ws->surface->save_png(path, client.offset_by(ws->origin.x, ws->origin.y));
}

} // namespace platform::ui
