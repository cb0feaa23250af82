#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace platform::gdi {

// Allocation flags of movable memory blocks.
constexpr unsigned GMEM_FIXED = 0x0000;
constexpr unsigned GMEM_MOVEABLE = 0x0002;
constexpr unsigned GMEM_ZEROINIT = 0x0040;
constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A movable memory block (the global memory handle packed DIBs travel in): bytes reached by
// locking the block, with a lock count. Owned by one holder (the handle); one thread at a time.
class MemoryBlock {
public:
    // nullptr when the memory cannot be had. The bytes are zeroed (also without GMEM_ZEROINIT).
    static std::unique_ptr<MemoryBlock> allocate(unsigned flags, size_t size);

    // The bytes; counts one lock.
    std::span<std::byte> lock();
    // Drops one lock; answers whether locks remain.
    bool unlock();
    unsigned lock_count() const { return m_locks; }
    size_t size() const { return m_bytes.size(); }
    unsigned flags() const { return m_flags; }
    // The bytes without counting a lock (for reading a block one holds).
    std::span<std::byte const> view() const { return m_bytes; }

private:
    MemoryBlock(unsigned flags, std::vector<std::byte> bytes);

    unsigned m_flags;
    unsigned m_locks { 0 };
    std::vector<std::byte> m_bytes;
};

using MemoryHandle = std::unique_ptr<MemoryBlock>;

} // namespace platform::gdi
