#include "viewer/image/tile_buffer_pool.h"

#include "platform/base/system_facts.h"

#include <algorithm>
#include <utility>

CTileBufferPool& CTileBufferPool::Shared()
{
    static CTileBufferPool* const s_pool = new CTileBufferPool;
    // Frees the kept buffers when the process exits (modules are never unloaded before); the
    // pool itself stays, closed, for tile memories that go away later.
    static struct Closer {
        ~Closer() { s_pool->Close(); }
    } s_closer;
    return *s_pool;
}

CTileBufferPool::CTileBufferPool(std::uint64_t capacity)
    : m_capacity(capacity)
{ }

CTileBufferPool::~CTileBufferPool() = default;

std::uint64_t CTileBufferPool::capacity() const
{
    if (m_capacity) return m_capacity;
    return std::min(kMaxBytes, platform::base::physical_memory_bytes() / 16);
}

TileBuffer CTileBufferPool::Take(std::uint32_t bytes)
{
    std::lock_guard guard(m_lock);
    if (bytes == 0 || bytes != m_bytes || m_buffers.empty()) return nullptr;
    auto buffer = std::move(m_buffers.back());
    m_buffers.pop_back();
    m_held -= bytes;
    return buffer;
}

void CTileBufferPool::Put(TileBuffer buffer, std::uint32_t bytes)
{
    if (!buffer || bytes == 0) return;
    std::uint64_t const limit = capacity();
    std::vector<TileBuffer> dropped;
    std::lock_guard guard(m_lock);
    if (m_closed || (bytes != m_bytes ? bytes : m_held + bytes) > limit) return;
    if (bytes != m_bytes) {
        dropped.swap(m_buffers);
        m_held = 0;
        m_bytes = bytes;
    }
    try {
        m_buffers.push_back(std::move(buffer));
    } catch (...) {
        return; // without room in the list the buffer is freed
    }
    m_held += bytes;
    // The lock is left before `dropped` and a refused buffer are freed.
}

void CTileBufferPool::Release()
{
    std::vector<TileBuffer> dropped;
    std::lock_guard guard(m_lock);
    dropped.swap(m_buffers);
    m_held = 0;
}

void CTileBufferPool::Close()
{
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    Release();
}

std::uint64_t CTileBufferPool::held_bytes() const
{
    std::lock_guard guard(m_lock);
    return m_held;
}

std::size_t CTileBufferPool::held_count() const
{
    std::lock_guard guard(m_lock);
    return m_buffers.size();
}
