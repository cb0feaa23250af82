/*
 * Writes numbers as little-endian bytes, each through one output-stream write, and turns a failed
 * or partial write into an ss_exception.
 */
#include "foundation/streams/stream_writer.h"

#include <bit>

void StreamWriter::write_exact(uint32_t n, void const* data)
{
    uint32_t written = 0;
    // A partial write is an error too; when the stream has recorded no error, it reports
    // ShortTransfer.
    if (!m_stream->write(n, static_cast<uint8_t const*>(data), &written) || written != n) {
        StreamError const error = m_stream->error();
        throw ss_exception(error == StreamError::None ? StreamError::ShortTransfer : error);
    }
}

void StreamWriter::write_le(uint64_t value, int count)
{
    uint8_t bytes[8];
    // Byte i takes bits 8i to 8i+7, so 0x1234 with count 2 gives 34 12; count must stay within the
    // 8-byte array.
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    write_exact(static_cast<uint32_t>(count), bytes);
}

void StreamWriter::write_uint8(uint8_t value)
{
    write_le(value, 1);
}

void StreamWriter::write_uint16(uint16_t value)
{
    write_le(value, 2);
}

void StreamWriter::write_uint32(uint32_t value)
{
    write_le(value, 4);
}

void StreamWriter::write_uint64(uint64_t value)
{
    write_le(value, 8);
}

void StreamWriter::write_float(float value)
{
    // Floats and doubles go out as their raw bit patterns, which read_float and read_double turn
    // back into numbers.
    write_le(std::bit_cast<uint32_t>(value), 4);
}

void StreamWriter::write_double(double value)
{
    write_le(std::bit_cast<uint64_t>(value), 8);
}
