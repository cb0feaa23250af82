#pragma once

#include "foundation/streams/input_stream.h"

#include <cstdint>

// An input stream over a memory range that the caller owns and keeps alive while the stream
// reads it. Closed until opened over a range (or constructed with one).
class MemoryInputStream : public InputStream {
public:
    // A null `begin`, or an `end` before it, makes a closed stream.
    explicit MemoryInputStream(uint8_t const* begin = nullptr, uint8_t const* end = nullptr);
    ~MemoryInputStream() override;

    // Null pointers: InvalidArgument. Closed: NotOpen. Copies min(size, bytes left).
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    // Forgets the range and clears the error.
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }
    bool check() override { return true; }

    // Already open: AlreadyOpen. A null range or an end before the begin: InvalidArgument.
    virtual bool open(uint8_t const* begin, uint8_t const* end);

    // Bytes not read yet; 0 when closed.
    uint32_t remaining() const;

protected:
    StreamError m_error { StreamError::None };

private:
    uint8_t const* m_begin { nullptr };
    uint8_t const* m_end { nullptr };
    uint8_t const* m_position { nullptr };
};

// The variant the viewer constructs. Its check() passes as well; it adds nothing.
class UncheckedMemoryInputStream : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
    bool check() override { return true; }
};
