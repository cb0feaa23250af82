#include "foundation/codecs/jcomp_bit_reader.h"

#include "foundation/codecs/jcomp_exception.h"

#include <utility>

void JCompBitReader::assign(std::vector<std::uint8_t> bytes, std::size_t skip)
{
    m_data = std::move(bytes);
    std::size_t out = 0;
    for (std::size_t in = skip; in < m_data.size(); ++in) {
        std::uint8_t const byte = m_data[in];
        m_data[out++] = byte;
        if (byte == 0xFF && in + 1 < m_data.size() && m_data[in + 1] == 0x00) ++in;
    }
    m_data.resize(out);
    m_pos = 0;
    m_acc = 0;
    m_bits = 0;
    m_pad_bits = 0;
}

void JCompBitReader::fail_past_end()
{
    throw JComp::exception { JComp::kReadPastEnd };
}

void JCompBitReader::refill()
{
    std::size_t const size = m_data.size();
    if (m_pos + 8 <= size) {
        // Fast path: whole bytes while the accumulator has room.
        while (m_bits <= 56) {
            m_acc |= static_cast<std::uint64_t>(m_data[m_pos++]) << (56 - m_bits);
            m_bits += 8;
        }
        return;
    }
    while (m_bits <= 56) {
        if (m_pos < size)
            m_acc |= static_cast<std::uint64_t>(m_data[m_pos++]) << (56 - m_bits);
        else
            m_pad_bits += 8;
        m_bits += 8;
    }
}

int JCompBitReader::read_long_symbol(JComp::HuffmanTable const& table)
{
    auto const bits16 = static_cast<std::int32_t>(m_acc >> 48);
    for (int length = JComp::HuffmanTable::kLookupBits + 1; length <= 16; ++length) {
        std::int32_t const code = bits16 >> (16 - length);
        if (code <= table.max_code[static_cast<std::size_t>(length)]) {
            consume(length);
            return table.values[static_cast<std::size_t>(
                code + table.value_offset[static_cast<std::size_t>(length)])];
        }
    }
    // No code: the bits read so far may already lie past the end of the data.
    if (m_bits - 16 < m_pad_bits) throw JComp::exception { JComp::kReadPastEnd };
    throw JComp::exception { JComp::kInvalidData };
}
