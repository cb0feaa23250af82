/*
 * Creates, destroys, shows, moves and queries windows over the shared state records. Each function
 * takes the state mutex to read or change a WindowRecord and releases it before sending a message
 * or calling a procedure; afterwards the record is looked up again, because a handler may have
 * destroyed the window in between. Creation inserts the record, then sends WM_CREATE, WM_SIZE and
 * WM_MOVE and finally shows the window. Destruction marks the record, sends WM_DESTROY, recurses
 * into children and owned windows, and then removes the record with its timers and posted
 * messages. Visibility and geometry changes invalidate the window and the parent area under it, so
 * paints follow.
 */
#include "platform/ui/window.h"

#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/timer.h"
#include "platform/ui/ui_errors.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window_styles.h"

#include <algorithm>
#include <utility>

namespace platform::ui {

using detail::find_window;
using detail::state;
using detail::WindowRecord;

namespace {

Rect rect_in_parent(WindowRecord const& rec)
{
    // Position and size are both clamped to 2^24, so these sums cannot overflow; for example,
    // position (10, 20) with size 100 x 50 gives {10, 20, 110, 70}.
    return { rec.position.x, rec.position.y, rec.position.x + rec.size.cx, rec.position.y + rec.size.cy };
}

// The window and its ancestors are owned by this thread and the window is not being destroyed.
bool owned_here(WindowRecord const& rec)
{
    // Compares the caller with the thread whose queue was attached at creation, which was the
    // creating thread's current_queue.
    return rec.queue->thread == std::this_thread::get_id();
}

// Follows parent links only, not owner links, so an owned pop-up is not inside its owner's tree;
// the result is true when root is the candidate itself or one of its ancestors.
bool is_in_tree(detail::State& s, Hwnd candidate, Hwnd root)
{
    for (auto* w = find_window(s, candidate); w; w = find_window(s, w->parent))
        if (w->handle == root) return true;
    return false;
}

} // namespace

Hwnd create_window(CreateWindowParams const& params)
{
    // The built-in classes must be registered before the lookup below, and ensure_builtin_classes
    // takes the mutex itself, so it must be called before the lock is taken.
    detail::ensure_builtin_classes();
    // current_queue requires that the state mutex is not held, so it is fetched first.
    auto queue = detail::current_queue();
    auto& s = state();
    Hwnd handle;
    {
        std::lock_guard lock(s.mutex);
        // The key is folded in the same way as on registration, so class names match regardless of
        // case.
        auto cls = s.classes.find(detail::fold_case(params.class_name));
        if (cls == s.classes.end()) {
            base::set_last_error(ERROR_CANNOT_FIND_WND_CLASS);
            return Hwnd::null;
        }
        bool const child = (params.style & WS_CHILD) != 0;
        // The parent is looked up for top-level windows too, because params.parent is then the
        // owner and must also be a live window.
        auto* parent = find_window(s, params.parent);
        if (child && params.parent == Hwnd::null) {
            base::set_last_error(ERROR_TLW_WITH_WSCHILD);
            return Hwnd::null;
        }
        // A window that is being destroyed has already copied its children list, so a child added
        // now would not be destroyed along with it.
        if ((params.parent != Hwnd::null && !parent) || (parent && parent->destroying)) {
            base::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
            return Hwnd::null;
        }

        auto rec = std::make_shared<WindowRecord>();
        // Handles come from a counter and are never reused, and the map is ordered by handle, so
        // iterating it gives creation order.
        rec->handle = handle = static_cast<Hwnd>(s.next_handle++);
        rec->klass = cls->second;
        // A procedure given here gets its own shared pointer; otherwise the window shares the
        // class's pointer, and a later set_window_proc only replaces this record's pointer.
        rec->proc = params.proc ? std::make_shared<WindowProc const>(params.proc) : cls->second->proc;
        rec->parent = child ? params.parent : Hwnd::null;
        rec->owner = child ? Hwnd::null : params.parent;
        // WS_VISIBLE is stripped so that show_window at the end sees a hidden window and sends
        // WM_SHOWWINDOW and invalidates.
        rec->style = params.style & ~WS_VISIBLE;
        rec->ex_style = params.ex_style;
        rec->id = params.id;
        rec->title = params.title;
        Rect const r = params.rect;
        rec->position = r.left == CW_USEDEFAULT ? Point {} : detail::clamp_point({ r.left, r.top });
        // CW_USEDEFAULT in right ignores bottom. The 64-bit subtraction avoids overflow; for
        // example, {10, 10, 110, 60} gives 100 x 50, and right < left gives 0.
        if (r.right == CW_USEDEFAULT)
            rec->size = (!child && !(params.style & WS_POPUP)) ? Size { 640, 480 } : Size {};
        else
            rec->size = { detail::clamp_extent(std::int64_t(r.right) - r.left),
                detail::clamp_extent(std::int64_t(r.bottom) - r.top) };
        // Only top-level windows get a surface, and it is null for an empty size, such as a
        // default-sized pop-up.
        if (!child) rec->surface = detail::make_surface(rec->size);
        rec->queue = queue;
        // This count makes unregister_class refuse while windows of the class exist.
        cls->second->live_windows++;
        // The parent is non-null here, because the checks above returned for a child without a
        // parent and for a parent handle that was not found.
        if (child) parent->children.push_back(handle);
        s.windows.emplace(handle, std::move(rec));
    }

    // lParam points at the caller's params, which are valid only during this call.
    if (detail::call_window(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&params)) == -1) {
        destroy_window(handle);
        return Hwnd::null;
    }
    Rect const client = get_client_rect(handle);
    // The procedure may have destroyed the window during WM_CREATE; get_client_rect then answers
    // an empty rectangle, and this check stops.
    if (!is_window(handle)) return Hwnd::null;
    detail::call_window(handle, WM_SIZE, SIZE_RESTORED, make_lparam(client.width(), client.height()));
    Point position;
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, handle);
        // A WM_SIZE handler may have destroyed the window.
        if (!rec) return Hwnd::null;
        position = rec->position;
    }
    detail::call_window(handle, WM_MOVE, 0, make_lparam(position.x, position.y));
    if (params.style & WS_VISIBLE) show_window(handle, SW_SHOW);
    // Handlers of the show messages may have destroyed the window.
    return is_window(handle) ? handle : Hwnd::null;
}

bool destroy_window(Hwnd window)
{
    auto& s = state();
    std::vector<Hwnd> children;
    std::vector<Hwnd> owned;
    bool lose_capture = false;
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        // Only the owning thread may destroy a window; another thread gets ERROR_ACCESS_DENIED.
        if (!rec || !owned_here(*rec)) {
            base::set_last_error(rec ? base::ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // Re-entry, for example a WM_DESTROY handler destroying the window again, answers true
        // without repeating the work.
        if (rec->destroying) return true;
        rec->destroying = true;
        // Invalidating the parent area under a visible child is skipped when the parent is itself
        // going away; a top-level window has a null parent, so nothing is invalidated.
        if (rec->style & WS_VISIBLE)
            if (auto* parent = find_window(s, rec->parent); parent && !parent->destroying)
                detail::invalidate_locked(s, *parent, Region(rect_in_parent(*rec)), true);
        // The children and owned windows are copied, because the recursion below runs without the
        // lock and changes these lists.
        children = rec->children;
        for (auto const& [h, w] : s.windows)
            if (w->owner == window) owned.push_back(h);
        // Capture is released outside the lock, because release_capture sends messages, while
        // focus and mouse tracking are simply cleared here.
        lose_capture = is_in_tree(s, s.input.capture, window);
        if (is_in_tree(s, s.input.focus, window)) s.input.focus = Hwnd::null;
        if (is_in_tree(s, s.input.leave_tracked, window)) s.input.leave_tracked = Hwnd::null;
    }
    if (lose_capture) release_capture();

    // WM_DESTROY reaches this window before any of its descendants.
    detail::call_window(window, WM_DESTROY, 0, 0);
    for (Hwnd child : children)
        destroy_window(child);
    for (Hwnd popup : owned)
        destroy_window(popup);

    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(window);
    // A nested call may already have removed the record.
    if (it == s.windows.end()) return true;
    auto& rec = *it->second;
    auto& q = *rec.queue;
    // Pending timers and posted messages for the window are removed from the owning queue.
    std::erase_if(q.timers, [&](auto const& t) { return t.window == window; });
    std::erase_if(q.posted, [&](auto const& m) { return m.message.hwnd == window; });
    if (auto* parent = find_window(s, rec.parent)) std::erase(parent->children, window);
    // Cleared again, because handlers may have moved focus or capture onto this window during
    // WM_DESTROY.
    for (Hwnd* h : { &s.input.focus, &s.input.capture, &s.input.leave_tracked })
        if (*h == window) *h = Hwnd::null;
    rec.klass->live_windows--;
    s.windows.erase(it);
    return true;
}

bool show_window(Hwnd window, int command)
{
    auto& s = state();
    bool was_visible;
    bool was_minimized;
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        if (!rec) return false;
        // This snapshot is taken before the lock is released for WM_SHOWWINDOW.
        was_visible = (rec->style & WS_VISIBLE) != 0;
        was_minimized = rec->minimized;
    }
    bool const hide = command == SW_HIDE;
    bool const minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
    // Other commands, such as SW_SHOW, show the window without changing its minimised state.
    bool const restore = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_MAXIMIZE;

    // Sent only when visibility actually changes; for example, showing a hidden window gives hide
    // false and !was_visible true, so WM_SHOWWINDOW is sent with 1.
    if (hide != !was_visible) send_message(window, WM_SHOWWINDOW, hide ? 0 : 1, 0);
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        // The window was destroyed during WM_SHOWWINDOW.
        if (!rec) return was_visible;
        if (hide) {
            if (was_visible) {
                rec->style &= ~WS_VISIBLE;
                if (auto* parent = find_window(s, rec->parent); parent && !parent->destroying)
                    detail::invalidate_locked(s, *parent, Region(rect_in_parent(*rec)), true);
            }
        } else {
            rec->style |= WS_VISIBLE;
            if (minimize)
                rec->minimized = true;
            else if (restore)
                rec->minimized = false;
            // Restoring from minimised repaints like a first show. The stack walks every
            // descendant depth-first, and each one is invalidated over its whole client area with
            // erase.
            if (!was_visible || (was_minimized && !rec->minimized)) {
                // Newly shown: the window and everything inside it must be painted.
                std::vector<WindowRecord*> todo { rec };
                while (!todo.empty()) {
                    auto* w = todo.back();
                    todo.pop_back();
                    detail::invalidate_locked(s, *w, Region(Rect { 0, 0, w->size.cx, w->size.cy }), true);
                    for (Hwnd c : w->children)
                        if (auto* cw = find_window(s, c)) todo.push_back(cw);
                }
            }
        }
    }
    // SIZE_MINIMIZED is sent only on the transition into the minimised state, and a restore
    // reports the current client size.
    if (minimize && !was_minimized)
        send_message(window, WM_SIZE, SIZE_MINIMIZED, 0);
    else if (restore && was_minimized) {
        Rect const client = get_client_rect(window);
        send_message(window, WM_SIZE, SIZE_RESTORED, make_lparam(client.width(), client.height()));
    }
    // This is the visibility from before the call, not the new state.
    return was_visible;
}

bool set_window_pos(Hwnd window, Hwnd insert_after, int x, int y, int cx, int cy, unsigned flags)
{
    auto& s = state();
    bool moved = false;
    bool resized = false;
    bool minimized = false;
    Point pos;
    Size size;
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, window);
        if (!rec) return false;
        // Only the topmost flag is kept; no further z-order is recorded.
        if (!(flags & SWP_NOZORDER)) {
            if (insert_after == HWND_TOPMOST)
                rec->ex_style |= WS_EX_TOPMOST;
            else if (insert_after == HWND_NOTOPMOST)
                rec->ex_style &= ~WS_EX_TOPMOST;
        }
        // Clamped like creation; for example, cx = -5 gives 0 and x = 2^30 gives 2^24.
        pos = (flags & SWP_NOMOVE) ? rec->position : detail::clamp_point({ x, y });
        size = (flags & SWP_NOSIZE) ? rec->size : Size { detail::clamp_extent(cx), detail::clamp_extent(cy) };
        moved = pos != rec->position;
        resized = size != rec->size;
        minimized = rec->minimized;
        // When nothing changed, no invalidation happens and no WM_MOVE or WM_SIZE is sent.
        if (moved || resized) {
            bool const redraw = !(flags & SWP_NOREDRAW);
            // The old place in the parent is invalidated before the position is overwritten.
            if (redraw && (rec->style & WS_VISIBLE))
                if (auto* parent = find_window(s, rec->parent); parent && !parent->destroying)
                    detail::invalidate_locked(s, *parent, Region(rect_in_parent(*rec)), true);
            rec->position = pos;
            rec->size = size;
            // A pending update region is clipped to the new client area.
            rec->update.intersect(Rect { 0, 0, size.cx, size.cy });
            // The surface is rebuilt at the new size, keeping the pixels of the common part.
            if (!rec->is_child()) detail::resize_surface(*rec, size);
            if (redraw) detail::invalidate_locked(s, *rec, Region(Rect { 0, 0, size.cx, size.cy }), true);
        }
    }
    if (flags & SWP_SHOWWINDOW)
        show_window(window, SW_SHOW);
    else if (flags & SWP_HIDEWINDOW)
        show_window(window, SW_HIDE);
    if (moved) send_message(window, WM_MOVE, 0, make_lparam(pos.x, pos.y));
    // WM_SIZE is held back while the window is minimised; WM_MOVE is still sent.
    if (resized && !minimized) send_message(window, WM_SIZE, SIZE_RESTORED, make_lparam(size.cx, size.cy));
    // Handlers of the messages above may have destroyed the window.
    return is_window(window);
}

bool move_window(Hwnd window, Rect const& rect)
{
    return set_window_pos(
        window, Hwnd::null, rect.left, rect.top, rect.width(), rect.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

bool is_window(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return find_window(s, window) != nullptr;
}

bool is_window_visible(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec && detail::is_visible_chain(s, *rec);
}

bool is_iconic(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec && rec->minimized;
}

Hwnd get_parent(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    // A top-level window answers its owner, which may be null.
    return !rec ? Hwnd::null : rec->is_child() ? rec->parent : rec->owner;
}

int get_dlg_ctrl_id(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->id : 0;
}

Hwnd get_dlg_item(Hwnd parent, int id)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, parent);
    if (!rec) return Hwnd::null;
    // Scans in creation order and answers the first match, so with duplicate ids the earliest
    // child wins.
    for (Hwnd c : rec->children)
        if (auto* cw = find_window(s, c); cw && cw->id == id) return c;
    return Hwnd::null;
}

std::vector<Hwnd> get_child_windows(Hwnd parent)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, parent);
    return rec ? rec->children : std::vector<Hwnd> {};
}

std::vector<Hwnd> get_top_level_windows()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<Hwnd> out;
    // Includes windows of every thread and owned pop-ups.
    for (auto const& [h, rec] : s.windows)
        if (!rec->is_child()) out.push_back(h);
    return out;
}

std::uint32_t get_window_style(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->style : 0;
}

std::uint32_t get_window_ex_style(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->ex_style : 0;
}

std::string get_class_name(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->klass->window_class.name : std::string {};
}

std::string get_window_text(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->title : std::string {};
}

bool set_window_text(Hwnd window, std::string text)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return false;
    rec->title = std::move(text);
    return true;
}

std::uint32_t get_window_thread_id(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->queue->thread_id : 0;
}

Rect get_client_rect(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? Rect { 0, 0, rec->size.cx, rec->size.cy } : Rect {};
}

Rect get_window_rect(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return {};
    // A window has no frame, so the window rectangle is the client rectangle offset by the screen
    // origin.
    Point const o = detail::screen_origin(s, *rec);
    return { o.x, o.y, o.x + rec->size.cx, o.y + rec->size.cy };
}

Point client_to_screen(Hwnd window, Point client)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return client;
    // For a handle that is not a window, the point comes back unchanged; otherwise the sum
    // saturates at the int range.
    return detail::add_points(client, detail::screen_origin(s, *rec));
}

Point screen_to_client(Hwnd window, Point screen)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return screen;
    return detail::subtract_points(screen, detail::screen_origin(s, *rec));
}

std::intptr_t set_window_user_data(Hwnd window, std::intptr_t value)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return 0;
    return std::exchange(rec->user_data, value);
}

std::intptr_t get_window_user_data(Hwnd window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    return rec ? rec->user_data : 0;
}

WindowProc set_window_proc(Hwnd window, WindowProc proc)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    if (!rec) return {};
    // An empty procedure installs def_window_proc, and a copy of the previous procedure is
    // answered.
    auto old = std::exchange(
        rec->proc, std::make_shared<WindowProc const>(proc ? std::move(proc) : WindowProc(def_window_proc)));
    return *old;
}

LRESULT def_window_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        // destroy_window fails when called from a thread other than the owning one.
        destroy_window(window);
        return 0;
    case WM_PAINT: {
        // Painting without drawing validates the update region.
        auto info = begin_paint(window);
        end_paint(window, info);
        return 0;
    }
    case WM_ERASEBKGND: {
        std::optional<gdi::COLORREF> background;
        {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            if (auto* rec = find_window(s, window)) background = rec->klass->window_class.background;
        }
        auto* dc = dc_from_wparam(wparam);
        // Answering 0 tells the caller that the background was not erased.
        if (!background || !dc) return 0;
        gdi::fill_region(*dc, dc->drawable_region(), *gdi::Brush::solid(*background));
        return 1;
    }
    case WM_SETCURSOR: {
        Hwnd parent = Hwnd::null;
        Hcursor cursor = Hcursor::null;
        {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            auto* rec = find_window(s, window);
            if (!rec) return 0;
            parent = rec->parent;
            cursor = rec->klass->window_class.cursor;
        }
        // A parent that handles the message wins; through def_window_proc this climbs the whole
        // parent chain.
        if (parent != Hwnd::null && send_message(parent, WM_SETCURSOR, wparam, lparam)) return 1;
        // The low word of lParam is the hit-test code.
        if (lo_word(static_cast<std::uintptr_t>(lparam)) == HTCLIENT && cursor != Hcursor::null) {
            set_cursor(cursor);
            return 1;
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        Hwnd parent = get_parent(window);
        // The style check excludes top-level windows, whose get_parent answer is the owner.
        if (parent != Hwnd::null && (get_window_style(window) & WS_CHILD))
            return send_message(parent, message, wparam, lparam);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace platform::ui
