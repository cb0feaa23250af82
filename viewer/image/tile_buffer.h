#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// The pixel buffer of a tile slot, owned alone and moved between slots, tile memories' spares,
// tile loaders and the buffer pool.
//
// A buffer of kMapBytes or more is a mapping of its own: freeing it gives its pages back to the
// system at once, whatever the allocator would keep of what it frees. The pool keeps its buffers
// for reuse, so pages are faulted in once per buffer, not once per tile; they go back only when
// a buffer is let go for good. Smaller buffers come from the heap, and so do larger ones while
// kMaxMappings are live (each mapping may cost the process one of its limited memory areas).
class TileBuffer {
public:
    // A 128 x 128 tile at 32 bits.
    static constexpr std::uint32_t kMapBytes = 64u << 10;
    static constexpr int kMaxMappings = 16384;

    TileBuffer() = default;
    TileBuffer(std::nullptr_t) { }
    // `bytes` bytes, not cleared; empty when `bytes` is 0 or the memory cannot be had.
    static TileBuffer Allocate(std::uint32_t bytes);
    ~TileBuffer() { reset(); }
    TileBuffer(TileBuffer&& other) noexcept { swap(other); }
    TileBuffer& operator=(TileBuffer&& other) noexcept
    {
        TileBuffer taken(static_cast<TileBuffer&&>(other));
        swap(taken);
        return *this;
    }
    TileBuffer(TileBuffer const&) = delete;
    TileBuffer& operator=(TileBuffer const&) = delete;

    std::uint8_t* get() const { return m_data; }
    std::uint8_t& operator[](std::size_t at) const { return m_data[at]; }
    explicit operator bool() const { return m_data != nullptr; }
    friend bool operator==(TileBuffer const& buffer, std::nullptr_t) { return buffer.m_data == nullptr; }
    // The bytes asked for; 0 when empty.
    std::uint32_t size() const { return m_bytes; }

    // Frees the buffer; empty afterwards.
    void reset();
    void swap(TileBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_bytes, other.m_bytes);
        std::swap(m_mapped, other.m_mapped);
    }

private:
    std::uint8_t* m_data { nullptr };
    std::uint32_t m_bytes { 0 };
    bool m_mapped { false };
};
