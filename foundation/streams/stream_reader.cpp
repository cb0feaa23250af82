/*
 * Reads fixed-size little-endian values from a borrowed input stream. Each typed reader fills a
 * byte array through read_exact, which demands the whole count from a single stream read, and
 * load_le then assembles the number. The float, double and pair readers reinterpret or split those
 * integers. Every failure becomes an ss_exception carrying the stream's error code.
 */
#include "foundation/streams/stream_reader.h"

#include <bit>
#include <cstring>

namespace {

uint32_t failure_code(InputStream const& stream)
{
    StreamError const error = stream.error();
    // A stream that reports no error but delivered too few bytes still throws, with ShortTransfer
    // (25).
    return error == StreamError::None ? to_code(StreamError::ShortTransfer) : to_code(error);
}

uint64_t load_le(uint8_t const* bytes, int count)
{
    uint64_t value = 0;
    // Walks from the last byte down so the first byte ends up lowest: bytes 34 12 give 0x1234.
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

void StreamReader::read_exact(uint32_t n, void* buffer)
{
    uint32_t got = 0;
    // There is no retry: a successful read that returns 3 of 4 bytes throws just like a failed
    // one.
    if (!m_stream->read(n, static_cast<uint8_t*>(buffer), &got) || got != n)
        throw ss_exception(failure_code(*m_stream));
}

uint32_t StreamReader::read_some(uint32_t n, void* buffer)
{
    uint32_t got = 0;
    if (!m_stream->read(n, static_cast<uint8_t*>(buffer), &got)) throw ss_exception(failure_code(*m_stream));
    return got;
}

uint8_t StreamReader::read_uint8()
{
    uint8_t byte = 0;
    read_exact(1, &byte);
    return byte;
}

uint16_t StreamReader::read_uint16()
{
    uint8_t bytes[2];
    read_exact(2, bytes);
    return static_cast<uint16_t>(load_le(bytes, 2));
}

uint32_t StreamReader::read_uint32()
{
    uint8_t bytes[4];
    read_exact(4, bytes);
    return static_cast<uint32_t>(load_le(bytes, 4));
}

uint64_t StreamReader::read_uint64()
{
    uint8_t bytes[8];
    read_exact(8, bytes);
    return load_le(bytes, 8);
}

StreamPair StreamReader::read_pair()
{
    uint8_t bytes[8];
    read_exact(8, bytes);
    // first comes from bytes 0 to 3 and second from bytes 4 to 7, each little-endian.
    return { static_cast<uint32_t>(load_le(bytes, 4)), static_cast<uint32_t>(load_le(bytes + 4, 4)) };
}

float StreamReader::read_float()
{
    return std::bit_cast<float>(read_uint32());
}

double StreamReader::read_double()
{
    return std::bit_cast<double>(read_uint64());
}

std::array<uint8_t, 16> StreamReader::read_16_bytes()
{
    std::array<uint8_t, 16> bytes {};
    read_exact(16, bytes.data());
    return bytes;
}
