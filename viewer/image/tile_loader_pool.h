#pragma once

#include "viewer/image/tile_key.h"
#include "viewer/image/tile_pool_state.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CPyramidImage;
class XnThreadGroup;

// A group of tile loader threads (CTileLoader) around one request queue and one internet
// session, collecting the keys of finished tiles in a done list that the UI thread drains.
// Two kinds exist: CTileRequestPool serves what the last paint needed, CLevelPrefetchPool
// fetches whole levels around the view level.
//
// Threads: the owner's UI thread starts, stops and feeds the pool; its loaders run on their
// own threads. Start registers the loaders in the owner's XnThreadGroup, which owns, starts,
// aborts and joins them. Stopping the pool closes its session and shuts its queue down, so
// its loaders leave by themselves; nothing a loader still uses is freed by the pool.
class CTileLoaderPool {
public:
    // Time-outs of the session's send, receive and connect, in ms.
    static constexpr std::uint32_t kSessionTimeoutMs = 10000;

    CTileLoaderPool();
    // Closes.
    virtual ~CTileLoaderPool();
    CTileLoaderPool(CTileLoaderPool const&) = delete;
    CTileLoaderPool& operator=(CTileLoaderPool const&) = delete;

    // Opens the session ("KelvoViewer", 10 s time-outs, 1 connect retry), clears the paused
    // flag, creates `count` loaders and registers loader i under id `base_id` + i. False when
    // closing, already started, when the session cannot be opened, or when an id is taken (the
    // pool is then stopped again). The group starts the loaders.
    bool Start(XnThreadGroup& group, std::uint32_t count, std::int32_t base_id);
    // Closes the session (a blocking request returns), shuts the queue down; thread count 0.
    // Requests may be queued again afterwards, for the next start.
    virtual void Stop();
    // Sets the closing flag for good, then stops.
    void Close();

    // While set, loaders leave queued requests in place and idle.
    void SetDisabled(bool paused);
    bool is_disabled() const;

    void PostDone(TileKey key);
    void TakeDone(std::vector<TileKey>& out);
    bool HasNoDone() const;
    // The queue is empty and every loader waits for a request (or sleeps paused).
    bool IsIdle() const;

    std::int32_t timeout_count() const;
    std::uint32_t thread_count() const { return m_thread_count.load(); }
    bool is_closing() const { return m_closing.load(); }
    // A copy of the queued requests, in order.
    std::vector<TileRequest> QueuedRequests() const;
    // The state shared with the loaders started now (replaced by each stop).
    std::shared_ptr<CTilePoolState> state() const;

protected:
    bool Push(TileRequest const& request);
    void ClearQueue();

private:
    mutable std::mutex m_state_lock; // guards the pointer; the state guards itself
    std::shared_ptr<CTilePoolState> m_state;
    bool m_session_open { false }; // UI thread
    std::atomic<std::uint32_t> m_thread_count { 0 };
    std::atomic<bool> m_closing { false };
};

// The pool that fetches the tiles the last paint needed; loader ids 10 and up.
class CTileRequestPool : public CTileLoaderPool {
public:
    static constexpr std::int32_t kBaseId = 10;

    // False when stopped; otherwise the pending count starts at 0.
    bool Start(XnThreadGroup& group, std::uint32_t count);
    // Refuses every later request, then stops the pool.
    void Stop() override;

    // Queues {image, level, x, y}; false when stopped.
    bool Request(CPyramidImage* image, std::uint32_t level, std::uint16_t x, std::uint16_t y);
    // Empties the queue and zeroes the pending count (start of each refill).
    void Reset();

    std::int32_t pending_count() const { return m_pending.load(std::memory_order_acquire); }
    bool is_stopped() const { return m_stopped.load(); }

private:
    std::atomic<std::int32_t> m_pending { 0 };
    std::atomic<bool> m_stopped { false };
};

// The pool that fetches whole levels around the view level; loader ids 20 and up.
class CLevelPrefetchPool : public CTileLoaderPool {
public:
    static constexpr std::int32_t kBaseId = 20;

    // Forgets the current level.
    bool Start(XnThreadGroup& group, std::uint32_t count);
    // Queues the levels L-4 (or L-2, or L) up to L in steps of 2, each right half then left
    // half, row by row, right to left. True without threads or when L is the current level;
    // false when the image lacks one of those levels.
    bool RequestLevels(CPyramidImage* image, std::uint32_t view_level);

    std::int32_t current_level() const { return m_current_level; }

private:
    std::int32_t m_current_level { -1 };
};
