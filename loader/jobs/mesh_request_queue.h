#pragma once

#include "loader/krbkalod.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_set>

// The meshes a client asks a copy to fetch before its sweep reaches them, in the order asked,
// each once. An index beside the queue finds an equal request in constant time, so that
// pushing n requests costs time in proportion to n. Not locked: its owner guards it.
class MeshRequestQueue {
public:
    struct Key {
        std::uint32_t level;
        std::uint32_t column;
        std::uint32_t row;
        auto operator<=>(Key const&) const = default;
    };

    // Appends `key` unless an equal request is queued; true when it was appended.
    bool push(Key key);
    // Takes the first request out; false when there is none.
    bool take(Key& key);
    void clear();
    // Drops every request that lies outside `grid` (one entry per level: its columns and
    // rows), keeping the order of the rest.
    void drop_outside(std::span<krbkalod::LevelInfo const> grid);
    std::size_t size() const { return m_order.size(); }

    static bool is_inside(Key key, std::span<krbkalod::LevelInfo const> grid);

private:
    struct Hash {
        std::size_t operator()(Key const& key) const;
    };

    std::deque<Key> m_order;
    std::unordered_set<Key, Hash> m_queued;
};
