#pragma once

#include "foundation/streams/inet_session.h"
#include "viewer/image/tile_key.h"
#include "viewer/image/tile_request_queue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// What a tile pool shares with its loader threads: the request queue, the internet session,
// the done list and the counters. Held by the pool and by each loader through a shared
// pointer, so that stopping or destroying the pool never frees what a running loader uses:
// a stopped state has its session closed and its queue shut down, and its loaders leave.
//
// Threads: any; each member guards itself (atomics, the queue's and the done list's leaf
// locks).
class CTilePoolState {
public:
    CTilePoolState() = default;
    CTilePoolState(CTilePoolState const&) = delete;
    CTilePoolState& operator=(CTilePoolState const&) = delete;

    CTileRequestQueue queue;
    InetSession session;

    // Time-out of one tile fetch, in ms.
    std::atomic<std::uint32_t> fetch_timeout_ms { 30000 };
    // The first pause before a tile that timed out or did not decode is fetched again, in ms;
    // each further pause doubles it (CTileLoader::kRetries).
    std::atomic<std::uint32_t> retry_pause_ms { 250 };
    // The first pause before a tile whose visit timed out is tried again, in ms (the retry
    // schedule of CTileLoader::kTimeoutPauseMs, which it is but in tests).
    std::atomic<std::uint32_t> timeout_pause_ms { 15000 };
    // Tiles whose fetches timed out (StreamError 13) every time they were tried.
    std::atomic<std::int32_t> timeout_count { 0 };
    // While set, loaders idle between requests.
    std::atomic<bool> paused { false };
    // Set by the final stop: nothing more is posted.
    std::atomic<bool> closing { false };
    // Loaders created for this state and not ended yet, and those of them sleeping paused.
    std::atomic<std::int32_t> live_loaders { 0 };
    std::atomic<std::int32_t> paused_loaders { 0 };

    // Appends `key` to the done list, unless closing.
    void PostDone(TileKey key)
    {
        if (closing.load(std::memory_order_acquire)) return;
        std::lock_guard guard(m_done_lock);
        m_done.push_back(key);
    }
    // Appends the done list to `out` and empties it.
    void TakeDone(std::vector<TileKey>& out)
    {
        std::lock_guard guard(m_done_lock);
        out.insert(out.end(), m_done.begin(), m_done.end());
        m_done.clear();
    }
    bool HasNoDone() const
    {
        std::lock_guard guard(m_done_lock);
        return m_done.empty();
    }
    // The queue is empty and every live loader waits for a request or sleeps paused.
    bool IsIdle() const
    {
        if (!queue.is_empty()) return false;
        std::int32_t const idle = queue.waiting() + paused_loaders.load(std::memory_order_acquire);
        return idle >= live_loaders.load(std::memory_order_acquire);
    }

private:
    mutable std::mutex m_done_lock;
    std::vector<TileKey> m_done;
};
