#pragma once

#include "foundation/threads/xn_event.h"
#include "foundation/threads/xn_thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

// A first-in, first-out queue of requests served by worker threads: pushes signal an
// auto-reset event, and Pop blocks in an abortable wait until a request or a shutdown comes.
// After a shutdown every Pop fails at once, so that workers end without being killed.
//
// Threads: any thread pushes and clears; workers pop. The queue's lock is a leaf lock.
template<typename Request>
class CRequestQueue {
public:
    CRequestQueue() = default;
    CRequestQueue(CRequestQueue const&) = delete;
    CRequestQueue& operator=(CRequestQueue const&) = delete;

    // Appends `request` and wakes one waiter. False after a shutdown or without an event.
    bool Push(Request request)
    {
        if (!m_event.handle()) return false;
        {
            std::lock_guard guard(m_lock);
            if (m_shut_down) return false;
            m_requests.push_back(std::move(request));
        }
        m_event.set();
        return true;
    }

    void Clear()
    {
        std::lock_guard guard(m_lock);
        m_requests.clear();
    }

    // Takes the first request into `out`, waiting while there is none. `thread` is the calling
    // worker (or null): its abort raises XnThreadAborted inside the wait. False without an
    // event, when the wait fails, or once the queue is shut down.
    bool Pop(Request& out, XnThread* thread)
    {
        if (!m_event.handle()) return false;
        XnThread::check_abort(thread);
        std::unique_lock guard(m_lock);
        while (m_requests.empty()) {
            if (m_shut_down) {
                guard.unlock();
                m_event.set(); // passes the wake-up on to the next waiter
                return false;
            }
            guard.unlock();
            bool signalled = false;
            {
                WaitCount count(m_waiting);
                signalled = m_event.wait(thread);
            }
            if (!signalled) return false;
            guard.lock();
        }
        out = std::move(m_requests.front());
        m_requests.pop_front();
        bool const more = !m_requests.empty() || m_shut_down;
        guard.unlock();
        // One signal may stand for several pushes: wake another worker while work remains.
        if (more) m_event.set();
        return true;
    }

    // Takes the first request into `out` when there is one, without waiting. False when the
    // queue is empty or shut down.
    bool TryPop(Request& out)
    {
        std::unique_lock guard(m_lock);
        if (m_shut_down || m_requests.empty()) return false;
        out = std::move(m_requests.front());
        m_requests.pop_front();
        bool const more = !m_requests.empty();
        guard.unlock();
        if (more) m_event.set();
        return true;
    }

    // Empties the queue; every Pop, waiting or later, fails from now on.
    void Shutdown()
    {
        {
            std::lock_guard guard(m_lock);
            m_shut_down = true;
            m_requests.clear();
        }
        m_event.set();
    }

    bool is_empty() const
    {
        std::lock_guard guard(m_lock);
        return m_requests.empty();
    }
    std::size_t size() const
    {
        std::lock_guard guard(m_lock);
        return m_requests.size();
    }
    bool is_shut_down() const
    {
        std::lock_guard guard(m_lock);
        return m_shut_down;
    }
    // Workers blocked in Pop.
    std::int32_t waiting() const { return m_waiting.load(std::memory_order_acquire); }

    // Runs `visit` on every queued request in order, under the queue's lock (tests, traces).
    template<typename Visit>
    void ForEach(Visit visit) const
    {
        std::lock_guard guard(m_lock);
        for (auto const& request : m_requests)
            visit(request);
    }

private:
    struct WaitCount {
        explicit WaitCount(std::atomic<std::int32_t>& count)
            : m_count(count)
        {
            m_count.fetch_add(1, std::memory_order_acq_rel);
        }
        ~WaitCount() { m_count.fetch_sub(1, std::memory_order_acq_rel); }
        std::atomic<std::int32_t>& m_count;
    };

    XnEvent m_event;
    mutable std::mutex m_lock;
    std::deque<Request> m_requests;
    bool m_shut_down { false };
    std::atomic<std::int32_t> m_waiting { 0 };
};
