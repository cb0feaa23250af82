/*
 * Test helpers for XnValue. Data builds serialised input in little-endian order, text_of and
 * serialise read back a value's text and written bytes, RecordingInputStream reports the largest
 * read a reader asked for, and ss_code_of captures the code of an ss_exception.
 */
#pragma once

#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/xn_value.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace valuetest {

using Bytes = std::vector<uint8_t>;

// Little-endian serialised data, built field by field.
class Data {
public:
    // Each builder returns *this, so fields chain: Data().u8(1).u32(7).text("ab").
    Data& u8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    Data& u16(uint16_t v) { return le(v, 2); }
    Data& u32(uint32_t v) { return le(v, 4); }
    Data& u64(uint64_t v) { return le(v, 8); }
    Data& raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    Data& raw(Bytes const& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Appends the characters as bytes, with no length prefix and no terminator; any such field has
    // to be added separately.
    Data& text(std::string_view ascii)
    {
        m_bytes.insert(m_bytes.end(), ascii.begin(), ascii.end());
        return *this;
    }
    Bytes const& bytes() const { return m_bytes; }

private:
    // Byte i takes bits 8i to 8i+7. For example, le(0x0102, 2) pushes 0x02, then 0x01.
    Data& le(uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes m_bytes;
};

// The value's text form (ASCII), or "<none>" when it has none.
inline std::string text_of(XnValue const& value)
{
    CnWString text;
    if (!value.get_text(text)) return "<none>";
    std::string ascii;
    for (char16_t c : text.view())
        ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return ascii;
}

// Writes the value through a StreamWriter into memory and copies the bytes from data() to
// data_end().
inline Bytes serialise(XnValue const& value)
{
    MemoryOutputStream out;
    StreamWriter writer(out);
    value.write(writer);
    return Bytes(out.data(), out.data_end());
}

// An input stream over bytes that records the largest read asked of it.
class RecordingInputStream : public MemoryInputStream {
public:
    explicit RecordingInputStream(Bytes const& bytes)
        : MemoryInputStream(bytes.data(), bytes.data() + bytes.size())
    { }
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override
    {
        // Records the size asked for before delegating, whether or not the read then succeeds.
        if (size > m_largest_read) m_largest_read = size;
        return MemoryInputStream::read(size, buffer, got);
    }
    uint32_t largest_read() const { return m_largest_read; }

private:
    uint32_t m_largest_read { 0 };
};

// Returns the code of an ss_exception thrown by call, or 0xFFFFFFFF if call returns normally.
// Other exceptions pass through to the test.
template<typename Call>
uint32_t ss_code_of(Call&& call)
{
    try {
        call();
    } catch (ss_exception const& e) {
        return e.code();
    }
    return 0xFFFFFFFF;
}

} // namespace valuetest
