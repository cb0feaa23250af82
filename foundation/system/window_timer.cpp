/*
 * Keeps a WindowTimer's platform timer and its id from a process-wide pool of 32 ids in step.
 * Every path that drops the timer (stop, attach, a new start, destruction) goes through
 * release_id, which kills the platform timer only while the window still lives but always gives
 * the id back. The pool is one bitmask guarded by s_pool_lock: alloc_timer_id sets the lowest
 * clear bit and free_timer_id clears it.
 */
#include "foundation/system/window_timer.h"

#include "platform/ui/timer.h"
#include "platform/ui/window.h"

#include <mutex>

namespace {

std::mutex s_pool_lock;
// Zero means every id is free; id 0 is never handed out, so it stays the "no timer" value of m_id.
std::uint32_t s_taken_ids = 0; // bit k: id k + 1

constexpr unsigned kMaxTimerId = 32;

} // namespace

WindowTimer::~WindowTimer()
{
    stop();
}

bool WindowTimer::has_live_window() const
{
    return m_window != platform::ui::Hwnd::null && platform::ui::is_window(m_window);
}

void WindowTimer::release_id()
{
    if (m_id == 0) return;
    if (has_live_window()) platform::ui::kill_timer(m_window, m_id);
    free_timer_id(m_id);
    m_id = 0;
}

bool WindowTimer::attach(platform::ui::Hwnd window)
{
    release_id();
    m_window = platform::ui::is_window(window) ? window : platform::ui::Hwnd::null;
    return m_window != platform::ui::Hwnd::null;
}

bool WindowTimer::start(unsigned interval_ms)
{
    if (!has_live_window()) {
        release_id();
        return false;
    }
    release_id();
    unsigned const id = alloc_timer_id();
    if (id == 0) return false;
    // When the platform refuses, the freshly taken id goes back at once; m_id is already 0 from
    // release_id, so nothing is left held.
    if (!platform::ui::set_timer(m_window, id, interval_ms)) {
        free_timer_id(id);
        return false;
    }
    m_id = id;
    m_interval_ms = interval_ms;
    return true;
}

bool WindowTimer::stop()
{
    bool const live = has_live_window();
    release_id();
    return live;
}

bool WindowTimer::restart()
{
    // Example: after start(500) and stop(), m_id is 0 and m_interval_ms is 500, so restart calls
    // start(500); a fresh object has interval 0 and is refused.
    if (is_running() || !has_live_window() || m_interval_ms == 0) return false;
    return start(m_interval_ms);
}

bool WindowTimer::is_running() const
{
    return m_id != 0 && has_live_window();
}

bool WindowTimer::is_timer(std::uintptr_t id) const
{
    return id != 0 && is_running() && id == m_id;
}

unsigned WindowTimer::alloc_timer_id()
{
    std::lock_guard lock(s_pool_lock);
    // Example: with ids 1 and 2 taken (mask 0b11), k = 2 is the first clear bit and id 3 is
    // returned.
    for (unsigned k = 0; k < kMaxTimerId; ++k)
        if (!(s_taken_ids & (1u << k))) {
            s_taken_ids |= 1u << k;
            return k + 1;
        }
    return 0;
}

void WindowTimer::free_timer_id(unsigned id)
{
    if (id < 1 || id > kMaxTimerId) return;
    std::lock_guard lock(s_pool_lock);
    s_taken_ids &= ~(1u << (id - 1));
}

std::uint32_t WindowTimer::taken_timer_ids()
{
    std::lock_guard lock(s_pool_lock);
    return s_taken_ids;
}
