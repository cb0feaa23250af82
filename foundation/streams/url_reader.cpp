/*
 * Picks the input stream that suits an address, owns it and forwards reads to it. open resets the
 * reader's results, asks the subclass's create_stream for an opened stream and holds it through a
 * counted pointer. close saves the held stream's error and platform error before releasing it, so
 * both stay readable afterwards. SessionUrlReader sends container paths to a container-file stream
 * and all other addresses, after resolving cdrom ones, to a SessionUrlInputStream.
 */
#include "foundation/streams/url_reader.h"

#include "foundation/streams/container_file_input_stream.h"
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/strings/cn_url.h"

#include <memory>

UrlReader::~UrlReader() = default;

bool UrlReader::open(char const* url, std::uint32_t flags, std::uint32_t timeout_ms)
{
    if (m_stream) {
        m_error = StreamError::NotOpen;
        return false;
    }
    m_error = StreamError::None;
    m_http_status = 0;
    m_platform_error = 0;
    // Cleared before creating, so it is set again only when a URL stream is created below.
    m_url_stream = nullptr;
    InputStream* stream = create_stream(url, flags, timeout_ms);
    if (!stream) return false;
    m_stream = CountedPtr<InputStream>(stream);
    return true;
}

bool UrlReader::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    if (!m_stream) {
        if (got) *got = 0;
        m_error = StreamError::NotOpen;
        return false;
    }
    return m_stream->read(size, buffer, got);
}

void UrlReader::close()
{
    if (!m_stream) return;
    m_stream->close();
    // Taken while the stream and m_url_stream still exist; afterwards error() and platform_error()
    // answer from these copies.
    m_error = m_stream->error();
    m_platform_error = platform_error();
    m_url_stream = nullptr;
    m_stream.release();
}

bool UrlReader::is_open() const
{
    return m_stream && m_stream->is_open();
}

StreamError UrlReader::error() const
{
    return m_stream ? m_stream->error() : m_error;
}

std::uint32_t UrlReader::platform_error() const
{
    return m_url_stream ? m_url_stream->platform_error() : m_platform_error;
}

SessionUrlReader::SessionUrlReader(
    InetSession* session, char const* url, std::uint32_t flags, std::uint32_t timeout_ms)
    : m_session(session)
{
    if (url) open(url, flags, timeout_ms);
}

SessionUrlReader::~SessionUrlReader() = default;

bool SessionUrlReader::check()
{
    return m_session && !m_session->is_closed();
}

InputStream* SessionUrlReader::create_stream(char const* url, std::uint32_t flags, std::uint32_t timeout_ms)
{
    m_error = StreamError::None;
    if (!url || !*url) {
        m_error = StreamError::InvalidArgument;
        return nullptr;
    }
    CnUrl normal(url);
    // Container inner paths use their own stream, which leaves the HTTP status and the platform
    // error at 0.
    if (normal.is_inner_path()) {
        auto stream = std::make_unique<SessionContainerFileInputStream>(m_session);
        if (!stream->open(url)) {
            m_error = stream->error();
            return nullptr;
        }
        return stream.release();
    }
    if (normal.is_cdrom()) {
        normal.resolve_cdrom(CnUrlFallback::Empty);
        // A cdrom address that resolves to nothing fails here, before it reaches the internet
        // client.
        if (normal.is_empty()) {
            m_error = StreamError::InvalidArgument;
            return nullptr;
        }
    }
    auto stream = std::make_unique<SessionUrlInputStream>(m_session, nullptr, 0, kUrlNoTimeout);
    bool const opened = stream->open(normal.c_str(), flags, timeout_ms);
    // Recorded before the success check, so a failing status such as 404 stays visible after open
    // fails.
    m_http_status = stream->http_status();
    if (!opened) {
        m_error = stream->error();
        m_platform_error = stream->platform_error();
        return nullptr;
    }
    m_url_stream = stream.get();
    return stream.release();
}
