/*
 * Implements KxFile over one memory block: m_size is the data length, m_edge the allocated
 * capacity, and m_position may lie past m_size after a Seek. Write grows the block through Grow,
 * copying a caller's block into an owned one the first time it must grow. Read, GetC and Eof stop
 * at m_size.
 */
#include "raster/kx_mem_file.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Capacities grow in multiples of this step above the current edge.
constexpr size_t kGrowStep = 4096;

}

// A caller's block starts with size and capacity equal to `size` and stays the caller's. With
// null, ownership is set but no block exists; the first Write allocates one through realloc of
// null.
KxMemFile::KxMemFile(uint8_t* buffer, size_t size)
    : m_buffer(buffer)
    , m_size(buffer ? size : 0)
    , m_owns(buffer == nullptr)
    , m_edge(buffer ? size : 0)
{ }

KxMemFile::~KxMemFile()
{
    Close();
}

bool KxMemFile::Open()
{
    if (m_buffer) return false;
    // A 1-byte block makes the file count as open for Tell, Size and Eof; the edge stays 0, so the
    // first write reallocates.
    m_buffer = static_cast<uint8_t*>(std::malloc(1));
    if (!m_buffer) return false;
    m_owns = true;
    m_size = 0;
    m_edge = 0;
    m_position = 0;
    return true;
}

uint8_t* KxMemFile::GetBuffer(Detach detach)
{
    if (detach == Detach::Yes) m_owns = false;
    return m_buffer;
}

bool KxMemFile::Close()
{
    // A caller's block is neither freed nor forgotten.
    if (m_buffer && m_owns) {
        std::free(m_buffer);
        m_buffer = nullptr;
        m_size = 0;
        m_edge = 0;
        m_position = 0;
    }
    return true;
}

size_t KxMemFile::Read(void* buffer, size_t size, size_t count)
{
    if (!buffer || !m_buffer || size == 0 || m_position >= m_size) return 0;
    size_t const left = m_size - m_position;
    size_t wanted = left;
    // Whole items are returned, but every remaining byte is copied when fewer than `count` items
    // remain. Example: size 4, count 3, 10 bytes left: 3 > 2, so 10 bytes are copied, the position
    // advances 10 and 2 is returned.
    if (count <= left / size) wanted = size * count;
    std::memcpy(buffer, m_buffer + m_position, wanted);
    m_position += wanted;
    return wanted / size;
}

bool KxMemFile::Grow(size_t needed)
{
    // A caller's block is written in place while the data fits within it.
    if (needed <= m_edge && m_buffer) return true;
    size_t capacity = m_edge;
    if (needed > m_edge) {
        // Rounds the growth up to whole steps: edge 4096 and needed 5000 give steps 0 and capacity
        // 8192; edge 0 and needed 1 give 4096.
        size_t const steps = (needed - m_edge - 1) / kGrowStep;
        // Fails rather than let the new capacity overflow size_t.
        if (steps > (std::numeric_limits<size_t>::max() - m_edge - kGrowStep) / kGrowStep) return false;
        capacity = m_edge + steps * kGrowStep + kGrowStep;
    }
    uint8_t* block = nullptr;
    if (m_owns) {
        block = static_cast<uint8_t*>(std::realloc(m_buffer, capacity));
        if (!block) return false;
    } else {
        // Never reallocate a block the caller owns: copy it into one of our own.
        block = static_cast<uint8_t*>(std::malloc(capacity));
        if (!block) return false;
        // Only the data bytes are copied.
        if (m_buffer && m_size) std::memcpy(block, m_buffer, m_size);
    }
    m_buffer = block;
    m_owns = true;
    m_edge = capacity;
    return true;
}

size_t KxMemFile::Write(void const* buffer, size_t size, size_t count)
{
    if (!buffer || size == 0 || count == 0) return 0;
    // Both the byte count and the end position are checked for overflow before any growth.
    if (count > std::numeric_limits<size_t>::max() / size) return 0;
    size_t const bytes = size * count;
    if (bytes > std::numeric_limits<size_t>::max() - m_position) return 0;
    size_t const end = m_position + bytes;
    if (!Grow(end)) return 0;
    // A gap left by seeking past the data is zero-filled before the new bytes.
    if (m_position > m_size) std::memset(m_buffer + m_size, 0, m_position - m_size);
    std::memcpy(m_buffer + m_position, buffer, bytes);
    m_position = end;
    if (m_position > m_size) m_size = m_position;
    return count;
}

bool KxMemFile::Seek(long offset, int origin)
{
    long long base = 0;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<long long>(m_position);
        break;
    case 2:
        base = static_cast<long long>(m_size);
        break;
    default:
        return false;
    }
    long long const position = base + offset;
    // Positions are capped at the long range, so Tell and Size can always return them.
    if (position < 0 || position > std::numeric_limits<long>::max()) return false;
    m_position = static_cast<size_t>(position);
    return true;
}

// Without a buffer nothing is open: -1, as for every file of the interface.
long KxMemFile::Tell()
{
    if (!m_buffer) return -1;
    return static_cast<long>(m_position);
}

long KxMemFile::Size()
{
    if (!m_buffer) return -1;
    return static_cast<long>(m_size);
}

bool KxMemFile::Flush()
{
    return m_buffer != nullptr;
}

bool KxMemFile::Eof()
{
    return !m_buffer || m_position >= m_size;
}

long KxMemFile::Error()
{
    if (!m_buffer) return -1;
    // A position past the data, left by Seek, counts as an error until a write fills the gap.
    return m_position > m_size ? 1 : 0;
}

bool KxMemFile::PutC(unsigned char byte)
{
    return Write(&byte, 1, 1) == 1;
}

long KxMemFile::GetC()
{
    if (!m_buffer || m_position >= m_size) return -1;
    return m_buffer[m_position++];
}
