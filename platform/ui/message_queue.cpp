/*
 * Runs each thread's message queue over the shared state guarded by state().mutex: posting,
 * sending across threads, retrieval, waiting and the nested pump loops. find_next picks the next
 * message under the lock in retrieval order, peek_impl takes it and builds WM_QUIT, WM_PAINT and
 * WM_TIMER on the spot, and wait_impl sleeps on the queue's condition variable until something
 * matches or a timer falls due. Calls sent from another thread are drained before every peek and
 * while a sender waits, with the lock released around each window procedure. The run loops repeat
 * pump_one and count their nesting through LoopDepth.
 */
#include "platform/ui/message_queue.h"

#include "platform/base/file_time.h"
#include "platform/base/last_error.h"
#include "platform/ui/input.h"
#include "platform/ui/ui_errors.h"
#include "platform/ui/ui_state.h"

#include <algorithm>

namespace platform::ui {

using detail::Clock;
using detail::find_window;
using detail::state;
using detail::ThreadQueue;

namespace {

// Longest sleep of run_until between two checks of its condition while the queue stays empty.
constexpr auto kConditionPoll = std::chrono::milliseconds(5);

bool in_range(UINT message, UINT first, UINT last)
{
    // Both bounds 0 disable the filter; otherwise the range is inclusive, so first > last matches
    // nothing.
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Handles one message sent from another thread; the sender is released even when the
// procedure throws.
void handle_incoming(std::unique_lock<std::mutex>& lock, ThreadQueue& q)
{
    // Requires the lock and a non-empty incoming list; copying the shared pointer keeps the call
    // alive after it leaves the list.
    auto call = q.incoming.front();
    q.incoming.pop_front();
    // The destructor runs on normal return and on unwinding: it relocks if the procedure threw
    // while unlocked, stores the result (0 after a throw), marks the call done and wakes the
    // sender.
    struct Complete {
        std::unique_lock<std::mutex>& lock;
        detail::SendCall& call;
        LRESULT result { 0 };
        ~Complete()
        {
            if (!lock.owns_lock()) lock.lock();
            call.done = true;
            call.result = result;
            call.sender->wake.notify_all();
        }
    } complete { lock, *call };
    // Unlocked so the procedure can post, send or paint, all of which take the same mutex.
    lock.unlock();
    complete.result = detail::call_window(call->window, call->message, call->wparam, call->lparam);
    // Relocked so that done and result are written under the mutex the sender's wait loop checks.
    lock.lock();
}

void drain_incoming(std::unique_lock<std::mutex>& lock, ThreadQueue& q)
{
    // Loops until empty because each handled call drops the lock and more calls can arrive
    // meanwhile.
    while (!q.incoming.empty())
        handle_incoming(lock, q);
}

enum class Found { Nothing, Posted, Quit, Paint, Timer };

struct Match {
    Found what { Found::Nothing };
    // Valid only while the lock is held and the posted deque is unchanged; peek_impl uses it
    // before unlocking.
    std::deque<detail::PostedMessage>::iterator posted;
    detail::WindowRecord* paint { nullptr };
    detail::TimerRecord* timer { nullptr };
};

// Requires the lock. Looks for the next message, in retrieval order, without taking it.
Match find_next(
    detail::State& s, ThreadQueue& q, Hwnd filter, UINT first, UINT last, Clock::time_point horizon)
{
    Match m;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it)
        if ((filter == Hwnd::null || it->message.hwnd == filter)
            && in_range(it->message.message, first, last)) {
            m.what = Found::Posted;
            m.posted = it;
            return m;
        }
    // WM_QUIT comes only with no window filter and only after every posted message that passes the
    // filter.
    if (q.quit_code && filter == Hwnd::null && in_range(WM_QUIT, first, last)) {
        m.what = Found::Quit;
        return m;
    }
    // Only windows owned by this queue count; the first one found with something to paint wins.
    if (in_range(WM_PAINT, first, last))
        for (auto& [h, rec] : s.windows)
            if (rec->queue.get() == &q && (filter == Hwnd::null || h == filter)
                && detail::has_paint_locked(s, *rec)) {
                m.what = Found::Paint;
                m.paint = rec.get();
                return m;
            }
    // Among timers due by `horizon` that pass the filter the earliest wins; equal due times go to
    // the first in the list.
    if (in_range(WM_TIMER, first, last))
        for (auto& t : q.timers)
            if ((filter == Hwnd::null || t.window == filter) && t.due <= horizon
                && (!m.timer || t.due < m.timer->due))
                m.timer = &t;
    if (m.timer) m.what = Found::Timer;
    return m;
}

bool peek_impl(Message& out, Hwnd filter, UINT first, UINT last, unsigned remove, Clock::time_point horizon)
{
    // Sent messages are handled before anything is looked for, so they come first even with a
    // filter.
    auto q = detail::current_queue();
    auto& s = state();
    std::unique_lock lock(s.mutex);
    drain_incoming(lock, *q);
    Match m = find_next(s, *q, filter, first, last, horizon);
    bool const take = (remove & PM_REMOVE) != 0;
    switch (m.what) {
    case Found::Nothing:
        return false;
    case Found::Posted: {
        out = m.posted->message;
        bool const set_cursor = take && m.posted->set_cursor;
        // Erased only after the copy into `out`, since erasing invalidates the iterator.
        if (take) q->posted.erase(m.posted);
        // send_message takes the same non-recursive mutex, so it must be released first.
        lock.unlock();
        if (set_cursor)
            send_message(
                out.hwnd, WM_SETCURSOR, to_wparam(out.hwnd), make_lparam(HTCLIENT, int(out.message)));
        return true;
    }
    case Found::Quit:
        out = { Hwnd::null, WM_QUIT, static_cast<WPARAM>(*q->quit_code), 0, base::tick_count(),
            s.input.cursor };
        // With PM_NOREMOVE the quit code stays and the next retrieval answers WM_QUIT again.
        if (take) q->quit_code.reset();
        return true;
    case Found::Paint:
        // Nothing is cleared here: the paint stays pending until begin_paint or dispatch_message
        // empties the update region.
        out = { m.paint->handle, WM_PAINT, 0, 0, base::tick_count(), s.input.cursor };
        return true;
    case Found::Timer: {
        out = { m.timer->window, WM_TIMER, m.timer->id, 0, base::tick_count(), s.input.cursor };
        if (take) {
            // A timer that fell behind fires once and keeps its cadence.
            auto const now = Clock::now();
            // Example: interval 10 ms, due 100, taken at 125: 25/10 + 1 = 3 periods, so the next
            // due is 130 and one fire covers the missed ones.
            if (m.timer->due <= now)
                m.timer->due += m.timer->interval * ((now - m.timer->due) / m.timer->interval + 1);
        }
        return true;
    }
    }
    return false;
}

// Waits until a message passing the filter, or a sent message, is there, or `deadline`.
bool wait_impl(Hwnd filter, UINT first, UINT last, Clock::time_point deadline)
{
    auto q = detail::current_queue();
    auto& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        auto const now = Clock::now();
        // A sent message ends the wait whatever the filter, because the caller's next peek handles
        // it.
        if (!q->incoming.empty() || find_next(s, *q, filter, first, last, now).what != Found::Nothing)
            return true;
        if (now >= deadline) return false;
        auto wake_at = deadline;
        // Timers do not notify the condition variable, so the sleep ends at the earliest timer
        // that passes the filter.
        for (auto const& t : q->timers)
            if ((filter == Hwnd::null || t.window == filter) && t.due < wake_at) wake_at = t.due;
        q->wake.wait_until(lock, wake_at);
    }
}

// Holding the queue pointer makes the decrement hit the same queue; the destructor also runs when
// a handler throws.
struct LoopDepth {
    std::shared_ptr<ThreadQueue> q { detail::current_queue() };
    LoopDepth()
    {
        std::lock_guard lock(state().mutex);
        ++q->loop_depth;
    }
    ~LoopDepth()
    {
        std::lock_guard lock(state().mutex);
        --q->loop_depth;
    }
};

// Takes and handles one message; false when none is pending or WM_QUIT came (left pending).
bool pump_one(Clock::time_point horizon, bool& quit)
{
    Message m;
    if (!peek_impl(m, Hwnd::null, 0, 0, PM_REMOVE, horizon)) return false;
    if (m.message == WM_QUIT) {
        // Taking WM_QUIT cleared the quit code; setting it again keeps it pending for an outer
        // loop or get_message.
        post_quit_message(int(m.wparam));
        quit = true;
        return false;
    }
    // Translation first, so the WM_CHAR is queued behind messages already posted and arrives after
    // this key-down is handled.
    translate_message(m);
    dispatch_message(m);
    return true;
}

} // namespace

bool peek_message(Message& out, Hwnd filter, UINT first, UINT last, unsigned remove)
{
    return peek_impl(out, filter, first, last, remove, Clock::now());
}

bool get_message(Message& out, Hwnd filter, UINT first, UINT last)
{
    for (;;) {
        // WM_QUIT has been taken from the queue here, so false comes once per post_quit_message.
        if (peek_impl(out, filter, first, last, PM_REMOVE, Clock::now())) return out.message != WM_QUIT;
        // Wakes also for sent messages, which the next peek handles before retrying.
        wait_impl(filter, first, last, Clock::time_point::max());
    }
}

bool wait_message(std::chrono::milliseconds limit)
{
    return wait_impl(Hwnd::null, 0, 0, Clock::now() + limit);
}

bool translate_message(Message const& message)
{
    if (message.message != WM_KEYDOWN) return false;
    int const vk = int(message.wparam);
    // A negative key state means the key is down.
    bool const shift = get_key_state(VK_SHIFT) < 0;
    int ch = 0;
    // Example: vk 'A' (65) without Shift gives 'a' (97), with Shift stays 'A'; digits and the five
    // listed keys map to themselves.
    if (vk >= 'A' && vk <= 'Z')
        ch = shift ? vk : vk - 'A' + 'a';
    else if (vk >= '0' && vk <= '9')
        ch = vk;
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB)
        ch = vk;
    if (ch == 0) return false;
    // False also when the window is gone, since the result is post_message's.
    return post_message(message.hwnd, WM_CHAR, WPARAM(ch), message.lparam);
}

LRESULT dispatch_message(Message const& message)
{
    auto& s = state();
    std::uint64_t paints_before = 0;
    {
        std::lock_guard lock(s.mutex);
        auto* rec = find_window(s, message.hwnd);
        // A missing window or one owned by another thread answers 0 without calling any procedure.
        if (!rec || rec->queue->thread != std::this_thread::get_id()) return 0;
        paints_before = rec->begin_paint_count;
    }
    LRESULT const result = detail::call_window(message.hwnd, message.message, message.wparam, message.lparam);
    if (message.message == WM_PAINT) {
        std::lock_guard lock(s.mutex);
        // An unchanged begin_paint_count shows the handler never called begin_paint, so the region
        // is cleared here.
        if (auto* rec = find_window(s, message.hwnd); rec && rec->begin_paint_count == paints_before) {
            rec->update = {};
            rec->erase_pending = false;
        }
    }
    return result;
}

bool post_message(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* rec = find_window(s, window);
    // Checked under the lock, so nothing is queued on a thread whose queue has ended.
    if (!rec || !rec->queue->alive) {
        base::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    detail::post_locked(s, *rec, message, wparam, lparam, false, false);
    return true;
}

LRESULT send_message(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto me = detail::current_queue();
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto* rec = find_window(s, window);
    // An unknown window answers 0 without setting the last error.
    if (!rec) return 0;
    // Same thread: a direct call, with the lock released so the procedure can take it.
    if (rec->queue == me) {
        lock.unlock();
        return detail::call_window(window, message, wparam, lparam);
    }
    if (!rec->queue->alive) return 0;
    auto call = std::make_shared<detail::SendCall>();
    call->sender = me;
    call->window = window;
    call->message = message;
    call->wparam = wparam;
    call->lparam = lparam;
    rec->queue->incoming.push_back(call);
    // The target may be sleeping in wait_impl or msg_wait_for_multiple_objects.
    detail::wake_queue(*rec->queue);
    while (!call->done) {
        // Serve calls sent to this thread meanwhile, so that two threads sending to each
        // other do not wait for ever.
        if (!me->incoming.empty())
            handle_incoming(lock, *me);
        else
            me->wake.wait(lock);
    }
    // Read under the lock, after Complete in the target thread set it.
    return call->result;
}

void post_quit_message(int exit_code)
{
    auto q = detail::current_queue();
    std::lock_guard lock(state().mutex);
    // Only the last exit code survives when called twice before retrieval.
    q->quit_code = exit_code;
}

std::size_t run_until_idle()
{
    LoopDepth depth;
    // The horizon is fixed at entry, so timers that fall due later, including ones just rearmed,
    // wait for the next call and the loop can end.
    auto const horizon = Clock::now();
    std::size_t handled = 0;
    bool quit = false;
    while (pump_one(horizon, quit))
        ++handled;
    return handled;
}

bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    LoopDepth depth;
    auto const deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        bool quit = false;
        bool const handled = pump_one(Clock::now(), quit);
        // The limit holds while messages keep coming too (a timer whose handler outlasts its
        // period is due at every look).
        auto const now = Clock::now();
        // The final answer comes from calling `done` again, so it reflects the state at the moment
        // the loop stops.
        if (quit || now >= deadline) return done();
        if (handled) continue;
        // The condition may turn true on another thread without a message: look again soon.
        wait_impl(Hwnd::null, 0, 0, std::min(deadline, now + kConditionPoll));
    }
}

void run_for(std::chrono::milliseconds span)
{
    LoopDepth depth;
    auto const deadline = Clock::now() + span;
    while (Clock::now() < deadline) {
        bool quit = false;
        if (pump_one(Clock::now(), quit)) continue;
        if (quit) return;
        // Returns early when a message or due timer appears, then the loop pumps again.
        wait_impl(Hwnd::null, 0, 0, deadline);
    }
}

int message_loop_depth()
{
    auto q = detail::current_queue();
    std::lock_guard lock(state().mutex);
    // Counts only run_until_idle, run_until and run_for, which are the loops holding LoopDepth;
    // get_message loops do not count.
    return q->loop_depth;
}

} // namespace platform::ui

namespace platform::ui {

std::uint32_t msg_wait_for_multiple_objects(std::span<base::Handle const> handles, std::uint32_t timeout_ms)
{
    // One slot is kept for the queue's own signal, so at most MAXIMUM_WAIT_OBJECTS - 1 handles
    // fit.
    if (handles.size() >= base::MAXIMUM_WAIT_OBJECTS) {
        base::set_last_error(base::ERROR_INVALID_PARAMETER);
        return base::WAIT_FAILED;
    }
    auto q = detail::current_queue();
    auto& s = state();
    auto const n = std::uint32_t(handles.size());
    std::vector<base::Handle> all(handles.begin(), handles.end());
    // Appended last, so its index n maps to WAIT_OBJECT_0 + n, the queue's answer.
    all.push_back(base::Handle(q->signal));
    auto const deadline = timeout_ms == base::INFINITE ? Clock::time_point::max()
                                                       : Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Cleared before looking, so that work arriving after the look still ends the wait.
        q->signal->reset();
        if (n > 0) {
            // A zero-timeout poll gives the caller's handles priority over pending messages.
            std::uint32_t const r = base::wait_for_multiple_objects(handles, 0);
            if (r != base::WAIT_TIMEOUT) return r;
        }
        auto next_timer = Clock::time_point::max();
        {
            std::lock_guard lock(s.mutex);
            auto const now = Clock::now();
            if (!q->incoming.empty() || find_next(s, *q, Hwnd::null, 0, 0, now).what != Found::Nothing)
                return base::WAIT_OBJECT_0 + n;
            // All timers count here, with no window filter.
            for (auto const& t : q->timers)
                next_timer = std::min(next_timer, t.due);
        }
        auto const now = Clock::now();
        if (now >= deadline) return base::WAIT_TIMEOUT;
        auto const wake_at = std::min(deadline, next_timer);
        std::uint32_t ms = base::INFINITE;
        if (wake_at != Clock::time_point::max()) {
            // Rounded up so the wait never ends before the timer is due; e.g. 2.3 ms left gives 3,
            // a past time gives 0, and the clamp keeps a finite wait below INFINITE.
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
            ms = std::uint32_t(std::clamp<std::int64_t>(left, 0, base::INFINITE - 1));
        }
        std::uint32_t const r = base::wait_for_multiple_objects(all, ms);
        // WAIT_TIMEOUT and the queue's own index both fall through to look at the queue and the
        // deadline again.
        if (r < n || r == base::WAIT_FAILED) return r;
        // Messages or a due timer: look again.
    }
}

bool wait_with_message_loop(base::Handle const& handle)
{
    for (;;) {
        std::uint32_t const r = msg_wait_for_multiple_objects(std::span(&handle, 1), base::INFINITE);
        if (r == base::WAIT_OBJECT_0) return true;
        // WAIT_FAILED, or a timeout that cannot occur with INFINITE, ends the wait with false.
        if (r != base::WAIT_OBJECT_0 + 1) return false;
        Message m;
        // Drains everything pending, including sent calls handled inside peek, before waiting
        // again.
        while (peek_message(m, Hwnd::null, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                // Taking WM_QUIT cleared it; posting it again leaves it pending for the caller's
                // loop.
                post_quit_message(int(m.wparam));
                return false;
            }
            translate_message(m);
            dispatch_message(m);
        }
    }
}

} // namespace platform::ui
