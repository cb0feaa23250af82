/*
 * Reads a caller-owned byte range by moving one position pointer from begin toward end. Whether
 * the stream is open is read from the pointers alone, so close() nulling them is what makes
 * is_open() false and remaining() zero.
 */
#include "foundation/streams/memory_input_stream.h"

#include <algorithm>
#include <cstring>

MemoryInputStream::MemoryInputStream(uint8_t const* begin, uint8_t const* end)
{
    // An invalid range leaves all three pointers null, so the stream starts closed with no error
    // set.
    if (begin && end && begin <= end) {
        m_begin = begin;
        m_end = end;
        m_position = begin;
    }
}

MemoryInputStream::~MemoryInputStream() = default;

bool MemoryInputStream::open(uint8_t const* begin, uint8_t const* end)
{
    if (is_open()) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    if (!check()) return false;
    if (!begin || !end || end < begin) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    m_begin = begin;
    m_end = end;
    m_position = begin;
    m_error = StreamError::None;
    return true;
}

bool MemoryInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    if (!buffer || !got) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *got = 0;
    if (!is_open()) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!check()) return false;
    // At the end of the range count is 0 and the read still succeeds, which signals end of stream.
    // remaining() caps at UINT32_MAX, so a longer range takes several reads.
    uint32_t const count = std::min(size, remaining());
    if (count) std::memcpy(buffer, m_position, count);
    m_position += count;
    *got = count;
    m_error = StreamError::None;
    return true;
}

void MemoryInputStream::close()
{
    m_begin = m_end = m_position = nullptr;
    m_error = StreamError::None;
}

bool MemoryInputStream::is_open() const
{
    return m_begin && m_begin <= m_position && m_position <= m_end;
}

uint32_t MemoryInputStream::remaining() const
{
    if (!is_open()) return 0;
    uint64_t const left = static_cast<uint64_t>(m_end - m_position);
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}
