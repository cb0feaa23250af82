#pragma once

#include "foundation/streams/input_stream.h"
#include "foundation/streams/url_reader.h"

#include <cstdint>

// A URL reader as a reader of its bytes (a decoder, a header parser) sees it. It keeps why a
// read failed, which that reader may lose otherwise: a gzip stream closes the stream it
// inflates, and a closed stream reports no error; a JPEG that its transfer cut short is finished
// with an end marker. Closing is left to the owner of the URL reader.
class FailureKeepingStream final : public InputStream {
public:
    explicit FailureKeepingStream(SessionUrlReader& inner)
        : m_inner(inner)
    { }

    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override
    {
        bool const ok = m_inner.read(size, buffer, got);
        if (!ok && m_failure == StreamError::None) m_failure = m_inner.error();
        return ok;
    }
    void close() override { }
    bool is_open() const override { return m_inner.is_open(); }
    StreamError error() const override { return m_inner.error(); }
    bool check() override { return m_inner.check(); }

    // The error of the first read that failed; None when none did.
    StreamError failure() const { return m_failure; }

private:
    SessionUrlReader& m_inner;
    StreamError m_failure { StreamError::None };
};
