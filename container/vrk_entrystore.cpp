/*
 * Keeps table entries in heap blocks so each entry keeps its address. `add` places an entry in the
 * last block, opening a new block when that one is full. `truncate` destroys entries from the end
 * and frees the blocks it empties. `reserve` sizes the first block only while no block exists.
 */
#include "container/vrk_entrystore.h"

#include "container/vrk_memory.h"

#include <algorithm>
#include <new>
#include <utility>

namespace {

// Blocks double from 64 entries to 32768 (2 MiB of 64-byte entries, one huge page).
constexpr std::size_t kFirstBlock = 64;
constexpr std::size_t kLargestBlock = 32768;

} // namespace

VRK_ENTRYSTORE::~VRK_ENTRYSTORE()
{
    clear();
}

void VRK_ENTRYSTORE::add_block(std::size_t capacity)
{
    // Growing the vector first means the `push_back` below cannot throw once memory is allocated,
    // so the block cannot leak.
    m_blocks.reserve(m_blocks.size() + 1);
    if (capacity > std::size_t(-1) / sizeof(VRK_FATENTRY)) throw std::bad_alloc();
    auto* entries = static_cast<VRK_FATENTRY*>(vrk_memory::allocate(capacity * sizeof(VRK_FATENTRY)));
    m_blocks.push_back({ entries, capacity, 0 });
}

void VRK_ENTRYSTORE::reserve(std::size_t count)
{
    if (m_blocks.empty() && count > 0) add_block(std::max(count, kFirstBlock));
}

VRK_FATENTRY* VRK_ENTRYSTORE::add(VRK_FATENTRY entry)
{
    // A new block holds as many entries as exist so far, clamped: after 64 entries it holds 64,
    // after 128 it holds 128, so the total doubles.
    if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().capacity)
        add_block(std::clamp(m_count, kFirstBlock, kLargestBlock));
    Block& block = m_blocks.back();
    // Placement construction into raw memory; `truncate` runs the destructors explicitly.
    VRK_FATENTRY* const added = new (block.entries + block.used) VRK_FATENTRY(std::move(entry));
    ++block.used;
    ++m_count;
    return added;
}

void VRK_ENTRYSTORE::truncate(std::size_t count)
{
    // Blocks left empty are freed, a reserved one that was never used included.
    while (!m_blocks.empty()) {
        Block& block = m_blocks.back();
        while (block.used > 0 && m_count > count) {
            block.entries[--block.used].~VRK_FATENTRY();
            --m_count;
        }
        if (block.used > 0) break;
        vrk_memory::deallocate(block.entries, block.capacity * sizeof(VRK_FATENTRY));
        m_blocks.pop_back();
    }
}
