#pragma once

#include "platform/inet/session.h"

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>

// What a session shares with its requests. Internal to platform/inet.
namespace platform::inet {

struct Session::State {
    std::string agent;
    std::uint32_t flags { 0 };
    std::atomic<bool> closed { false };
    std::atomic<std::uint32_t> connect_timeout_ms { 60000 };
    std::atomic<std::uint32_t> connect_retries { 5 };
    std::atomic<std::uint32_t> send_timeout_ms { 30000 };
    std::atomic<std::uint32_t> receive_timeout_ms { 30000 };

    // Wakers of the requests in flight; close() calls each once, under the lock, so a
    // request that unregisters before it dies is never woken after.
    using Waker = std::function<void()>;
    using WakerList = std::list<Waker>;
    WakerList::iterator add_waker(Waker waker);
    void remove_waker(WakerList::iterator it);
    void close();

private:
    std::mutex m_mutex;
    WakerList m_wakers;
};

} // namespace platform::inet
