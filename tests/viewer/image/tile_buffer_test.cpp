#include "viewer/image/tile_buffer.h"

#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Whether the pages of `bytes` bytes at `data` are still mapped in the process. A buffer that
// is a mapping of its own is unmapped as it is freed; a heap block stays mapped (in the heap,
// or in a sanitizer's quarantine).
bool is_mapped(void const* data, std::uint32_t bytes)
{
    auto const page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto const start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    std::uintptr_t const end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    std::vector<unsigned char> resident((end - start + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(start), end - start, resident.data()) == 0) return true;
    return errno != ENOMEM;
}

// Frees a new buffer of `bytes` bytes: true when its pages went back to the system at once.
bool freed_at_once(std::uint32_t bytes)
{
    auto buffer = TileBuffer::Allocate(bytes);
    if (!buffer || buffer.size() != bytes) return false;
    buffer[0] = 1;
    buffer[bytes - 1] = 1;
    void const* const data = buffer.get();
    buffer.reset();
    return !buffer && !is_mapped(data, bytes);
}

} // namespace

TEST(TileBufferTest, LargeBuffersGiveTheirPagesBackAsTheyAreFreed)
{
    EXPECT_TRUE(freed_at_once(TileBuffer::kMapBytes));
    EXPECT_TRUE(freed_at_once(TileBuffer::kMapBytes * 16 + 100));
}

// Every mapping freed is counted off: after more large buffers than the limit of live mappings
// have come and gone, one at a time or moved between owners, a large buffer is still a mapping
// of its own, not a heap block.
TEST(TileBufferTest, FreedMappingsLeaveTheLimitFree)
{
    for (int i = 0; i < TileBuffer::kMaxMappings + 16; ++i) {
        auto buffer = TileBuffer::Allocate(TileBuffer::kMapBytes);
        ASSERT_TRUE(buffer);
        TileBuffer moved(std::move(buffer));
        TileBuffer assigned;
        assigned = std::move(moved);
    }
    EXPECT_TRUE(freed_at_once(TileBuffer::kMapBytes));
}
