/*
 * Holds client mesh requests as a FIFO deque plus a hash set of the same keys: push refuses a key
 * the set already has, take pops the front and erases it from the set, and drop_outside filters
 * both alike so they stay in step.
 */
#include "loader/jobs/mesh_request_queue.h"

#include <algorithm>

std::size_t MeshRequestQueue::Hash::operator()(Key const& key) const
{
    // Column 2, row 5 packs to 0x0000000200000005; the level is mixed in after the multiply.
    std::uint64_t const position = (std::uint64_t(key.column) << 32) | key.row;
    return std::hash<std::uint64_t>()(position * 0x9E3779B97F4A7C15ull ^ key.level);
}

bool MeshRequestQueue::push(Key key)
{
    if (!m_queued.insert(key).second) return false;
    m_order.push_back(key);
    return true;
}

bool MeshRequestQueue::take(Key& key)
{
    if (m_order.empty()) return false;
    key = m_order.front();
    m_order.pop_front();
    m_queued.erase(key);
    return true;
}

void MeshRequestQueue::clear()
{
    m_order.clear();
    m_queued.clear();
}

bool MeshRequestQueue::is_inside(Key key, std::span<krbkalod::LevelInfo const> grid)
{
    if (key.level >= grid.size()) return false;
    krbkalod::LevelInfo const& level = grid[key.level];
    return key.column < level.columns && key.row < level.rows;
}

void MeshRequestQueue::drop_outside(std::span<krbkalod::LevelInfo const> grid)
{
    auto const outside = [&](Key const& key) { return !is_inside(key, grid); };
    std::erase_if(m_order, outside);
    std::erase_if(m_queued, outside);
}
