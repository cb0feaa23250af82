#pragma once

// Internal to the ui area: the process-wide state behind windows, queues and input. One mutex
// guards all of it; window procedures are always called with it released.

#include "platform/base/wait_object.h"
#include "platform/gdi/bitmap.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::ui::detail {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

struct ClassRecord {
    WindowClass window_class;
    std::shared_ptr<WindowProc const> proc;
    int live_windows { 0 };
};

struct WindowRecord {
    Hwnd handle { Hwnd::null };
    std::shared_ptr<ClassRecord> klass;
    std::shared_ptr<WindowProc const> proc;
    Hwnd parent { Hwnd::null }; // WS_CHILD only
    Hwnd owner { Hwnd::null }; // top-level only
    std::vector<Hwnd> children;
    std::uint32_t style { 0 };
    std::uint32_t ex_style { 0 };
    int id { 0 };
    std::string title;
    Point position;
    Size size;
    bool minimized { false };
    bool destroying { false };
    Region update;
    bool erase_pending { false };
    std::uint64_t begin_paint_count { 0 };
    std::optional<Region> painting; // between begin_paint and end_paint
    gdi::BitmapPtr surface; // top-level only; null while the window has no area
    std::intptr_t user_data { 0 };
    std::shared_ptr<ThreadQueue> queue;

    bool is_child() const { return parent != Hwnd::null; }
};

struct PostedMessage {
    Message message;
    bool input { false };
    bool set_cursor { false };
};

struct SendCall {
    std::shared_ptr<ThreadQueue> sender;
    Hwnd window { Hwnd::null };
    UINT message { 0 };
    WPARAM wparam { 0 };
    LPARAM lparam { 0 };
    bool done { false };
    LRESULT result { 0 };
};

struct TimerRecord {
    Hwnd window { Hwnd::null };
    std::uintptr_t id { 0 };
    Clock::duration interval {};
    Clock::time_point due {};
};

// Signalled when work arrives for a queue, so that a wait on platform objects can also end
// for messages (msg_wait_for_multiple_objects). Auto-reset.
class QueueSignal final : public base::WaitObject {
public:
    bool is_signalled_locked() const override { return m_set; }
    void consume_locked() override { m_set = false; }
    void set();
    void reset();

private:
    bool m_set { false };
};

struct ThreadQueue {
    std::thread::id thread;
    std::uint32_t thread_id { 0 }; // the platform's number for the thread
    std::shared_ptr<QueueSignal> signal { std::make_shared<QueueSignal>() };
    std::deque<PostedMessage> posted;
    std::deque<std::shared_ptr<SendCall>> incoming;
    std::vector<TimerRecord> timers;
    std::optional<int> quit_code;
    std::condition_variable wake;
    bool alive { true };
    int loop_depth { 0 };
};

struct InputState {
    Hwnd focus { Hwnd::null };
    Hwnd capture { Hwnd::null };
    Hwnd leave_tracked { Hwnd::null };
    Point cursor;
    std::array<bool, 256> keys {};
};

struct State {
    std::mutex mutex;
    std::map<Hwnd, std::shared_ptr<WindowRecord>> windows; // by handle: creation order
    std::map<std::string, std::shared_ptr<ClassRecord>> classes; // by lower-case name
    std::uint32_t next_handle { 0x00010000 };
    InputState input;
};

// Window positions are held within +-kCoordinateLimit and sizes within 0..kCoordinateLimit, and
// points given from outside are brought into that range, so that a position plus a size, or the
// positions of nested windows added up, stay far inside the int range.
constexpr int kCoordinateLimit = 1 << 24;
constexpr int clamp_coordinate(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, -kCoordinateLimit, kCoordinateLimit));
}
constexpr int clamp_extent(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, kCoordinateLimit));
}
constexpr Point clamp_point(Point p)
{
    return { clamp_coordinate(p.x), clamp_coordinate(p.y) };
}
// a + b and a - b, saturated at the ends of the int range (for points given from outside).
constexpr Point add_points(Point a, Point b)
{
    auto const sat
        = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    return { sat(std::int64_t(a.x) + b.x), sat(std::int64_t(a.y) + b.y) };
}
constexpr Point subtract_points(Point a, Point b)
{
    return add_points(a, { -b.x, -b.y }); // b is a window origin, far from INT_MIN
}

// The process's state (never destroyed, so that late thread exits can still use it).
State& state();
// The calling thread's queue, made on first use. Requires: the state mutex is not held.
std::shared_ptr<ThreadQueue> current_queue();

// Requires the state mutex for everything below.
WindowRecord* find_window(State&, Hwnd);
bool is_visible_chain(State&, WindowRecord const&);
// The window's client origin in screen coordinates.
Point screen_origin(State&, WindowRecord const&);
// The top-level window whose surface the window draws on, and the client origin on it.
WindowRecord* top_level_of(State&, WindowRecord&, Point& origin);
// The visible part of the window in its client coordinates.
Region visible_region(State&, WindowRecord const&);
// Wakes the queue's thread: its loops and its waits on platform objects.
void wake_queue(ThreadQueue&);
void post_locked(
    State&, WindowRecord&, UINT message, WPARAM wparam, LPARAM lparam, bool input, bool set_cursor);
void invalidate_locked(State&, WindowRecord&, Region region, bool erase);
bool has_paint_locked(State&, WindowRecord const&);

// A 32-bit top-down section for a top-level window's client area; null for an empty size.
gdi::BitmapPtr make_surface(Size size);
// A new surface of `size` keeping the pixels of the common part.
void resize_surface(WindowRecord&, Size size);

// Calls the window's procedure without the lock; 0 when it is not a window.
LRESULT call_window(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam);

std::string fold_case(std::string_view name);
void ensure_builtin_classes();

} // namespace platform::ui::detail
