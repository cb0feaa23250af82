#pragma once

#include "platform/base/wait.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// A worker thread object with its own abort event. A subclass supplies run(); its result is
// the thread's exit code. abort() sets the event, and every abortable wait of the worker
// (sleep, wait_for, wait_for_multiple, XnEvent::wait with the thread) then throws
// XnThreadAborted, which unwinds run() back to the thread routine; the routine turns any
// XnException into exit code 0 and any other exception into 0xFFFFFFFF.
//
// Threads: the owner (normally the UI thread) calls start, wait, suspend, resume, abort,
// terminate, stop, is_alive, is_running and set_priority, also while the worker ends; the
// worker calls sleep, wait_for, wait_for_multiple and check_abort on itself.
//
// Lifetime: the handles stay valid until the next start or the destructor; wait() and
// is_alive() report the end only once the routine has left the object, so the object may be
// deleted as soon as they do. A subclass must stop its thread in its own destructor, before
// its members go: this destructor runs after them.
class XnThread {
public:
    // Start modes.
    enum : std::uint32_t {
        kModeNeverStarted = 0,
        kModeNoThread = 1, // creates the abort event only; the object can never start
        kModeRuntime = 2,
        kModePlatform = 3,
    };

    XnThread() = default;
    // abort(), wait(1000), then terminate() when the thread still runs.
    virtual ~XnThread();
    XnThread(XnThread const&) = delete;
    XnThread& operator=(XnThread const&) = delete;

    // Starts the thread (modes 2 and 3 are the same here) with a library priority (-3 to 3).
    // False for another mode, for mode 1, while the thread is alive, once mode 1 has run, and
    // when no thread can be created (the object is then as before). Serialised process-wide.
    virtual bool start(std::uint32_t mode, std::int32_t priority);
    // Waits up to `ms` (0: without limit) for the thread to end. True when it has ended or was
    // never alive; false on time-out or failure.
    virtual bool wait(std::uint32_t ms);
    // False when not alive or when the platform call fails.
    virtual bool suspend();
    virtual bool resume();
    // Sets the abort event and resumes the thread until it runs. False when not alive.
    virtual bool abort();
    // This platform cannot kill a thread: sets the abort event, leaves a trace and waits
    // without limit for the thread to end. False when not alive, or when called by the worker
    // itself.
    virtual bool terminate();
    // abort(), then wait(ms); when the thread has not ended, the result of terminate().
    virtual bool stop(std::uint32_t ms);
    virtual bool is_running() const;
    virtual bool is_alive() const;
    // Records the mapped priority. False when not alive.
    virtual bool set_priority(std::int32_t priority);
    // The worker's job; the result is the exit code.
    virtual std::uint32_t run() = 0;

    // Called by the worker. Waits `ms` on the abort event: throws XnThreadAborted when it is
    // set, XnWINAPI when the wait fails (also without an abort event); returns on time-out.
    void sleep(std::uint32_t ms);
    // Called by the worker. Waits for any of `count` handles or the abort event, up to
    // `timeout` ms (platform::base::INFINITE: no limit). Returns the lowest signalled index,
    // WAIT_TIMEOUT (258) or WAIT_FAILED (0xFFFFFFFF with the last error: no abort event,
    // count not in 0..63, or a bad handle). Throws XnThreadAborted when the abort event is
    // the one signalled; a handle signalled with it wins (the abort is met at the next wait).
    std::uint32_t wait_for_multiple(
        platform::base::Handle const* handles, std::int32_t count, std::uint32_t timeout);
    std::uint32_t wait_for(platform::base::Handle const& handle, std::uint32_t timeout);

    // Nothing for null; else thread->sleep(0): throws when the thread has been aborted.
    static void check_abort(XnThread* thread);
    // Library priority -3..3 to the platform's thread priority; anything else is normal (0).
    static std::int32_t map_priority(std::int32_t priority);

    // A counted copy of the thread handle (empty before the first start); it stays signalled
    // after the end and reports the exit code and the recorded priority.
    platform::base::Handle handle() const;
    std::uint32_t mode() const;

private:
    static std::uint32_t thread_proc(XnThread* thread);
    platform::base::Handle thread_handle() const;
    platform::base::Handle abort_event() const;

    mutable std::mutex m_lock; // guards the handles and the mode
    platform::base::Handle m_thread;
    platform::base::Handle m_abort;
    std::uint32_t m_mode { kModeNeverStarted };
    std::atomic<bool> m_running { false };
};
