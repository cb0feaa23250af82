#pragma once

#include "foundation/streams/input_stream.h"

#include <cstdint>

// Passes reads through to another stream (borrowed; it must outlive this one) until `limit`
// bytes have been delivered; a read beyond fails with ShortTransfer. Data from outside
// (an image header from a server) then costs no more than the limit, however much is sent.
// One thread at a time.
class LimitedInputStream final : public InputStream {
public:
    LimitedInputStream(InputStream& inner, std::uint64_t limit)
        : m_inner(inner)
        , m_limit(limit)
        , m_left(limit)
    { }

    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    void close() override { m_inner.close(); }
    bool is_open() const override { return m_inner.is_open(); }
    StreamError error() const override { return m_over ? StreamError::ShortTransfer : m_inner.error(); }
    bool check() override { return m_inner.check(); }
    bool is_over() const { return m_over; }
    // The bytes delivered so far.
    std::uint64_t delivered() const { return m_limit - m_left; }

private:
    InputStream& m_inner;
    std::uint64_t m_limit;
    std::uint64_t m_left;
    bool m_over { false };
};
