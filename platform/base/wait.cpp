/*
 * Implements waits on waitable objects with one process-wide mutex and one condition variable per
 * wait. A wait collects its objects' shared pointers, takes wait_lock(), parks if the calling
 * thread is suspended, and consumes the lowest signalled object at once. Otherwise it registers
 * one Waiter with every object and sleeps until an object's wake_waiters_locked() notifies it or
 * the deadline passes, then unregisters. Code that signals an object must change its state and
 * call wake_waiters_locked() under the same lock, or the wakeup could be missed.
 */
#include "platform/base/wait.h"

#include "platform/base/wait_object.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace platform::base {

std::mutex& wait_lock()
{
    // Never destroyed: threads that end after main() returns still take it.
    static auto* s_lock = new std::mutex;
    return *s_lock;
}

void WaitObject::remove_waiter_locked(Waiter& waiter)
{
    // Removes every entry for this waiter.
    std::erase(m_waiters, &waiter);
}

void WaitObject::wake_waiters_locked()
{
    // notify_one is enough because only one thread waits on each Waiter.
    for (Waiter* waiter : m_waiters)
        waiter->wake.notify_one();
}

namespace {

using Clock = std::chrono::steady_clock;

// The objects of one wait, held for its whole length.
struct WaitSet {
    std::array<std::shared_ptr<WaitObject>, MAXIMUM_WAIT_OBJECTS> objects;
    size_t count { 0 };
};

// The lowest signalled index, consumed, or -1.
int take_signalled_locked(WaitSet const& set)
{
    // Consumes only the first signalled object, so with two signalled, a later wait gets the
    // other.
    for (size_t i = 0; i < set.count; ++i) {
        if (set.objects[i]->is_signalled_locked()) {
            set.objects[i]->consume_locked();
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

std::uint32_t wait_for_multiple_objects(std::span<Handle const> handles, std::uint32_t timeout_ms)
{
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitSet set;
    for (Handle const& handle : handles) {
        if (!handle) {
            set_last_error(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // The shared pointer copies keep each object alive through the wait even if every Handle
        // is closed meanwhile; an empty handle fails the call before anything is locked.
        set.objects[set.count++] = handle.object();
    }

    std::unique_lock lock(wait_lock());
    // Parks before checking, so a suspended thread consumes no signal until it is resumed.
    park_while_suspended(lock);
    int const ready = take_signalled_locked(set);
    if (ready >= 0) return WAIT_OBJECT_0 + static_cast<std::uint32_t>(ready);
    if (timeout_ms == 0) return WAIT_TIMEOUT;

    Waiter waiter;
    for (size_t i = 0; i < set.count; ++i)
        set.objects[i]->add_waiter_locked(waiter);
    // Fixed once, so spurious wakeups do not lengthen the wait.
    auto const deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        if (timeout_ms == INFINITE) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A final check catches a signal that arrived just as the time ran out.
            int const last = take_signalled_locked(set);
            if (last >= 0) result = WAIT_OBJECT_0 + static_cast<std::uint32_t>(last);
            break;
        }
        // A spurious wakeup, or one whose signal another waiter already consumed, finds nothing
        // and loops.
        int const woken = take_signalled_locked(set);
        if (woken >= 0) {
            result = WAIT_OBJECT_0 + static_cast<std::uint32_t>(woken);
            break;
        }
    }
    // Must run before the stack Waiter goes out of scope, because the objects hold raw pointers to
    // it.
    for (size_t i = 0; i < set.count; ++i)
        set.objects[i]->remove_waiter_locked(waiter);
    return result;
}

std::uint32_t wait_for_single_object(Handle const& handle, std::uint32_t timeout_ms)
{
    return wait_for_multiple_objects(std::span<Handle const>(&handle, 1), timeout_ms);
}

void sleep(std::uint32_t ms)
{
    {
        std::unique_lock lock(wait_lock());
        // The lock is dropped before sleeping so that other threads can signal and wait meanwhile.
        park_while_suspended(lock);
    }
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    if (ms == INFINITE) {
        // Never returns.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform::base
