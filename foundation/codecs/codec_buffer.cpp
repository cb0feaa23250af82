/*
 * Grows the scratch block only when a larger size is asked for, allocating without throwing.
 */
#include "foundation/codecs/codec_buffer.h"

#include <new>

bool CodecBuffer::reserve(std::size_t size)
{
    if (size <= m_size && m_data) return true;
    m_data.reset();
    m_size = 0;
    m_data.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!m_data) return false;
    m_size = size;
    return true;
}
