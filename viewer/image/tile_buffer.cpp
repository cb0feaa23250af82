/*
 * Hands out tile pixel buffers in one of two ways. Buffers of kMapBytes and more are private
 * anonymous mappings while the process-wide count allows; all others come from the heap. Each
 * buffer is freed the way it came, with munmap over its rounded length or with delete[].
 */
#include "viewer/image/tile_buffer.h"

#include <atomic>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Buffers that are mappings of their own, process-wide.
std::atomic<int> s_mappings { 0 };

std::size_t page_bytes()
{
    static std::size_t const s_page = [] {
        long const page = sysconf(_SC_PAGESIZE);
        // Falls back to 4096 when sysconf reports no page size.
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t { 4096 };
    }();
    return s_page;
}

std::size_t mapped_bytes(std::uint32_t bytes)
{
    std::size_t const page = page_bytes();
    // Rounds up to whole pages: 65537 bytes with 4096-byte pages map 69632.
    return (std::size_t { bytes } + page - 1) / page * page;
}

// Counts one more mapping unless kMaxMappings are live.
bool reserve_mapping()
{
    // Counts first and undoes the count when over the limit, so two racing threads cannot both
    // take the last place.
    if (s_mappings.fetch_add(1, std::memory_order_relaxed) < TileBuffer::kMaxMappings) return true;
    s_mappings.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

} // namespace

TileBuffer TileBuffer::Allocate(std::uint32_t bytes)
{
    TileBuffer buffer;
    if (bytes == 0) return buffer;
    if (bytes >= kMapBytes && reserve_mapping()) {
        void* const data
            = mmap(nullptr, mapped_bytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data != MAP_FAILED) {
            buffer.m_data = static_cast<std::uint8_t*>(data);
            buffer.m_mapped = true;
        } else {
            // Gives the place back; the heap is tried next.
            s_mappings.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (!buffer.m_data) buffer.m_data = new (std::nothrow) std::uint8_t[bytes];
    // The size stays 0 when neither source gave memory.
    if (buffer.m_data) buffer.m_bytes = bytes;
    return buffer;
}

void TileBuffer::reset()
{
    if (!m_data) return;
    if (m_mapped) {
        // The length is recomputed from the asked-for size, which gives the same rounded length
        // that was mapped.
        munmap(m_data, mapped_bytes(m_bytes));
        s_mappings.fetch_sub(1, std::memory_order_relaxed);
    } else {
        delete[] m_data;
    }
    m_data = nullptr;
    m_bytes = 0;
    m_mapped = false;
}
