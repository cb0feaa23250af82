/*
 * Keeps a zero-filled byte vector with a lock counter: lock() hands out the bytes and counts one,
 * unlock() removes one.
 */
#include "platform/gdi/memory_block.h"

#include <new>

namespace platform::gdi {

MemoryBlock::MemoryBlock(unsigned flags, std::vector<std::byte> bytes)
    : m_flags(flags)
    , m_bytes(std::move(bytes))
{ }

std::unique_ptr<MemoryBlock> MemoryBlock::allocate(unsigned flags, size_t size)
{
    try {
        // A size the vector cannot hold throws length_error instead of bad_alloc; both give
        // nullptr.
        return std::unique_ptr<MemoryBlock>(
            new MemoryBlock(flags, std::vector<std::byte>(size, std::byte { 0 })));
    } catch (std::bad_alloc const&) {
        return nullptr;
    } catch (std::length_error const&) {
        return nullptr;
    }
}

std::span<std::byte> MemoryBlock::lock()
{
    ++m_locks;
    return m_bytes;
}

bool MemoryBlock::unlock()
{
    if (m_locks > 0) --m_locks;
    return m_locks > 0;
}

} // namespace platform::gdi
