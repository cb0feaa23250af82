#pragma once

#include "container/vrk_fatentry.h"

#include <cstddef>
#include <vector>

// The entries of a container's table, held in blocks of consecutive entries (each entry on
// a cache line of its own when it is 64 bytes, as on 64-bit builds): an entry keeps its
// address until it is removed. Entries are added at the end and removed from the end, which
// is all an open, a commit and its rollback need; the table's order lies elsewhere (pointers).
class VRK_ENTRYSTORE {
public:
    VRK_ENTRYSTORE() = default;
    VRK_ENTRYSTORE(VRK_ENTRYSTORE const&) = delete;
    VRK_ENTRYSTORE& operator=(VRK_ENTRYSTORE const&) = delete;
    ~VRK_ENTRYSTORE();

    // Adds `entry` and returns where it lies. Throws std::bad_alloc (nothing added).
    VRK_FATENTRY* add(VRK_FATENTRY entry);
    // Makes the first block hold `count` entries, when nothing was added yet (an open adds
    // a whole table). Throws std::bad_alloc.
    void reserve(std::size_t count);
    // The entries of the first block, consecutive in the order they were added; null when
    // there are none.
    VRK_FATENTRY* first_block() const { return m_blocks.empty() ? nullptr : m_blocks.front().entries; }
    std::size_t first_block_size() const { return m_blocks.empty() ? 0 : m_blocks.front().used; }
    // The number of entries added and not removed.
    std::size_t size() const { return m_count; }
    // Removes the entries added after the first `count`.
    void truncate(std::size_t count);
    // Removes every entry and frees the blocks.
    void clear() { truncate(0); }

private:
    void add_block(std::size_t capacity);

    struct Block {
        VRK_FATENTRY* entries;
        std::size_t capacity;
        std::size_t used;
    };
    std::vector<Block> m_blocks;
    std::size_t m_count { 0 };
};
