#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

// A thread-safe, reference-counted owner of one object: copies share it, and the last one
// to let go deletes it through its (virtual) destructor. Copying and releasing distinct
// CountedPtr objects that share one object is safe from any thread; one CountedPtr object
// is used by one thread at a time.
template<typename T>
class CountedPtr {
public:
    CountedPtr() = default;
    // Takes ownership of `object` (null makes an empty pointer).
    explicit CountedPtr(T* object)
    {
        if (object) m_block = new Block { { 1 }, object };
    }
    CountedPtr(CountedPtr const& other)
        : m_block(other.m_block)
    {
        if (m_block) m_block->count.fetch_add(1, std::memory_order_relaxed);
    }
    CountedPtr(CountedPtr&& other) noexcept
        : m_block(std::exchange(other.m_block, nullptr))
    { }
    CountedPtr& operator=(CountedPtr other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~CountedPtr() { release(); }

    // Lets go of the object; deletes it when this was the last owner.
    void release()
    {
        auto* block = std::exchange(m_block, nullptr);
        if (block && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete block->object;
            delete block;
        }
    }

    T* get() const { return m_block ? m_block->object : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return m_block != nullptr; }
    std::uint32_t use_count() const { return m_block ? m_block->count.load() : 0; }

private:
    struct Block {
        std::atomic<std::uint32_t> count;
        T* object;
    };
    Block* m_block { nullptr };
};
