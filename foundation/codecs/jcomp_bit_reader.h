#pragma once

#include "foundation/codecs/jcomp_tables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The bit reader of the "TJS0" decoder over its own copy of the entropy-coded bytes: bits most
// significant first; a 0x00 byte after 0xFF is dropped. Reading past the end throws
// JComp::exception 1; a bit pattern that is no code of the table within 16 bits throws 4.
class JCompBitReader {
public:
    // Takes the coded bytes from `skip` on; the 0x00 bytes that follow 0xFF are removed here,
    // once.
    void assign(std::vector<std::uint8_t> bytes, std::size_t skip);

    // The next `count` bits (1 to 16) as an unsigned number.
    std::uint32_t read_bits(int count)
    {
        ensure(count);
        auto const value = static_cast<std::uint32_t>(m_acc >> (64 - count));
        consume(count);
        return value;
    }

    // The next symbol coded with `table`.
    int read_symbol(JComp::HuffmanTable const& table)
    {
        ensure(16);
        auto const entry
            = table.fast[static_cast<std::size_t>(m_acc >> (64 - JComp::HuffmanTable::kLookupBits))];
        if (entry) {
            consume(entry >> 8);
            return entry & 0xFF;
        }
        return read_long_symbol(table);
    }

    // Unchecked access for a decoder that reads a whole block at once: ensure() makes `count`
    // (at most 57) bits available, peek() shows the next `count` of them and skip() drops them.
    // Bits past the end of the data read as zeros; past_end() tells whether any of them has been
    // skipped, and the caller must ask before it uses what it decoded.
    void ensure(int count)
    {
        if (m_bits < count) refill();
    }
    std::uint32_t peek(int count) const { return static_cast<std::uint32_t>(m_acc >> (64 - count)); }
    void skip(int count)
    {
        m_acc <<= count;
        m_bits -= count;
    }
    bool past_end() const { return m_bits < m_pad_bits; }

private:
    void consume(int count)
    {
        m_acc <<= count;
        m_bits -= count;
        if (m_bits < m_pad_bits) fail_past_end();
    }
    [[noreturn]] static void fail_past_end();
    void refill();
    int read_long_symbol(JComp::HuffmanTable const& table);

    std::vector<std::uint8_t> m_data;
    std::size_t m_pos { 0 };
    std::uint64_t m_acc { 0 }; // the next bits, left-aligned
    int m_bits { 0 }; // bits held in m_acc
    int m_pad_bits { 0 }; // zero bits appended to m_acc after the end of the data
};
