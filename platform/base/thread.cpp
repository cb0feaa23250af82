/*
 * Runs each thread routine on a detached std::thread behind a waitable ThreadObject, so a Handle
 * to it can be waited on and queried after the thread has ended. create_thread() hands a
 * shared_ptr to ThreadObject::main(), which parks while the suspend count is above zero, runs the
 * routine, drops it, calls the end hooks, and then, under wait_lock(), stores the exit code, marks
 * the object ended and wakes its waiters. Suspend count, priority, exit code and the ended flag
 * are read and written only under the wait_lock() that wait.cpp also uses. Suspension is
 * cooperative: it takes effect when the thread reaches park_while_suspended() in a wait or sleep.
 * Thread ids come from one process-wide counter, shared by started threads and those that only
 * call current_thread_id().
 */
#include "platform/base/thread.h"

#include "platform/base/trace.h"
#include "platform/base/wait_object.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace platform::base {

namespace {

// Starts at 1 so that 0 never names a thread: thread_id() returns 0 for a non-thread, and
// t_thread_id uses 0 for "not yet assigned".
std::atomic<std::uint32_t> s_next_thread_id { 1 };

// The hooks every thread calls at its end; slots filled once, read without a lock.
std::array<std::atomic<void (*)()>, 4> s_end_hooks {};

void run_end_hooks()
{
    // Hooks run in slot order; an empty slot loads as null and is skipped.
    for (auto const& hook : s_end_hooks)
        if (auto const release = hook.load()) release();
}

std::uint32_t new_thread_id()
{
    // Relaxed order is enough because only a distinct value per caller matters, and fetch_add
    // gives that.
    return s_next_thread_id.fetch_add(1, std::memory_order_relaxed);
}

class ThreadObject final : public WaitObject {
public:
    ThreadObject(ThreadRoutine routine, ThreadStart start)
        : m_routine(std::move(routine))
        , m_id(new_thread_id())
        , m_suspend_count(start == ThreadStart::Suspended ? 1 : 0)
    { }

    bool is_signalled_locked() const override { return m_ended; }

    std::uint32_t id() const { return m_id; }

    // The routine's body on the new thread; `self` keeps the object alive until it returns.
    static void main(std::shared_ptr<ThreadObject> self);

    // All of the following require wait_lock().
    bool ended_locked() const { return m_ended; }
    // While running this reports STILL_ACTIVE whatever m_exit_code holds; after the end it reports
    // the stored code.
    std::uint32_t exit_code_locked() const { return m_ended ? m_exit_code : STILL_ACTIVE; }
    std::uint32_t suspend_count_locked() const { return m_suspend_count; }
    void set_suspend_count_locked(std::uint32_t count)
    {
        m_suspend_count = count;
        // Only the drop to zero wakes parked threads; raising the count wakes no one, and the
        // thread stops at its next park.
        if (count == 0) m_resumed.notify_all();
    }
    int priority_locked() const { return m_priority; }
    void set_priority_locked(int priority) { m_priority = priority; }
    void wait_resumed(std::unique_lock<std::mutex>& lock)
    {
        // The loop covers spurious wakeups and a new suspend that lands before the woken thread
        // rechecks.
        while (m_suspend_count > 0)
            m_resumed.wait(lock);
    }

private:
    ThreadRoutine m_routine;
    std::uint32_t const m_id;
    std::condition_variable m_resumed;
    std::uint32_t m_suspend_count;
    int m_priority { THREAD_PRIORITY_NORMAL };
    std::uint32_t m_exit_code { STILL_ACTIVE };
    bool m_ended { false };
};

// Set only by main() for threads that create_thread() started and null on every other thread, so
// park_while_suspended() does nothing there.
thread_local ThreadObject* t_current = nullptr;
// Zero until main() or current_thread_id() assigns an id.
thread_local std::uint32_t t_thread_id = 0;

void ThreadObject::main(std::shared_ptr<ThreadObject> self)
{
    // Set before parking so that the routine, and any wait it makes, finds its own object through
    // park_while_suspended().
    t_current = self.get();
    t_thread_id = self->m_id;
    {
        std::unique_lock lock(wait_lock());
        self->wait_resumed(lock);
    }
    // This value stays only when the routine throws.
    std::uint32_t exit_code = 0xFFFFFFFF;
    try {
        exit_code = self->m_routine();
    } catch (...) {
        char line[96];
        std::snprintf(line, sizeof line, "platform: thread %u ended by an exception\n", self->m_id);
        debug_output(line);
    }
    // Whatever the routine holds goes before anyone sees the thread end.
    self->m_routine = nullptr;
    // Hooks run before the object is marked ended, so a waiter that sees the end finds per-thread
    // state already released.
    run_end_hooks();
    {
        std::lock_guard lock(wait_lock());
        // Exit code, end flag and wakeup change together under one lock, so a waiter never sees
        // the end without the code.
        self->m_exit_code = exit_code;
        self->m_ended = true;
        self->wake_waiters_locked();
    }
    // `self` is released after this, possibly destroying the object when no handle remains.
    t_current = nullptr;
}

ThreadObject* thread_of(Handle const& handle)
{
    // dynamic_cast tells a thread handle from another waitable object; an empty handle also yields
    // null.
    auto* thread = dynamic_cast<ThreadObject*>(handle.object().get());
    if (!thread) set_last_error(ERROR_INVALID_HANDLE);
    return thread;
}

} // namespace

void park_while_suspended(std::unique_lock<std::mutex>& lock)
{
    // Threads that create_thread() did not start have no t_current and never park.
    if (t_current) t_current->wait_resumed(lock);
}

void add_thread_end_hook(void (*release)())
{
    for (auto& slot : s_end_hooks) {
        void (*expected)() = nullptr;
        // The first empty slot is claimed; if a slot already holds `release`, `expected` comes
        // back equal and the call returns. Example: with slots {f, null, ...}, adding f stops at
        // slot 0 and adding g fills slot 1.
        if (slot.compare_exchange_strong(expected, release) || expected == release) return;
    }
    // Reached only when all four slots hold other hooks; this hook is not stored.
    debug_output("platform: no room for another thread end hook\n");
}

Handle create_thread(ThreadRoutine routine, ThreadStart start)
{
    auto object = std::make_shared<ThreadObject>(std::move(routine), start);
    try {
        // The new thread gets its own shared_ptr copy, so the object lives until the thread and
        // every handle are done. The std::thread constructor reports failure by throwing
        // std::system_error, caught below.
        std::thread(&ThreadObject::main, object).detach();
    } catch (std::exception const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return {};
    }
    return Handle(std::move(object));
}

std::uint32_t thread_id(Handle const& thread)
{
    ThreadObject* object = thread_of(thread);
    return object ? object->id() : 0;
}

std::uint32_t current_thread_id()
{
    // A thread not started here draws an id from the same counter on its first call, so its id
    // never equals a started thread's.
    if (t_thread_id == 0) t_thread_id = new_thread_id();
    return t_thread_id;
}

std::uint32_t suspend_thread(Handle const& thread)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return kSuspendFailed;
    std::unique_lock lock(wait_lock());
    if (object->ended_locked()) {
        set_last_error(ERROR_ACCESS_DENIED);
        return kSuspendFailed;
    }
    std::uint32_t const previous = object->suspend_count_locked();
    // Example: a count of 126 becomes 127 and returns 126; a count of 127 fails.
    if (previous >= MAXIMUM_SUSPEND_COUNT) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return kSuspendFailed;
    }
    object->set_suspend_count_locked(previous + 1);
    // Suspending oneself parks at once under the same lock; any other thread stops only at its
    // next wait or sleep.
    if (object == t_current) object->wait_resumed(lock);
    return previous;
}

std::uint32_t resume_thread(Handle const& thread)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return kSuspendFailed;
    std::lock_guard lock(wait_lock());
    if (object->ended_locked()) {
        set_last_error(ERROR_ACCESS_DENIED);
        return kSuspendFailed;
    }
    std::uint32_t const previous = object->suspend_count_locked();
    // A count of 0 stays 0 and returns 0; going from 1 to 0 wakes the parked thread.
    if (previous > 0) object->set_suspend_count_locked(previous - 1);
    return previous;
}

bool set_thread_priority(Handle const& thread, int priority)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return false;
    // Only the seven named levels pass; for example 3 fails. The check needs no lock.
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        break;
    default:
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard lock(wait_lock());
    object->set_priority_locked(priority);
    return true;
}

int thread_priority(Handle const& thread)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard lock(wait_lock());
    return object->priority_locked();
}

std::optional<std::uint32_t> thread_exit_code(Handle const& thread)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return std::nullopt;
    std::lock_guard lock(wait_lock());
    return object->exit_code_locked();
}

bool terminate_thread(Handle const& thread, std::uint32_t exit_code)
{
    ThreadObject* object = thread_of(thread);
    if (!object) return false;
    // A thread waiting for its own end would never return.
    if (object == t_current) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    {
        std::lock_guard lock(wait_lock());
        if (object->ended_locked()) return true;
        // Clearing the whole count, not one step, lets a thread parked at any depth run on to its
        // end.
        object->set_suspend_count_locked(0);
    }
    // The lock is already released: wait_for_single_object() takes wait_lock() itself.
    char line[160];
    std::snprintf(line, sizeof line,
        "platform: terminate_thread: thread %u (exit code %u) cannot be killed; waiting for it to end\n",
        object->id(), exit_code);
    debug_output(line);
    // Returns once main() sets m_ended; the routine's own exit code stays.
    return wait_for_single_object(thread, INFINITE) == WAIT_OBJECT_0;
}

} // namespace platform::base
