#pragma once

#include "platform/inet/session.h"

#include <array>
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
    // Connections and name look-ups shared by the session's transfers (a libcurl share
    // handle, created on first use), so that requests to one server reuse connections.
    void* share_handle();
    ~State();

    using Waker = std::function<void()>;
    using WakerList = std::list<Waker>;
    WakerList::iterator add_waker(Waker waker);
    void remove_waker(WakerList::iterator it);
    void close();

private:
    std::mutex m_mutex;
    WakerList m_wakers;
    std::once_flag m_share_once;
    void* m_share { nullptr };
    std::array<std::mutex, 8> m_share_locks;
    static void lock_share(void*, int data, int, void* self);
    static void unlock_share(void*, int data, void* self);
};

} // namespace platform::inet
