#pragma once

#include "foundation/streams/stream_error.h"

#include <cstdint>

// A sink of bytes. Operations never throw: each returns success or failure and leaves a
// StreamError in the stream, read with error(). A stream is used by one thread at a time.
// Each concrete output stream adds its own check().
class OutputStream {
public:
    virtual ~OutputStream() = 0;

    // Writes `size` bytes of `data` and stores the count taken through `written`.
    virtual bool write(uint32_t size, uint8_t const* data, uint32_t* written) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual StreamError error() const = 0;
};

inline OutputStream::~OutputStream() = default;
