/*
 * Owns a heap byte block and its 32-bit size. Construction, allocate() and assign() all size the
 * block through resize(). resize() builds a new zeroed block and copies what fits, so a failed
 * allocation leaves the old block in place. Copy assignment builds a full copy first and then
 * moves it in.
 */
#include "foundation/streams/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

ByteBuffer::ByteBuffer(uint32_t size, uint8_t const* bytes)
{
    assign(size, bytes);
}

ByteBuffer::ByteBuffer(ByteBuffer const& other)
    : m_size(other.m_size)
{
    if (m_size) {
        m_data.reset(new uint8_t[m_size]);
        std::memcpy(m_data.get(), other.m_data.get(), m_size);
    }
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer const& other)
{
    if (this != &other) {
        // The copy is made before this buffer is touched, so a throwing allocation leaves it
        // unchanged.
        ByteBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0))
{ }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() = default;

bool ByteBuffer::resize(uint32_t size)
{
    if (size == 0) {
        free();
        return true;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]());
    if (!block) return false;
    // Copies the smaller of the two sizes. Shrinking 10 bytes to 4 keeps the first 4; growing 4 to
    // 10 keeps 4 and leaves 6 zeroed by the value-initialising new.
    if (m_size) std::memcpy(block.get(), m_data.get(), std::min(size, m_size));
    m_data = std::move(block);
    m_size = size;
    return true;
}

bool ByteBuffer::allocate(uint32_t size)
{
    free();
    return resize(size);
}

void ByteBuffer::free()
{
    m_data.reset();
    m_size = 0;
}

bool ByteBuffer::assign(uint32_t size, uint8_t const* bytes)
{
    free();
    if (size == 0) return true;
    if (!resize(size)) return false;
    if (bytes) std::memcpy(m_data.get(), bytes, size);
    return true;
}

bool operator==(ByteBuffer const& a, ByteBuffer const& b)
{
    return a.m_size == b.m_size
        && (a.m_size == 0 || std::memcmp(a.m_data.get(), b.m_data.get(), a.m_size) == 0);
}
