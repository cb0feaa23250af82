/*
 * Packs bit fields most significant first into a fixed buffer. write_bits splits fields wider than
 * 8 bits into two pieces, put_piece fills the current byte, and complete_byte stores that byte,
 * adding 0x00 after each 0xFF.
 */
#include "foundation/codecs/jcomp_bit_writer.h"

#include "foundation/codecs/jcomp_exception.h"

#include <new>

JCompBitWriter::JCompBitWriter(std::size_t capacity)
{
    try {
        m_buffer.assign(capacity, 0);
    } catch (std::bad_alloc const&) {
        throw JComp::exception { JComp::kOutOfMemory };
    }
}

void JCompBitWriter::write_bits(std::uint32_t value, int width)
{
    if (width > 16) throw JComp::exception { JComp::kWriteTooWide };
    if (width > 8) {
        put_piece(value >> 8, width - 8);
        put_piece(value & 0xFF, 8);
    } else if (width > 0) {
        put_piece(value, width);
    }
}

void JCompBitWriter::write_byte(std::uint8_t byte)
{
    // A partial byte is padded with 1 bits and completed first, so it still gets its 0x00 if it
    // becomes 0xFF; only `byte` itself goes unstuffed.
    if (m_free_bits < 8) put_piece((1u << m_free_bits) - 1, m_free_bits);
    append(byte);
}

void JCompBitWriter::put_piece(std::uint32_t value, int width)
{
    value &= (1u << width) - 1;
    if (width <= m_free_bits) {
        m_free_bits -= width;
        m_current |= value << m_free_bits;
        if (m_free_bits == 0) complete_byte();
        return;
    }
    // A piece that crosses the byte boundary puts its top bits in the current byte and starts the
    // next byte with the low `rest` bits; for example width 5 with 3 bits free gives rest 2,
    // leaving 6 bits free.
    int const rest = width - m_free_bits;
    m_current |= value >> rest;
    m_free_bits = 0;
    complete_byte();
    m_free_bits = 8 - rest;
    m_current = (value << m_free_bits) & 0xFF;
}

void JCompBitWriter::complete_byte()
{
    auto const byte = static_cast<std::uint8_t>(m_current);
    append(byte);
    if (byte == 0xFF) append(0x00);
    m_current = 0;
    m_free_bits = 8;
}

void JCompBitWriter::append(std::uint8_t byte)
{
    if (m_size >= m_buffer.size()) throw JComp::exception { JComp::kWritePastEnd };
    m_buffer[m_size++] = byte;
}
