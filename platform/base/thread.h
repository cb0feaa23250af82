#pragma once

#include "platform/base/wait.h"

#include <cstdint>
#include <functional>
#include <optional>

// Threads. A thread's handle is a waitable object (wait.h) that becomes signalled, for good,
// once the thread's routine has returned; it stays valid for every copy after the thread has
// ended, and holds the exit code.
//
// What this platform cannot do safely is done cooperatively:
// - Suspension: a thread created suspended does not start its routine until its suspend
//   count falls to zero. suspend_thread() on a running thread raises the count; the thread
//   stops at its next wait or sleep (wait.h) until resumed (at once when it suspends itself).
// - Priorities are recorded and reported, not applied: an unprivileged process could lower a
//   thread's priority but never raise it back.
// - terminate_thread() cannot kill a thread: it leaves a trace, resumes the thread and waits
//   for its routine to end.
// All calls may be made from any thread.
namespace platform::base {

inline constexpr std::uint32_t STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

inline constexpr std::uint32_t kSuspendFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t MAXIMUM_SUSPEND_COUNT = 127;

enum class ThreadStart { Running, Suspended };

// The thread's work; its result is the exit code. An exception that leaves it is traced and
// ends the thread with exit code 0xFFFFFFFF.
using ThreadRoutine = std::function<std::uint32_t()>;

// Starts `routine` on a new thread, suspended (suspend count 1) or running. Returns its
// handle, or an empty handle with ERROR_NOT_ENOUGH_MEMORY when no thread can be created.
// The routine object is destroyed on the new thread before the handle is signalled.
Handle create_thread(ThreadRoutine routine, ThreadStart start);

// The thread's id (never 0), or 0 with ERROR_INVALID_HANDLE when `thread` is not a thread.
std::uint32_t thread_id(Handle const& thread);
// The calling thread's id; also for threads that create_thread() did not start.
std::uint32_t current_thread_id();

// Both return the previous suspend count, or kSuspendFailed with the last error set:
// ERROR_INVALID_HANDLE for a handle that is not a thread, ERROR_ACCESS_DENIED for a thread
// that has ended. suspend_thread() fails with ERROR_INVALID_PARAMETER beyond
// MAXIMUM_SUSPEND_COUNT; resume_thread() on a count of 0 changes nothing and returns 0.
std::uint32_t suspend_thread(Handle const& thread);
std::uint32_t resume_thread(Handle const& thread);

// Records one of the THREAD_PRIORITY_ values (nothing is applied). False with
// ERROR_INVALID_PARAMETER for another value, ERROR_INVALID_HANDLE for a non-thread.
bool set_thread_priority(Handle const& thread, int priority);
// The recorded priority (THREAD_PRIORITY_NORMAL at creation), or THREAD_PRIORITY_ERROR_RETURN
// with ERROR_INVALID_HANDLE.
int thread_priority(Handle const& thread);

// STILL_ACTIVE while the thread runs, then its exit code; nullopt with ERROR_INVALID_HANDLE
// for a handle that is not a thread.
std::optional<std::uint32_t> thread_exit_code(Handle const& thread);

// Writes a trace line, sets the thread's suspend count to 0 and waits without limit until its
// routine has ended; the routine's own exit code stands (`exit_code` is only traced). True
// when the thread has ended. False with ERROR_INVALID_HANDLE for a non-thread, and with
// ERROR_INVALID_PARAMETER when called on the calling thread itself (it cannot wait for itself).
bool terminate_thread(Handle const& thread, std::uint32_t exit_code);

// Adds `release` to what every thread that create_thread() started calls after its routine,
// before its handle is signalled: a library's release of the thread's own state. Its threads
// are detached, and a library that frees such state when the thread itself is gone could
// otherwise do so while the process exits, after a waiter has seen the thread end. At most a
// few hooks; one added twice is kept once. Any thread.
void add_thread_end_hook(void (*release)());

} // namespace platform::base
