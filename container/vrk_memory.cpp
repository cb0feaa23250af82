/*
 * Picks the allocator by size, so deallocate must be given the same byte count as allocate to free
 * the block the matching way.
 */
#include "container/vrk_memory.h"

#include <cstdlib>
#include <sys/mman.h>

namespace vrk_memory {

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;
constexpr std::align_val_t kLineAlignment { 64 };

} // namespace

void* allocate(std::size_t bytes)
{
    if (bytes < kLargePage) return ::operator new(bytes, kLineAlignment);
    // aligned_alloc needs a size that is a whole multiple of the alignment, so 3 MiB rounds up to
    // 4 MiB; a size near the top of size_t wraps to a smaller value.
    std::size_t const rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    if (rounded < bytes) throw std::bad_alloc();
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (!block) throw std::bad_alloc();
    ::madvise(block, rounded, MADV_HUGEPAGE); // a hint; without it the pages are small
    return block;
}

void deallocate(void* block, std::size_t bytes)
{
    if (bytes < kLargePage)
        ::operator delete(block, kLineAlignment);
    else
        std::free(block);
}

} // namespace vrk_memory
