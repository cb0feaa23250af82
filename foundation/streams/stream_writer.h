#pragma once

#include "foundation/streams/output_stream.h"
#include "foundation/streams/ss_exception.h"

#include <cstdint>

// The serialisers' writing handle over an output stream (borrowed; it must outlive the
// handle). Every failure throws ss_exception. Numbers are little-endian.
class StreamWriter {
public:
    explicit StreamWriter(OutputStream& stream)
        : m_stream(&stream)
    { }

    // One write of `n` bytes. Anything but exactly `n` bytes written throws ss_exception with
    // the stream's error, or 25 when that is 0.
    void write_exact(uint32_t n, void const* data);

    void write_uint8(uint8_t value);
    void write_uint16(uint16_t value);
    void write_uint32(uint32_t value);
    void write_uint64(uint64_t value);
    void write_float(float value);
    void write_double(double value);

    OutputStream& stream() const { return *m_stream; }

private:
    void write_le(uint64_t value, int count);

    OutputStream* m_stream;
};
