#pragma once

#include "foundation/streams/output_stream.h"

#include <cstdint>
#include <memory>

// An output stream of fixed capacity that owns its buffer. Unallocated until allocate()
// succeeds. A write larger than the room left succeeds with a short count; the next one fails
// with FixedBufferFull.
class FixedMemoryOutputStream : public OutputStream {
public:
    // Unallocated.
    FixedMemoryOutputStream() = default;
    // Runs allocate(capacity).
    explicit FixedMemoryOutputStream(uint32_t capacity);
    ~FixedMemoryOutputStream() override;
    FixedMemoryOutputStream(FixedMemoryOutputStream const&) = delete;
    FixedMemoryOutputStream& operator=(FixedMemoryOutputStream const&) = delete;

    // Null pointers: InvalidArgument. Unallocated or closed: NotOpen. No room left:
    // FixedBufferFull. Otherwise copies min(size, room left) and stores that count.
    bool write(uint32_t size, uint8_t const* data, uint32_t* written) override;
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }

    uint8_t* data() const { return m_buffer.get(); }
    uint8_t* data_end() const { return m_buffer.get() + m_size; }
    virtual uint32_t size() const { return m_size; }
    virtual bool empty() const { return size() == 0; }
    virtual void reset();
    // Clears the error and passes.
    virtual bool check();

    // Frees any buffer, then allocates `capacity` bytes (OutOfMemory and false on failure)
    // and opens the stream empty.
    bool allocate(uint32_t capacity);
    // Releases the buffer; the stream is unallocated afterwards.
    void free();

    uint32_t capacity() const { return m_capacity; }

protected:
    StreamError m_error { StreamError::None };

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity { 0 };
    uint32_t m_size { 0 };
    bool m_allocated { false };
    bool m_closed { false };
};

// The same stream whose check() always passes and leaves the error alone.
class UncheckedFixedMemoryOutputStream : public FixedMemoryOutputStream {
public:
    using FixedMemoryOutputStream::FixedMemoryOutputStream;
    bool check() override { return true; }
};
