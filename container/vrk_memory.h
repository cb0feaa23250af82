#pragma once

#include <cstddef>
#include <new>

// Memory for the container's large in-memory arrays (the name index, the table's entries).
// Blocks of 2 MiB or more ask for huge pages: the deep steps of a search in a large table
// would otherwise each miss the address translation cache as well. Smaller blocks start on
// a cache line.
namespace vrk_memory {

// `bytes` bytes; throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Frees what allocate(bytes) gave.
void deallocate(void* block, std::size_t bytes);

template<typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template<typename U>
    LargePageAllocator(LargePageAllocator<U> const&)
    { }
    T* allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(vrk_memory::allocate(count * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t count) { vrk_memory::deallocate(pointer, count * sizeof(T)); }
    friend bool operator==(LargePageAllocator const&, LargePageAllocator const&) { return true; }
};

} // namespace vrk_memory
