/*
 * Implements XnThread as a platform thread created suspended around a static routine that calls
 * the subclass's run(), with a manual-reset abort event that the worker's waits include and turn
 * into XnThreadAborted. m_lock guards the handles and the mode. Callers take counted copies of the
 * handles under it and then wait or act outside it, so the owner never holds the lock while the
 * ending routine needs it. start serialises process-wide, stores everything, then resumes the
 * thread; the routine closes the abort event as its last step.
 */
#include "foundation/threads/xn_thread.h"

#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/threads/xn_winapi.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"

#include <algorithm>
#include <array>
#include <span>

namespace base = platform::base;

namespace {

// Serialises start() across the process, so that no object is started twice at once.
std::mutex& start_lock()
{
    // Never freed, so the lock stays valid through static destruction at process exit.
    static auto* s_lock = new std::mutex;
    return *s_lock;
}

bool has_ended(base::Handle const& thread)
{
    // An empty handle counts as ended; a zero-timeout wait that does not time out means either
    // signalled or a failed wait, and both count as ended.
    return !thread || base::wait_for_single_object(thread, 0) != base::WAIT_TIMEOUT;
}

} // namespace

XnThread::~XnThread()
{
    abort();
    // terminate is called only when a one-second wait did not see the end.
    if (!wait(1000)) terminate();
    // The handles are closed under the lock, as the routine also takes it at its end to close the
    // abort event.
    std::lock_guard lock(m_lock);
    m_thread.close();
    m_abort.close();
}

base::Handle XnThread::thread_handle() const
{
    std::lock_guard lock(m_lock);
    return m_thread;
}

base::Handle XnThread::abort_event() const
{
    std::lock_guard lock(m_lock);
    return m_abort;
}

base::Handle XnThread::handle() const
{
    return thread_handle();
}

std::uint32_t XnThread::mode() const
{
    std::lock_guard lock(m_lock);
    return m_mode;
}

bool XnThread::is_alive() const
{
    base::Handle const thread = thread_handle();
    return thread && base::wait_for_single_object(thread, 0) == base::WAIT_TIMEOUT;
}

bool XnThread::is_running() const
{
    return is_alive() && m_running.load();
}

bool XnThread::start(std::uint32_t mode, std::int32_t priority)
{
    if (mode != kModeNoThread && mode != kModeRuntime && mode != kModePlatform) return false;
    std::lock_guard serial(start_lock());
    std::lock_guard lock(m_lock);
    // Refused while the last thread lives or while an abort event is still held: the routine
    // closes it at its end, but mode 1 leaves one behind for good, so an object started with mode
    // 1 can never start again.
    if (!has_ended(m_thread) || m_abort) return false;
    m_thread.close();
    // Manual reset: once set, it stays set, so every later abortable wait sees it, not just the
    // first one.
    m_abort = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    if (mode == kModeNoThread) {
        m_mode = mode;
        return false;
    }
    base::Handle thread
        = base::create_thread([this] { return thread_proc(this); }, base::ThreadStart::Suspended);
    if (!thread) {
        // Undoing the new abort event leaves the object as it was before, so start can be tried
        // again.
        m_abort.close();
        m_running = false;
        return false;
    }
    base::set_thread_priority(thread, map_priority(priority));
    m_mode = mode;
    m_thread = thread;
    // The routine waits for m_lock at its end, after this call has stored everything.
    base::resume_thread(thread);
    return true;
}

std::uint32_t XnThread::thread_proc(XnThread* thread)
{
    thread->m_running = true;
    std::uint32_t exit_code;
    try {
        exit_code = thread->run();
    } catch (XnException const&) {
        exit_code = 0;
    } catch (...) {
        exit_code = 0xFFFFFFFF;
    }
    // The owner may be using the abort event at this moment: it holds its own counted copy.
    // The thread handle stays until the next start or the destructor; it is signalled only
    // after this routine has returned, which is when wait() and is_alive() see the end.
    std::lock_guard lock(thread->m_lock);
    thread->m_running = false;
    thread->m_abort.close();
    return exit_code;
}

bool XnThread::wait(std::uint32_t ms)
{
    base::Handle const thread = thread_handle();
    if (!thread) return true;
    // A timeout of 0 is mapped to INFINITE rather than a poll: wait(0) blocks until the end, while
    // wait(1) gives up after one millisecond.
    return base::wait_for_single_object(thread, ms == 0 ? base::INFINITE : ms) == base::WAIT_OBJECT_0;
}

bool XnThread::suspend()
{
    base::Handle const thread = thread_handle();
    if (has_ended(thread) || base::suspend_thread(thread) == base::kSuspendFailed) return false;
    m_running = false;
    return true;
}

bool XnThread::resume()
{
    base::Handle const thread = thread_handle();
    if (has_ended(thread)) return false;
    std::uint32_t const previous = base::resume_thread(thread);
    if (previous == base::kSuspendFailed) return false;
    // resume_thread answers the suspend count from before the call: 1 means this call let the
    // thread run and 0 means it was not suspended. Example: a thread suspended twice returns 2,
    // stays suspended, and m_running stays false.
    if (previous < 2) m_running = true;
    return true;
}

bool XnThread::abort()
{
    base::Handle thread;
    base::Handle abort;
    {
        std::lock_guard lock(m_lock);
        thread = m_thread;
        abort = m_abort;
    }
    // Both handles were copied under the lock and are used after it is released, so the worker can
    // still take m_lock at its end.
    if (has_ended(thread)) return false;
    // The thread is alive but has no abort event: the routine has already closed it at its end, so
    // there is nothing left to signal.
    if (!abort) return true;
    base::set_event(abort);
    std::uint32_t previous;
    // Resumes until the count from before the call is 1 or 0 (or the call fails), undoing every
    // nested suspend so that the worker can reach a wait and see the event. Example: a thread
    // suspended 3 times returns 3, 2 and then 1.
    do
        previous = base::resume_thread(thread);
    while (previous != base::kSuspendFailed && previous > 1);
    return true;
}

bool XnThread::terminate()
{
    base::Handle thread;
    base::Handle abort;
    {
        std::lock_guard lock(m_lock);
        thread = m_thread;
        abort = m_abort;
    }
    if (has_ended(thread)) return false;
    // Nothing kills a thread here: the abort event lets a worker that waits end by itself.
    if (abort) base::set_event(abort);
    return base::terminate_thread(thread, 0xFFFFFFFF);
}

bool XnThread::stop(std::uint32_t ms)
{
    abort();
    if (wait(ms)) return true;
    return terminate();
}

bool XnThread::set_priority(std::int32_t priority)
{
    base::Handle const thread = thread_handle();
    if (has_ended(thread)) return false;
    base::set_thread_priority(thread, map_priority(priority));
    return true;
}

void XnThread::sleep(std::uint32_t ms)
{
    base::Handle const abort = abort_event();
    // An empty abort event (before start, or after the routine has closed it) makes the wait fail,
    // which throws XnWINAPI.
    switch (base::wait_for_single_object(abort, ms)) {
    case base::WAIT_OBJECT_0:
        throw XnThreadAborted();
    case base::WAIT_TIMEOUT:
        return;
    default:
        throw XnWINAPI();
    }
}

std::uint32_t XnThread::wait_for_multiple(
    base::Handle const* handles, std::int32_t count, std::uint32_t timeout)
{
    // count must leave one slot for the abort event, so at most count + 1 = MAXIMUM_WAIT_OBJECTS
    // handles are waited on.
    if (count < 0 || count >= static_cast<std::int32_t>(base::MAXIMUM_WAIT_OBJECTS)
        || (count > 0 && !handles)) {
        base::set_last_error(base::ERROR_INVALID_PARAMETER);
        return base::WAIT_FAILED;
    }
    std::array<base::Handle, base::MAXIMUM_WAIT_OBJECTS> all;
    // The abort event goes last, at index count, so a caller's handle signalled at the same time
    // has a lower index and wins. Example: with count 2, only WAIT_OBJECT_0 + 2 throws.
    all[count] = abort_event();
    if (!all[count]) {
        base::set_last_error(base::ERROR_INVALID_HANDLE);
        return base::WAIT_FAILED;
    }
    std::copy(handles, handles + count, all.begin());
    std::uint32_t const result = base::wait_for_multiple_objects(std::span(all.data(), count + 1), timeout);
    if (result == base::WAIT_OBJECT_0 + static_cast<std::uint32_t>(count)) throw XnThreadAborted();
    return result;
}

std::uint32_t XnThread::wait_for(base::Handle const& handle, std::uint32_t timeout)
{
    return wait_for_multiple(&handle, 1, timeout);
}

void XnThread::check_abort(XnThread* thread)
{
    // sleep(0) only polls the abort event and never blocks.
    if (thread) thread->sleep(0);
}

std::int32_t XnThread::map_priority(std::int32_t priority)
{
    // Example: 2 gives HIGHEST, while 0, 5 or -7 all give NORMAL.
    switch (priority) {
    case -3:
        return base::THREAD_PRIORITY_IDLE;
    case -2:
        return base::THREAD_PRIORITY_LOWEST;
    case -1:
        return base::THREAD_PRIORITY_BELOW_NORMAL;
    case 1:
        return base::THREAD_PRIORITY_ABOVE_NORMAL;
    case 2:
        return base::THREAD_PRIORITY_HIGHEST;
    case 3:
        return base::THREAD_PRIORITY_TIME_CRITICAL;
    default:
        return base::THREAD_PRIORITY_NORMAL;
    }
}
