#pragma once

#include <mutex>

// A recursive critical section: the thread that holds it may enter it again and must leave
// it as often as it entered. Meets the Lockable requirements, so std::lock_guard,
// std::unique_lock and std::scoped_lock work with it. Any thread.
namespace platform::base {

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(CriticalSection const&) = delete;
    CriticalSection& operator=(CriticalSection const&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    // True when the section was entered; false when another thread holds it.
    bool try_lock() { return m_mutex.try_lock(); }

    // The platform's names for the same calls.
    void enter() { lock(); }
    void leave() { unlock(); }
    bool try_enter() { return try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace platform::base
