#pragma once

#include <atomic>
#include <cstdint>

// The shared buffer behind CnString and CnWString: reference count, length and capacity (in
// characters of the string's width, without the terminating zero), then the characters and
// one terminating zero, all in one heap block of capacity x width + 16 bytes.
//
// One static empty buffer exists per width, with count -1, length 0 and capacity 0: it is
// never counted, freed or written, so an empty string allocates nothing and its text is
// never null. Counts change atomically: handles sharing a buffer may live on different
// threads.
struct CnStringRep {
    std::atomic<std::int32_t> refs;
    std::uint32_t length;
    std::uint32_t capacity;

    template<typename Char>
    Char* chars()
    {
        return reinterpret_cast<Char*>(this + 1);
    }

    bool is_static_empty() const { return refs.load(std::memory_order_relaxed) < 0; }

    // A new buffer with count 1, length 0 and room for `capacity` characters, or the empty
    // buffer when `capacity` is 0. Allocation failure throws std::bad_alloc.
    template<typename Char>
    static CnStringRep* allocate(std::uint32_t capacity);

    // The static empty buffer of the width.
    template<typename Char>
    static CnStringRep* empty();

    void add_ref()
    {
        if (!is_static_empty()) refs.fetch_add(1, std::memory_order_relaxed);
    }
    // Drops one reference; frees the block when it was the last.
    void release();
};

template<>
CnStringRep* CnStringRep::empty<char>();
template<>
CnStringRep* CnStringRep::empty<char16_t>();

static_assert(sizeof(CnStringRep) == 12);
