/*
 * Holds the process-wide window state behind one mutex and gives each thread a message queue,
 * created on first use and ended when the thread exits. The helpers find windows by handle and
 * walk parent links to decide visibility, coordinates and the visible region. The functions named
 * _locked take no lock themselves; their callers already hold s.mutex. Posting, invalidating and
 * ending a queue all go through wake_queue, so a waiting thread sees new messages, paints and
 * timers.
 */
#include "platform/ui/ui_state.h"

#include "platform/base/file_time.h"
#include "platform/base/thread.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window_styles.h"

#include <algorithm>
#include <cstring>

namespace platform::ui::detail {

State& state()
{
    static State* s_state = new State; // outlives every thread-exit cleanup
    return *s_state;
}

namespace {

// Ends the thread's queue when the thread ends: senders waiting on it are released with 0 and
// windows the thread left behind are dropped without messages (their procedures may refer to
// objects of the ended thread).
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;

    // Runs at thread exit as a thread_local destructor, under the state mutex.
    ~QueueHolder()
    {
        // A thread that never called current_queue has no queue to end.
        if (!queue) return;
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Once dead, the queue takes no more posts, because post_locked checks this flag.
        queue->alive = false;
        // Each waiting sender is marked done with result 0 and woken, so no send blocks on a
        // thread that will never answer.
        for (auto& call : queue->incoming) {
            call->done = true;
            call->result = 0;
            call->sender->wake.notify_all();
        }
        queue->incoming.clear();
        queue->posted.clear();
        queue->timers.clear();
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            if (it->second->queue != queue) {
                ++it;
                continue;
            }
            auto& rec = *it->second;
            // A parent on another thread survives and must lose the child handle; parents on this
            // thread are erased in this same loop.
            if (auto* parent = find_window(s, rec.parent); parent && parent->queue != queue)
                std::erase(parent->children, rec.handle);
            // Clears input targets that would otherwise name a removed handle.
            for (Hwnd* h : { &s.input.focus, &s.input.capture, &s.input.leave_tracked })
                if (*h == rec.handle) *h = Hwnd::null;
            // Keeps the class's count of live windows in step with the windows map.
            rec.klass->live_windows--;
            it = s.windows.erase(it);
        }
    }
};

thread_local QueueHolder t_queue;

} // namespace

std::shared_ptr<ThreadQueue> current_queue()
{
    // Made on the first call from a thread; later calls on that thread return the same queue.
    if (!t_queue.queue) {
        auto q = std::make_shared<ThreadQueue>();
        q->thread = std::this_thread::get_id();
        q->thread_id = base::current_thread_id();
        t_queue.queue = std::move(q);
    }
    return t_queue.queue;
}

void QueueSignal::set()
{
    // Set and reset change the flag under base::wait_lock. Only set wakes waiters; reset just
    // clears the flag.
    std::lock_guard lock(base::wait_lock());
    m_set = true;
    wake_waiters_locked();
}

void QueueSignal::reset()
{
    std::lock_guard lock(base::wait_lock());
    m_set = false;
}

void wake_queue(ThreadQueue& q)
{
    // Wakes both kinds of waiter: threads on the condition variable and waits on platform objects
    // through the signal.
    q.wake.notify_all();
    q.signal->set();
}

WindowRecord* find_window(State& s, Hwnd h)
{
    if (h == Hwnd::null) return nullptr;
    auto it = s.windows.find(h);
    return it == s.windows.end() ? nullptr : it->second.get();
}

bool is_visible_chain(State& s, WindowRecord const& rec)
{
    // Example: a visible child of a visible but minimized top-level window is not visible. A
    // missing parent ends the walk and counts as not visible.
    for (WindowRecord const* w = &rec; w;) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (!w->is_child()) return !w->minimized;
        w = find_window(s, w->parent);
    }
    return false;
}

Point screen_origin(State& s, WindowRecord const& rec)
{
    Point p {};
    // The top-level window's own position is added too, since the loop stops only after it; a
    // missing parent stops the sum early.
    for (WindowRecord const* w = &rec; w; w = w->is_child() ? find_window(s, w->parent) : nullptr) {
        p.x += w->position.x;
        p.y += w->position.y;
    }
    return p;
}

// Unlike screen_origin, this leaves out the top-level window's position, so origin is relative to
// that window's surface. It returns null if a parent is missing.
WindowRecord* top_level_of(State& s, WindowRecord& rec, Point& origin)
{
    origin = {};
    WindowRecord* w = &rec;
    while (w && w->is_child()) {
        origin.x += w->position.x;
        origin.y += w->position.y;
        w = find_window(s, w->parent);
    }
    return w;
}

Region visible_region(State& s, WindowRecord const& rec)
{
    if (!is_visible_chain(s, rec)) return {};
    // Example: a 50x50 child at (10, 10) in a 40x40 parent is clipped to the parent's rect (0, 0,
    // 40, 40) moved by (-10, -10), which leaves (0, 0, 30, 30).
    Region r(Rect { 0, 0, rec.size.cx, rec.size.cy });
    // Clip by each ancestor's client area, expressed in this window's coordinates.
    Point offset {};
    for (WindowRecord const* w = &rec; w->is_child();) {
        offset.x += w->position.x;
        offset.y += w->position.y;
        WindowRecord const* parent = find_window(s, w->parent);
        if (!parent) break;
        r.intersect(Rect { 0, 0, parent->size.cx, parent->size.cy }.offset(-offset.x, -offset.y));
        w = parent;
    }
    // Visible children are cut out in this window's client coordinates, so its drawing does not
    // cover them; the children's own children play no part.
    for (Hwnd child : rec.children)
        if (auto* c = find_window(s, child); c && (c->style & WS_VISIBLE))
            r.subtract(Rect {
                c->position.x, c->position.y, c->position.x + c->size.cx, c->position.y + c->size.cy });
    return r;
}

void post_locked(
    State& s, WindowRecord& rec, UINT message, WPARAM wparam, LPARAM lparam, bool input, bool set_cursor)
{
    // A post to a queue whose thread has ended is dropped without error.
    if (!rec.queue->alive) return;
    PostedMessage pm;
    // Each message is stamped with the tick count and the cursor position at the moment it is
    // posted.
    pm.message = { rec.handle, message, wparam, lparam, base::tick_count(), s.input.cursor };
    pm.input = input;
    pm.set_cursor = set_cursor;
    rec.queue->posted.push_back(pm);
    wake_queue(*rec.queue);
}

void invalidate_locked(State&, WindowRecord& rec, Region region, bool erase)
{
    // Invalidation is clipped to the client size; an area wholly outside sets nothing and wakes
    // nobody.
    region.intersect(Rect { 0, 0, rec.size.cx, rec.size.cy });
    if (region.is_empty()) return;
    rec.update.unite(region);
    if (erase) rec.erase_pending = true;
    // A paint is pending work like a posted message: it also ends waits on platform objects.
    wake_queue(*rec.queue);
}

bool has_paint_locked(State& s, WindowRecord const& rec)
{
    // A pending update on a hidden window, or on a window with a hidden or minimized ancestor,
    // does not count as a paint.
    return (!rec.update.is_empty() || rec.erase_pending) && is_visible_chain(s, rec);
}

gdi::BitmapPtr make_surface(Size size)
{
    // A zero or negative size gives no surface.
    if (size.cx <= 0 || size.cy <= 0) return nullptr;
    return gdi::Bitmap::create_section(size.cx, size.cy, 32, gdi::Orientation::TopDown);
}

void resize_surface(WindowRecord& rec, Size size)
{
    auto fresh = make_surface(size);
    // The common top-left part is copied row by row at 4 bytes a pixel. With no old surface the
    // new one starts blank, and a zero size drops the surface.
    if (fresh && rec.surface) {
        int const rows = std::min(fresh->height(), rec.surface->height());
        size_t const bytes = size_t(std::min(fresh->width(), rec.surface->width())) * 4;
        for (int y = 0; y < rows; ++y)
            std::memcpy(fresh->row(y), rec.surface->row(y), bytes);
    }
    rec.surface = std::move(fresh);
}

LRESULT call_window(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    State& s = state();
    std::shared_ptr<WindowRecord> keep;
    std::shared_ptr<WindowProc const> proc;
    {
        // The procedure is called after the lock is released, so it can call back into the state.
        // keep holds the record alive even if the window is destroyed during the call, and an
        // unknown handle answers 0.
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(window);
        if (it == s.windows.end()) return 0;
        keep = it->second;
        proc = keep->proc;
    }
    return (*proc)(window, message, wparam, lparam);
}

std::string fold_case(std::string_view name)
{
    std::string out(name);
    // Only ASCII A to Z are lowered, so "MyClass" becomes "myclass" and every other byte stays the
    // same.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

} // namespace platform::ui::detail
