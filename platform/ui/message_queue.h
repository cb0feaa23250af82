#pragma once

#include "platform/base/wait.h"
#include "platform/ui/message_ids.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

// The message queue of the calling thread (made on first use) and the loops that drain it.
//
// A retrieval looks, in this order, at: messages sent from other threads (handled on the spot,
// never returned), posted messages in posting order, WM_QUIT, WM_PAINT for a visible window of
// this thread with a non-empty update region, WM_TIMER for a due timer. WM_PAINT and WM_TIMER
// are made when looked for, never queued: a window has at most one pending paint, which stays
// pending (also through PM_REMOVE) until the window is validated, and a timer that fell behind
// fires once.
//
// Loops nest: a handler may run run_until() (a modal loop) and every window of the thread keeps
// receiving its timers, paints and posted messages inside it.
namespace platform::ui {

// PeekMessage. `filter` null: any window of this thread; else only that window. `first` and
// `last` 0: every message; else first <= message <= last. PM_REMOVE takes the message out of
// the queue (for WM_TIMER: the timer waits for its next period); PM_NOREMOVE leaves it. A
// removed mouse move or button press that did not go to the capture window first sends
// WM_SETCURSOR to its window.
bool peek_message(
    Message& out, Hwnd filter = Hwnd::null, UINT first = 0, UINT last = 0, unsigned remove = PM_REMOVE);
// GetMessage: waits for a message that passes the filter; false when it is WM_QUIT.
bool get_message(Message& out, Hwnd filter = Hwnd::null, UINT first = 0, UINT last = 0);
// Waits until anything is pending or `limit` passed; true when something is pending.
bool wait_message(std::chrono::milliseconds limit);

// Posts WM_CHAR for a WM_KEYDOWN of a key that types a character; true when it did.
bool translate_message(Message const& message);
// Calls the procedure of the message's window (only a window of this thread); the answer, or 0.
// After a WM_PAINT whose handler never called begin_paint, the window is validated, so that a
// handler that ignores the paint cannot make it repeat for ever.
LRESULT dispatch_message(Message const& message);

// MsgWaitForMultipleObjects: waits until one of `handles` is signalled, anything is pending on
// this thread's queue (what a retrieval would return, or a message sent from another thread),
// or `timeout_ms` passed (base::INFINITE: no limit). Answers WAIT_OBJECT_0 + the lowest signalled
// index (handles are looked at first), WAIT_OBJECT_0 + handles.size() for the queue,
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set (MAXIMUM_WAIT_OBJECTS handles or more,
// an empty handle). Nothing is taken from the queue.
std::uint32_t msg_wait_for_multiple_objects(std::span<base::Handle const> handles, std::uint32_t timeout_ms);
// Waits for `handle` while handling this thread's messages, for a thread that waits for a
// worker which sends calls to it. True when signalled; false when the wait failed or WM_QUIT
// came (left pending).
bool wait_with_message_loop(base::Handle const& handle);

// Queues the message for the window's thread, from any thread. False when `window` is not a
// window or its thread has ended.
bool post_message(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the window's procedure and answers its result. On the window's own thread this is a
// plain call; from another thread the caller waits until the owner handles it in one of its
// retrievals, and meanwhile handles messages sent to its own thread. 0 when `window` is not a
// window, or its thread ended before handling the message.
LRESULT send_message(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam);
// Makes the next retrieval on this thread, once no posted message is left, answer WM_QUIT with
// `exit_code` in wParam.
void post_quit_message(int exit_code);

// Handles every message pending now, timers due now included, and returns how many it
// handled. Stops, leaving WM_QUIT pending, when WM_QUIT comes.
std::size_t run_until_idle();
// Handles messages until `done` answers true or `limit` passed, also while messages keep
// coming (the clock is read after each one); answers `done`'s last answer.
// `done` is asked before each message and, while the queue is empty, every few milliseconds, so
// a condition that another thread makes true is seen without a message. Stops, leaving WM_QUIT
// pending, when WM_QUIT comes.
bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit);
// Handles messages as they come for `span`, however fast they come. Stops early, leaving it
// pending, at WM_QUIT.
void run_for(std::chrono::milliseconds span);
// How many of the loops above are running on this thread (1 inside a loop, 2 inside a modal
// loop started from a handler, ...).
int message_loop_depth();

} // namespace platform::ui
