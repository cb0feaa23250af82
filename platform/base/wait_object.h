#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

// The inside of the waitable objects, shared by wait.cpp, event.cpp and thread.cpp (not for
// the system's code). Every object's state is guarded by one process-wide lock, so that a
// wait can test many objects at once without an order of locks; a blocked wait registers one
// Waiter with each of its objects, and signalling an object wakes the waiters registered
// with it, which then test their objects again.
namespace platform::base {

// The lock that guards the state of every waitable object.
std::mutex& wait_lock();

// One blocked wait. Lives on the waiting thread's stack while registered.
struct Waiter {
    std::condition_variable wake;
};

class WaitObject {
public:
    virtual ~WaitObject() = default;
    WaitObject() = default;
    WaitObject(WaitObject const&) = delete;
    WaitObject& operator=(WaitObject const&) = delete;

    // Requires: wait_lock() held (for all of these).
    virtual bool is_signalled_locked() const = 0;
    // Called once on the object that satisfied a wait; an auto-reset event resets here.
    virtual void consume_locked() { }

    void add_waiter_locked(Waiter& waiter) { m_waiters.push_back(&waiter); }
    void remove_waiter_locked(Waiter& waiter);

protected:
    // Wakes every wait registered with this object.
    void wake_waiters_locked();

private:
    std::vector<Waiter*> m_waiters;
};

// The calling thread's platform thread object (null for a thread that create_thread() did
// not start) stops here while its suspend count is above zero. Requires: `lock` holds
// wait_lock().
void park_while_suspended(std::unique_lock<std::mutex>& lock);

} // namespace platform::base
