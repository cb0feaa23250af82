#pragma once

#include "platform/ui/message.h"

#include <cstdint>

// A periodic timer on a window, with an id from one process-wide pool (1 to 32), so that
// several parts living in one window never share a timer id. The window receives WM_TIMER with
// the id; is_timer() tells whether such a message is this timer's. Used on the thread that owns
// the window; the pool is shared by all threads under its own lock.
//
// A held id always goes back to the pool on stop(), attach(), a new start() and destruction,
// even when the window is gone by then (the platform timer died with it).
class WindowTimer {
public:
    WindowTimer() = default;
    ~WindowTimer();
    WindowTimer(WindowTimer const&) = delete;
    WindowTimer& operator=(WindowTimer const&) = delete;

    // Gives back a held id (killing the timer when its window still lives), then keeps `window`
    // when it is a live window, else no window. Answers whether a window is attached.
    bool attach(platform::ui::Hwnd window);
    // Starts with a new id every `interval_ms`; a running timer is stopped first. False when
    // there is no live window, all ids are taken, or the platform refuses the timer.
    bool start(unsigned interval_ms);
    // Kills the timer and gives its id back. False when there is no live window (a held id is
    // still given back).
    bool stop();
    // start() with the stored interval; false when running, without a live window, or when no
    // interval is stored.
    bool restart();

    bool is_running() const;
    // True when `id` (from a WM_TIMER) is non-zero and is this running timer's id.
    bool is_timer(std::uintptr_t id) const;

    platform::ui::Hwnd window() const { return m_window; }
    unsigned id() const { return m_id; }
    unsigned interval() const { return m_interval_ms; }

    // The pool: the lowest free id from 1 to 32, or 0 when all are taken. Freeing ignores ids
    // outside 1..32.
    static unsigned alloc_timer_id();
    static void free_timer_id(unsigned id);
    // Bit k set when id k + 1 is taken.
    static std::uint32_t taken_timer_ids();

private:
    bool has_live_window() const;
    void release_id();

    platform::ui::Hwnd m_window { platform::ui::Hwnd::null };
    unsigned m_id { 0 };
    unsigned m_interval_ms { 0 };
};
