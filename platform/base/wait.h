#pragma once

#include "platform/base/last_error.h"

#include <cstdint>
#include <memory>
#include <span>

// Waitable objects and the waits on them: the events of event.h and the thread handles of
// thread.h. A Handle is a counted reference to one object: copying it is the platform's
// handle duplication, close() drops this reference only. An object lives while any handle
// (or a wait in progress) refers to it, so a wait stays valid when another copy is closed.
namespace platform::base {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_ABANDONED_0 = 0x80;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;
// WAIT_TIMEOUT (258) comes from last_error.h.

class WaitObject;

// A counted reference to a waitable object, or empty. One Handle value is not itself
// synchronised (like a handle variable): a thread that closes it while another thread reads
// the same Handle races; copies in different threads are independent.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::shared_ptr<WaitObject> object)
        : m_object(std::move(object))
    { }

    bool is_open() const { return m_object != nullptr; }
    explicit operator bool() const { return is_open(); }

    // Drops this reference; the object goes when its last handle and wait have gone.
    void close() { m_object.reset(); }

    bool operator==(Handle const& other) const { return m_object == other.m_object; }

    // The object behind the handle, for the platform layer's own calls.
    std::shared_ptr<WaitObject> const& object() const { return m_object; }

private:
    std::shared_ptr<WaitObject> m_object;
};

// Waits until one of `handles` is signalled or `timeout_ms` has passed (INFINITE: no limit,
// 0: a test without waiting). Returns WAIT_OBJECT_0 + the lowest index among the signalled
// objects; only that object is consumed (an auto-reset event resets itself). WAIT_TIMEOUT when
// the time ran out. WAIT_FAILED with the last error set: ERROR_INVALID_PARAMETER for no
// handles or more than MAXIMUM_WAIT_OBJECTS, ERROR_INVALID_HANDLE for an empty handle. There
// are no mutexes here, so WAIT_ABANDONED_0 never comes. A thread created by create_thread()
// whose suspend count is above zero stops at the start of a wait until it is resumed.
// Any thread.
std::uint32_t wait_for_multiple_objects(std::span<Handle const> handles, std::uint32_t timeout_ms);

// The same for one handle: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
std::uint32_t wait_for_single_object(Handle const& handle, std::uint32_t timeout_ms);

// Suspends the calling thread for `ms` milliseconds (INFINITE: for good; 0: gives up the rest
// of its time slice). Like a wait, it first stops while the thread's suspend count is above 0.
void sleep(std::uint32_t ms);

} // namespace platform::base
