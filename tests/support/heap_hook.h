#pragma once

// Replaces the program's operator new and delete with ones over malloc and free that a test can
// watch and fail, each on its own thread only: include this header in exactly one source file
// of a test program. The aligned forms are left to the runtime. None of them is inlined: a
// compiler that sees free() reach a block from operator new would call the pair mismatched.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_hook {

struct ThreadState {
    // Counting: allocations of at least `threshold` bytes add to `large`.
    bool counting { false };
    std::size_t threshold { 0 };
    std::size_t large { 0 };
    // Failing: allocations of exactly `fail_size` bytes throw std::bad_alloc once `let_through`
    // of them have been made; `failed` counts the throws.
    std::size_t fail_size { 0 };
    int let_through { 0 };
    int failed { 0 };
};

inline thread_local ThreadState state;

// While alive, counts this thread's allocations of at least `threshold` bytes.
class Count {
public:
    explicit Count(std::size_t threshold)
    {
        state.counting = true;
        state.threshold = threshold;
        state.large = 0;
    }
    ~Count() { state.counting = false; }
    Count(Count const&) = delete;
    Count& operator=(Count const&) = delete;
    std::size_t large() const { return state.large; }
};

// While alive, makes this thread's allocations of exactly `size` bytes fail after the first
// `let_through` of them.
class Fail {
public:
    Fail(std::size_t size, int let_through)
    {
        state.fail_size = size;
        state.let_through = let_through;
        state.failed = 0;
    }
    ~Fail() { state.fail_size = 0; }
    Fail(Fail const&) = delete;
    Fail& operator=(Fail const&) = delete;
    int failed() const { return state.failed; }
};

} // namespace heap_hook

[[gnu::noinline]] void* operator new(std::size_t size)
{
    heap_hook::ThreadState& s = heap_hook::state;
    if (s.counting && size >= s.threshold) ++s.large;
    if (s.fail_size != 0 && size == s.fail_size) {
        if (s.let_through > 0) {
            --s.let_through;
        } else {
            ++s.failed;
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size)
{
    return operator new(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    try {
        return operator new(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept
{
    return operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::nothrow_t const&) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::nothrow_t const&) noexcept
{
    std::free(p);
}
