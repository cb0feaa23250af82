#pragma once

#include "foundation/streams/stream_error.h"

#include <cstdint>

// A source of bytes. Operations never throw: each returns success or failure and leaves a
// StreamError in the stream, read with error(). A stream is used by one thread at a time.
class InputStream {
public:
    virtual ~InputStream() = 0;

    // Copies up to `size` bytes into `buffer` and stores the count through `got`. A successful
    // read of 0 bytes is the end of the stream.
    virtual bool read(uint32_t size, uint8_t* buffer, uint32_t* got) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual StreamError error() const = 0;
    // The stream's own admission test, run at the start of open and read. When it fails it has
    // already stored the reason in the stream.
    virtual bool check() = 0;
};

inline InputStream::~InputStream() = default;
