#include "foundation/streams/memory_output_stream.h"

#include <cstring>
#include <new>

MemoryOutputStream::MemoryOutputStream(int64_t growth_step)
    : m_growth_step(growth_step < 0 ? kDefaultGrowthStep : static_cast<uint32_t>(growth_step))
{ }

MemoryOutputStream::~MemoryOutputStream() = default;

bool MemoryOutputStream::write(uint32_t size, uint8_t const* data, uint32_t* written)
{
    if (!data || !written) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *written = 0;
    if (!check()) return false;
    if (size > m_capacity - m_size && !grow_for(size)) {
        m_error = StreamError::OutOfMemory;
        return false;
    }
    if (size) std::memcpy(m_buffer.get() + m_size, data, size);
    m_size += size;
    *written = size;
    m_error = StreamError::None;
    return true;
}

// Doubles the capacity (or starts at the growth step), or takes twice what is needed when
// doubling is not enough. Computed in 64 bits: the capacity is capped at the 32-bit limit and
// a need beyond it is refused.
bool MemoryOutputStream::grow_for(uint32_t count)
{
    uint64_t const needed = uint64_t(m_size) + count;
    constexpr uint64_t kLimit = UINT32_MAX;
    if (needed > kLimit) return false;
    uint64_t capacity = uint64_t(m_capacity) * 2;
    if (capacity == 0) capacity = m_growth_step;
    if (capacity < needed) capacity = needed * 2;
    if (capacity > kLimit) capacity = kLimit;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
    if (!block) return false;
    if (m_size) std::memcpy(block.get(), m_buffer.get(), m_size);
    m_buffer = std::move(block);
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}

void MemoryOutputStream::close()
{
    m_closed = true;
    m_error = StreamError::None;
}

bool MemoryOutputStream::is_open() const
{
    return m_size <= m_capacity;
}

void MemoryOutputStream::reset()
{
    m_size = 0;
    m_closed = false;
    m_error = StreamError::None;
}

bool MemoryOutputStream::check()
{
    if (m_closed) {
        m_error = StreamError::NotOpen;
        return false;
    }
    return true;
}
