#include "foundation/codecs/jcomp_bit_reader.h"

#include "foundation/codecs/jcomp_exception.h"

#include <algorithm>
#include <cstring>
#include <utility>

void JCompBitReader::assign(std::vector<std::uint8_t> bytes, std::size_t skip)
{
    m_data = std::move(bytes);
    std::uint8_t* const data = m_data.data();
    std::size_t const size = m_data.size();
    std::size_t out = 0;
    std::size_t in = std::min(skip, size);
    // Runs of bytes up to and including each 0xFF move down at once; a 0x00 after the 0xFF is
    // dropped.
    while (in < size) {
        auto const* const mark = static_cast<std::uint8_t const*>(std::memchr(data + in, 0xFF, size - in));
        std::size_t const end = mark ? static_cast<std::size_t>(mark - data) + 1 : size;
        std::memmove(data + out, data + in, end - in);
        out += end - in;
        in = end;
        if (mark && in < size && data[in] == 0x00) ++in;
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
