#pragma once

#include "platform/ui/message.h"

#include <cstdint>

// Window timers. A timer belongs to a window and its id; it delivers WM_TIMER (wParam: the id)
// on the window's thread every period, through that thread's message retrievals.
namespace platform::ui {

// Shortest period; shorter ones are raised to it.
constexpr unsigned USER_TIMER_MINIMUM = 10;

// Sets (or resets, with a new period counted from now) timer `id` of `window`. False when
// `window` is not a window of the calling thread.
bool set_timer(Hwnd window, std::uintptr_t id, unsigned interval_ms);
// False when no such timer runs. Only on the window's thread.
bool kill_timer(Hwnd window, std::uintptr_t id);
// Whether timer `id` of `window` runs.
bool has_timer(Hwnd window, std::uintptr_t id);

} // namespace platform::ui
