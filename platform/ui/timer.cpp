#include "platform/ui/timer.h"

#include "platform/ui/ui_errors.h"
#include "platform/ui/ui_state.h"

#include <algorithm>

namespace platform::ui {

using detail::Clock;

// Stores timers in the queue of the window's owning thread, under the global state mutex, keyed by
// window and id. Setting and killing are refused from other threads, while has_timer answers from
// any thread.
bool set_timer(Hwnd window, std::uintptr_t id, unsigned interval_ms)
{
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    auto* rec = detail::find_window(s, window);
    // A window that is being destroyed takes no new timers, although kill_timer still accepts it.
    if (!rec || rec->destroying || rec->queue->thread != std::this_thread::get_id()) {
        base::set_last_error(rec ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The period is clamped to between 10 ms and 0x7FFFFFFF ms, so 0 becomes 10 and nothing larger
    // overflows the signed range.
    auto const interval = std::chrono::milliseconds(std::clamp(interval_ms, USER_TIMER_MINIMUM, 0x7FFFFFFFu));
    auto& timers = rec->queue->timers;
    auto it = std::find_if(
        timers.begin(), timers.end(), [&](auto const& t) { return t.window == window && t.id == id; });
    // A new timer is appended; an existing one keeps its place and only gets a fresh period and
    // due time.
    if (it == timers.end()) it = timers.insert(timers.end(), detail::TimerRecord { window, id, {}, {} });
    it->interval = interval;
    it->due = Clock::now() + interval;
    return true;
}

bool kill_timer(Hwnd window, std::uintptr_t id)
{
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    auto* rec = detail::find_window(s, window);
    if (!rec || rec->queue->thread != std::this_thread::get_id()) {
        base::set_last_error(rec ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // True only when a timer with this window and id was removed.
    return std::erase_if(rec->queue->timers, [&](auto const& t) { return t.window == window && t.id == id; })
        > 0;
}

bool has_timer(Hwnd window, std::uintptr_t id)
{
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    auto* rec = detail::find_window(s, window);
    if (!rec) return false;
    auto const& timers = rec->queue->timers;
    return std::any_of(
        timers.begin(), timers.end(), [&](auto const& t) { return t.window == window && t.id == id; });
}

} // namespace platform::ui
