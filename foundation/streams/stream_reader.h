#pragma once

#include "foundation/streams/input_stream.h"
#include "foundation/streams/ss_exception.h"

#include <array>
#include <cstdint>

// Two 32-bit numbers in stored order.
struct StreamPair {
    uint32_t first { 0 };
    uint32_t second { 0 };
};

// The serialisers' reading handle over an input stream (borrowed; it must outlive the
// handle). Every failure throws ss_exception. Numbers are little-endian.
class StreamReader {
public:
    explicit StreamReader(InputStream& stream)
        : m_stream(&stream)
    { }

    // One read of `n` bytes. Anything but exactly `n` bytes throws ss_exception with the
    // stream's error, or 25 when that is 0.
    void read_exact(uint32_t n, void* buffer);
    // One read of up to `n` bytes; the count, 0 at the end. A failed read throws ss_exception
    // with the stream's error, or 25 when that is 0.
    uint32_t read_some(uint32_t n, void* buffer);

    uint8_t read_uint8();
    uint16_t read_uint16();
    uint32_t read_uint32();
    uint64_t read_uint64();
    StreamPair read_pair();
    float read_float();
    double read_double();
    std::array<uint8_t, 16> read_16_bytes();

    InputStream& stream() const { return *m_stream; }

private:
    InputStream* m_stream;
};
