/*
 * Keeps one buffer of fixed capacity with a fill level in m_size. allocate() and free() decide
 * whether a buffer exists, while close() and reset() only change m_closed and the fill level.
 * check() here clears the stored error on each call, unlike the unchecked subclass.
 */
#include "foundation/streams/fixed_memory_output_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

FixedMemoryOutputStream::FixedMemoryOutputStream(uint32_t capacity)
{
    allocate(capacity);
}

FixedMemoryOutputStream::~FixedMemoryOutputStream()
{
    free();
}

bool FixedMemoryOutputStream::allocate(uint32_t capacity)
{
    free();
    if (!check()) return false;
    // One byte at least, so that an allocated stream always has a buffer.
    m_buffer.reset(new (std::nothrow) uint8_t[std::max<uint32_t>(capacity, 1)]);
    if (!m_buffer) {
        m_error = StreamError::OutOfMemory;
        return false;
    }
    m_capacity = capacity;
    m_size = 0;
    m_closed = false;
    m_allocated = true;
    return true;
}

void FixedMemoryOutputStream::free()
{
    m_buffer.reset();
    m_capacity = 0;
    m_size = 0;
    m_allocated = false;
}

bool FixedMemoryOutputStream::write(uint32_t size, uint8_t const* data, uint32_t* written)
{
    if (!data || !written) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *written = 0;
    if (!m_allocated || m_closed) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (m_size == m_capacity) {
        m_error = StreamError::FixedBufferFull;
        return false;
    }
    if (!check()) return false;
    // Example: capacity 8 holding 5 bytes; a 10-byte write copies 3 and fills the buffer, and the
    // next write fails before copying.
    uint32_t const count = std::min(size, m_capacity - m_size);
    if (count) std::memcpy(m_buffer.get() + m_size, data, count);
    m_size += count;
    *written = count;
    m_error = StreamError::None;
    return true;
}

void FixedMemoryOutputStream::close()
{
    m_closed = true;
    m_error = StreamError::None;
}

bool FixedMemoryOutputStream::is_open() const
{
    return m_buffer != nullptr && m_size <= m_capacity;
}

void FixedMemoryOutputStream::reset()
{
    m_size = 0;
    m_closed = false;
    m_error = StreamError::None;
}

bool FixedMemoryOutputStream::check()
{
    m_error = StreamError::None;
    return true;
}
