#pragma once

#include "platform/inet/session.h"

#include <array>
#include <atomic>
#include <curl/curl.h>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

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

    // Name look-ups shared by the session's transfers (a libcurl share handle, created on
    // first use). Connections are not shared this way: libcurl does not support one
    // connection cache used by concurrent threads.
    CURLSH* share_handle();

    // A libcurl multi handle with its one easy handle. The multi handle keeps the connections
    // of its transfers, so a request that takes the handles of a finished one reuses its
    // connection; only one request (one thread) uses them at a time.
    // The easy handle keeps the options that stay the same for every request of the session,
    // the header list of its last request for a next one that sends the same headers, and
    // the body buffer, so that a run of requests does not allocate and grow one each time.
    struct Transfer {
        CURLM* multi { nullptr };
        CURL* easy { nullptr };
        curl_slist* headers { nullptr };
        std::string header_text;
        bool configured { false };
        // The body buffer of the last request, kept for its capacity.
        std::vector<char> body;
    };
    // Idle handles of an earlier request, or empty ones.
    Transfer take_transfer();
    // Takes back the handles of a finished request (the easy handle removed from its multi
    // handle); they are cleaned up instead when the session is closed or enough are idle.
    void give_back_transfer(Transfer transfer);

    ~State();

private:
    std::mutex m_mutex;
    WakerList m_wakers;
    std::vector<Transfer> m_idle; // under m_mutex
    std::once_flag m_share_once;
    CURLSH* m_share { nullptr };
    std::array<std::mutex, 8> m_share_locks;
    static void lock_share(void*, int data, int, void* self);
    static void unlock_share(void*, int data, void* self);
};

} // namespace platform::inet
