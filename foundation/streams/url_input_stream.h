#pragma once

#include "foundation/streams/input_stream.h"

#include <cstdint>
#include <memory>

namespace platform::inet {
class Request;
class Session;
} // namespace platform::inet
class InetSession;

// Flags of UrlInputStream::open.
inline constexpr std::uint32_t kUrlReload = 1;
inline constexpr std::uint32_t kUrlNoCacheWrite = 2;
inline constexpr std::uint32_t kUrlResynchronize = 4;
// No time-out of its own: the session's apply.
inline constexpr std::uint32_t kUrlNoTimeout = 0xFFFFFFFFu;

// An input stream over an http, https, ftp or file address opened through the platform's
// internet client. Opening an HTTP(S) address succeeds only for status 200; other statuses
// map to stream errors (401 AccessDenied, 404 NotFound, 414 InvalidName, others Other).
// Only constructed as the base of SessionUrlInputStream. One thread at a time.
class UrlInputStream : public InputStream {
public:
    ~UrlInputStream() override;

    bool open(char const* url, std::uint32_t flags, std::uint32_t timeout_ms);
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    // Reads one more byte (discarded) and closes the request.
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }
    // The status of the last HTTP(S) answer to open (404, 503...); 0 before one, or for FTP and
    // file addresses.
    std::uint32_t http_status() const { return m_http_status; }
    // The internet client's error (platform last error) that failed the last open or read,
    // which tells what the stream error Other lumps together (a reset connection, a body cut
    // short, a redirect loop...); 0 after a success.
    std::uint32_t platform_error() const { return m_platform_error; }

    // The stream error for the calling thread's last platform error.
    static StreamError map_inet_error();
    static StreamError map_inet_error(std::uint32_t platform_error);
    static StreamError map_http_status(std::uint32_t status);

protected:
    UrlInputStream() = default;
    virtual std::shared_ptr<platform::inet::Session> get_session_handle() = 0;
    virtual void begin_request() { }
    virtual void end_request() { }

    StreamError m_error { StreamError::None };

private:
    std::uint32_t m_http_status { 0 };
    std::uint32_t m_platform_error { 0 };
    std::unique_ptr<platform::inet::Request> m_request;
    std::uint32_t m_kind { 0 }; // 0 HTTP(S), 1 FTP, 2 file
};

// A URL stream bound to an InetSession: it fails with Cancelled once the session is closed,
// and takes part in the session's request protocol.
class SessionUrlInputStream final : public UrlInputStream {
public:
    // With a url it opens at once; see error() for the result.
    SessionUrlInputStream(
        InetSession* session, char const* url, std::uint32_t flags, std::uint32_t timeout_ms);
    ~SessionUrlInputStream() override;

    bool check() override;

protected:
    std::shared_ptr<platform::inet::Session> get_session_handle() override;
    void begin_request() override;
    void end_request() override;

private:
    InetSession* m_session;
};
