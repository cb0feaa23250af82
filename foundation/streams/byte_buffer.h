#pragma once

#include <cstdint>
#include <memory>
#include <span>

// An owned heap block of bytes with a 32-bit size. Copies duplicate the bytes. Typed values
// hold their byte payloads in one; container streams read inner files into one.
class ByteBuffer {
public:
    ByteBuffer() = default;
    // Allocates `size` bytes and copies `bytes` into them when given. On allocation failure
    // the buffer stays empty.
    ByteBuffer(uint32_t size, uint8_t const* bytes);
    // Throws std::bad_alloc when the copy cannot be allocated.
    ByteBuffer(ByteBuffer const&);
    ByteBuffer& operator=(ByteBuffer const&);
    ByteBuffer(ByteBuffer&&) noexcept;
    ByteBuffer& operator=(ByteBuffer&&) noexcept;
    virtual ~ByteBuffer();

    // Reallocates to `size` bytes keeping the contents that fit; new bytes are zero. Size 0
    // frees. False on allocation failure, the block unchanged.
    virtual bool resize(uint32_t size);
    // Frees, then allocates `size` zeroed bytes. False on failure; the block is then empty.
    virtual bool allocate(uint32_t size);
    // Releases the block; size 0.
    virtual void free();

    // Frees, then for a non-zero size resizes and copies `bytes` when given. False on
    // allocation failure.
    bool assign(uint32_t size, uint8_t const* bytes);

    uint8_t* data() { return m_data.get(); }
    uint8_t const* data() const { return m_data.get(); }
    uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::span<uint8_t const> bytes() const { return { m_data.get(), m_size }; }

    friend bool operator==(ByteBuffer const& a, ByteBuffer const& b);

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size { 0 };
};
