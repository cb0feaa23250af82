#pragma once

#include "foundation/streams/output_stream.h"

#include <cstdint>
#include <memory>

// A growable output stream that owns its buffer. Open from construction; close() marks it
// closed, after which this checked class refuses writes with NotOpen; reset() reopens it
// empty and keeps the capacity. The buffer never exceeds 0xFFFFFFFF bytes.
class MemoryOutputStream : public OutputStream {
public:
    static constexpr uint32_t kDefaultGrowthStep = 32768;

    // A negative step means kDefaultGrowthStep. A fresh stream has no buffer.
    explicit MemoryOutputStream(int64_t growth_step = -1);
    ~MemoryOutputStream() override;
    MemoryOutputStream(MemoryOutputStream const&) = delete;
    MemoryOutputStream& operator=(MemoryOutputStream const&) = delete;

    // Appends all `size` bytes. Null `data` or `written`: InvalidArgument. A growth that fails
    // or would pass the 32-bit limit: OutOfMemory, nothing written.
    bool write(uint32_t size, uint8_t const* data, uint32_t* written) override;
    // Marks the stream closed; the buffer stays.
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }

    // The written bytes, valid until the next write or the destructor; null before the first
    // growth.
    virtual uint8_t* data() const { return m_buffer.get(); }
    virtual uint8_t* data_end() const { return m_buffer.get() + m_size; }
    virtual uint32_t size() const { return m_size; }
    virtual bool empty() const { return size() == 0; }
    virtual void reset();
    // Fails with NotOpen once the stream has been closed.
    virtual bool check();

    uint32_t capacity() const { return m_capacity; }
    bool is_closed() const { return m_closed; }

protected:
    StreamError m_error { StreamError::None };

private:
    bool grow_for(uint32_t count);

    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity { 0 };
    uint32_t m_size { 0 };
    uint32_t m_growth_step { kDefaultGrowthStep };
    bool m_closed { false };
};

// The same stream whose check() always passes: it keeps accepting writes after close().
class UncheckedMemoryOutputStream : public MemoryOutputStream {
public:
    using MemoryOutputStream::MemoryOutputStream;
    bool check() override { return true; }
};
