#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bit packer of the "TJS0" encoder: bits most significant first into a buffer of fixed
// capacity; after every completed byte 0xFF a 0x00 follows. Throws JComp::exception (2 when the
// buffer is full, 3 when it cannot be allocated, 6 for a write wider than 16 bits).
class JCompBitWriter {
public:
    // A zeroed buffer of `capacity` bytes.
    explicit JCompBitWriter(std::size_t capacity);

    // The low `width` bits of `value` (width at most 16).
    void write_bits(std::uint32_t value, int width);

    // Fills the current partial byte with 1 bits, then stores `byte` as is (no stuffing).
    void write_byte(std::uint8_t byte);

    // The bytes written so far, including a partial last byte.
    std::uint8_t const* data() const { return m_buffer.data(); }
    std::size_t size() const { return m_size + (m_free_bits < 8 ? 1 : 0); }

private:
    void put_piece(std::uint32_t value, int width);
    void complete_byte();
    void append(std::uint8_t byte);

    std::vector<std::uint8_t> m_buffer;
    std::size_t m_size { 0 }; // completed bytes
    std::uint32_t m_current { 0 };
    int m_free_bits { 8 }; // bits still free in m_current, most significant first
};
