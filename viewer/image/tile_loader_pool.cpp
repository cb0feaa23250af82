/*
 * Runs groups of loader threads that share one CTilePoolState, which holds the request queue, the
 * internet session, the done list and the counters. Every call reads the state through state(),
 * which copies the pointer under m_state_lock. Stop swaps in a fresh state, so loaders that are
 * still running keep the old one alive through their own shared_ptr while the next Start gets
 * clean state. Start must come first. Stop and Close may be called in any state, and more than
 * once. The two derived pools add a refusal flag or a prefetch order on top of Push.
 */
#include "viewer/image/tile_loader_pool.h"

#include "foundation/threads/xn_thread_group.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader.h"

namespace {

constexpr char const kAgent[] = "KelvoViewer";

} // namespace

CTileLoaderPool::CTileLoaderPool()
    : m_state(std::make_shared<CTilePoolState>())
{ }

CTileLoaderPool::~CTileLoaderPool()
{
    Close();
}

// Returns a copy because Stop may replace m_state at any moment; the copy keeps the state alive
// for as long as the caller uses it.
std::shared_ptr<CTilePoolState> CTileLoaderPool::state() const
{
    std::lock_guard guard(m_state_lock);
    return m_state;
}

bool CTileLoaderPool::Start(XnThreadGroup& group, std::uint32_t count, std::int32_t base_id)
{
    // A pool whose loaders are counted as running, or that is closing for good, cannot be started
    // again until it has been stopped.
    if (m_closing.load() || m_thread_count.load() != 0) return false;
    auto const shared = state();
    if (!shared->session.open(kAgent, 0)) return false;
    m_session_open = true;
    // The time-out count and the paused flag start fresh for each run of the loaders.
    shared->timeout_count.store(0);
    shared->session.set_timeouts(kSessionTimeoutMs, kSessionTimeoutMs, kSessionTimeoutMs, 1);
    shared->paused.store(false);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<XnThread> loader = std::make_unique<CTileLoader>(shared);
        // The live count is raised before the group takes the loader and lowered again if add
        // refuses it. Loaders already added then find the session closed and the queue shut down
        // by Stop.
        shared->live_loaders.fetch_add(1);
        if (!group.add(base_id + static_cast<std::int32_t>(i), loader)) {
            shared->live_loaders.fetch_sub(1);
            m_thread_count.store(i);
            Stop();
            return false;
        }
    }
    m_thread_count.store(count);
    return true;
}

void CTileLoaderPool::Stop()
{
    std::shared_ptr<CTilePoolState> stopped;
    {
        // The new state is built before the lock is taken. Only the paused and closing flags carry
        // over; the old queue, done list and counters stay with the old state and its loaders.
        auto fresh = std::make_shared<CTilePoolState>();
        std::lock_guard guard(m_state_lock);
        fresh->paused.store(m_state->paused.load());
        fresh->closing.store(m_closing.load());
        stopped = std::exchange(m_state, std::move(fresh));
    }
    // The session first: a blocking fetch returns; then the loaders find the queue shut down.
    stopped->session.close();
    // The exchange ensures the session is released at most once per Start, even when Stop runs
    // again from Close or the destructor.
    if (std::exchange(m_session_open, false)) stopped->session.release();
    stopped->queue.Shutdown();
    m_thread_count.store(0);
}

void CTileLoaderPool::Close()
{
    m_closing.store(true);
    // The closing flag is set on the current state before Stop copies it into the fresh one, so
    // both states carry it.
    state()->closing.store(true);
    Stop();
}

void CTileLoaderPool::SetDisabled(bool paused)
{
    state()->paused.store(paused);
}

bool CTileLoaderPool::is_disabled() const
{
    return state()->paused.load();
}

void CTileLoaderPool::PostDone(TileKey key)
{
    // Once the pool is closing, done keys are dropped instead of being posted to the state.
    if (m_closing.load()) return;
    state()->PostDone(key);
}

void CTileLoaderPool::TakeDone(std::vector<TileKey>& out)
{
    state()->TakeDone(out);
}

bool CTileLoaderPool::HasNoDone() const
{
    return state()->HasNoDone();
}

bool CTileLoaderPool::IsIdle() const
{
    return state()->IsIdle();
}

std::int32_t CTileLoaderPool::timeout_count() const
{
    return state()->timeout_count.load();
}

std::vector<TileRequest> CTileLoaderPool::QueuedRequests() const
{
    std::vector<TileRequest> requests;
    state()->queue.ForEach([&](TileRequest const& request) { requests.push_back(request); });
    return requests;
}

bool CTileLoaderPool::Push(TileRequest const& request)
{
    return state()->queue.Push(request);
}

void CTileLoaderPool::ClearQueue()
{
    state()->queue.Clear();
}

bool CTileRequestPool::Start(XnThreadGroup& group, std::uint32_t count)
{
    // Once Stop has set m_stopped, this pool is never started again.
    if (m_stopped.load()) return false;
    m_pending.store(0);
    return CTileLoaderPool::Start(group, count, kBaseId);
}

void CTileRequestPool::Stop()
{
    m_stopped.store(true);
    CTileLoaderPool::Stop();
}

bool CTileRequestPool::Request(CPyramidImage* image, std::uint32_t level, std::uint16_t x, std::uint16_t y)
{
    if (m_stopped.load()) return false;
    // The pending count rises once for each call that gets past the stopped check; Reset zeroes it
    // together with the queue.
    m_pending.fetch_add(1);
    return Push({ image, level, x, y });
}

void CTileRequestPool::Reset()
{
    ClearQueue();
    m_pending.store(0);
}

bool CLevelPrefetchPool::Start(XnThreadGroup& group, std::uint32_t count)
{
    // With the level forgotten, the first RequestLevels after a start always queues, even for the
    // level that was current before.
    m_current_level = -1;
    return CTileLoaderPool::Start(group, count, kBaseId);
}

bool CLevelPrefetchPool::RequestLevels(CPyramidImage* image, std::uint32_t view_level)
{
    // Without loaders there is nothing to queue, and this is not treated as an error.
    if (thread_count() == 0 || !image) return true;
    if (static_cast<std::int64_t>(view_level) == m_current_level) return true;
    ClearQueue();
    // The levels keep the parity of the view level. For example, view level 6 gives 2, 4 and 6,
    // view level 4 gives 2 and 4, and view level 1 gives only 1.
    std::uint32_t const first = view_level < 3 ? view_level
        : view_level < 5                       ? view_level - 2
                                               : view_level - 4;
    for (std::uint32_t s = first; s <= view_level; s += 2) {
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        {
            // The tile lock is held only while the level's size is read; the pushes happen outside
            // it.
            std::lock_guard tiles(image->tile_lock());
            CImageLevel const* level = image->GetLevel(s);
            // The queue was cleared above, so the levels already pushed for this view level stay
            // queued and m_current_level names the last of them.
            if (!level) return false;
            columns = level->columns();
            rows = level->rows();
        }
        // Zero columns give c = -1, and the level queues nothing.
        std::int32_t const c = columns - 1;
        std::int32_t const r = rows - 1;
        auto push = [&](std::int32_t x, std::int32_t y) {
            Push({ image, s, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y) });
        };
        if (c >= 0) {
            // With 5 columns (c = 4), every row first gets columns 4 and 3, and only then does
            // every row get columns 2, 1 and 0.
            for (std::int32_t y = 0; y <= r; ++y)
                for (std::int32_t x = c; x >= c / 2 + 1; --x)
                    push(x, y);
            for (std::int32_t y = 0; y <= r; ++y)
                for (std::int32_t x = c / 2; x >= 0; --x)
                    push(x, y);
        }
        // Because every step keeps the parity, the last level visited equals view_level, so a loop
        // that completes leaves the view level current.
        m_current_level = static_cast<std::int32_t>(s);
    }
    return true;
}
