#pragma once

#include "foundation/streams/counted_ptr.h"
#include "foundation/streams/input_stream.h"

#include <cstdint>

class InetSession;
class UrlInputStream;

// An input stream for any supported address, over the stream that suits it: an inner file of
// a container ("|" in the address), a file on a CD-ROM ("cdrom:", resolved to a drive), or an
// http, https, ftp or file address (drive and network paths become "file://" addresses).
// One thread at a time.
class UrlReader : public InputStream {
public:
    ~UrlReader() override;

    // False with NotOpen when a stream is already held (the reader's historical answer);
    // otherwise creates and opens the suitable stream; false with its error when that fails.
    bool open(char const* url, std::uint32_t flags, std::uint32_t timeout_ms);
    // Without a stream: false with NotOpen.
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    // Closes the stream and keeps its error as the reader's own.
    void close() override;
    bool is_open() const override;
    // The stream's error, or the reader's own without one.
    StreamError error() const override;
    // The status of the HTTP(S) answer to the last open (404, 503...), also when the open
    // failed for it; 0 without one (no answer, another kind of address).
    std::uint32_t http_status() const { return m_http_status; }
    // The internet client's error that failed the last open or read of an http, https, ftp or
    // file address (UrlInputStream::platform_error); 0 without one.
    std::uint32_t platform_error() const;

protected:
    UrlReader() = default;
    // A new, opened stream for `url`, or null with m_error set.
    virtual InputStream* create_stream(char const* url, std::uint32_t flags, std::uint32_t timeout_ms) = 0;

    StreamError m_error { StreamError::NotOpen };
    std::uint32_t m_http_status { 0 };
    std::uint32_t m_platform_error { 0 };
    // The held stream when it is a URL stream; null for another kind.
    UrlInputStream const* m_url_stream { nullptr };

private:
    CountedPtr<InputStream> m_stream;
};

// A UrlReader whose streams go through an InetSession.
class SessionUrlReader final : public UrlReader {
public:
    // With a url it opens at once; see error() for the result.
    SessionUrlReader(InetSession* session, char const* url, std::uint32_t flags, std::uint32_t timeout_ms);
    ~SessionUrlReader() override;

    bool check() override;

protected:
    InputStream* create_stream(char const* url, std::uint32_t flags, std::uint32_t timeout_ms) override;

private:
    InetSession* m_session;
};
