/*
 * Opens an http, https, ftp or file address as a platform internet request and reads its body in
 * pieces, recording each failure as a stream error, an HTTP status and the raw platform error.
 * open checks its argument and state, gets a session handle from the subclass, parses the address,
 * builds request flags and opens the request between begin_request and end_request. read and close
 * then work only on the held request. SessionUrlInputStream supplies the session handle, the
 * closed check and the request bracketing from an InetSession.
 */
#include "foundation/streams/url_input_stream.h"

#include "foundation/streams/inet_session.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"
#include "platform/inet/url_parts.h"

#include <string_view>

namespace {

// Sent only with HTTP(S) requests; the other schemes get empty headers.
constexpr char kHttpHeaders[] = "Accept: */*\r\n\r\n";

} // namespace

UrlInputStream::~UrlInputStream() = default;

StreamError UrlInputStream::map_inet_error()
{
    return map_inet_error(platform::base::get_last_error());
}

StreamError UrlInputStream::map_inet_error(std::uint32_t code)
{
    // The codes listed here map to a few stream errors and every other nonzero code becomes Other;
    // open and read keep the raw code in m_platform_error.
    switch (code) {
    case 0:
        return StreamError::None;
    case 2:
    case 3:
    case 15:
        return StreamError::NotFound;
    case 5:
        return StreamError::AccessDenied;
    case 8:
    case 14:
        return StreamError::OutOfMemory;
    case 87:
    case 123:
    case platform::inet::ERROR_INTERNET_INVALID_URL:
        return StreamError::InvalidName;
    case platform::inet::ERROR_INTERNET_OUT_OF_HANDLES:
        return StreamError::OutOfHandles;
    case platform::inet::ERROR_INTERNET_TIMEOUT:
        return StreamError::TimedOut;
    case platform::inet::ERROR_INTERNET_NAME_NOT_RESOLVED:
        return StreamError::HostNotResolved;
    case platform::inet::ERROR_INTERNET_OPERATION_CANCELLED:
        return StreamError::Cancelled;
    default:
        return StreamError::Other;
    }
}

StreamError UrlInputStream::map_http_status(std::uint32_t status)
{
    // Only 401, 404 and 414 get errors of their own; open calls this only for statuses other than
    // 200.
    switch (status) {
    case 401:
        return StreamError::AccessDenied;
    case 404:
        return StreamError::NotFound;
    case 414:
        return StreamError::InvalidName;
    default:
        return StreamError::Other;
    }
}

bool UrlInputStream::open(char const* url, std::uint32_t flags, std::uint32_t timeout_ms)
{
    if (!url || !*url) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (m_request) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    // Clears the results of a previous open, and presets NoSession so that a missing session
    // handle fails with it.
    m_http_status = 0;
    m_platform_error = 0;
    m_error = StreamError::NoSession;
    if (!get_session_handle()) return false;
    // The subclass check sets its own error, Cancelled for a closed session.
    if (!check()) return false;
    auto parts = platform::inet::crack_url(url);
    if (!parts) {
        m_error = StreamError::InvalidName;
        return false;
    }
    std::string_view headers;
    switch (parts->scheme) {
    case platform::inet::Scheme::Ftp:
        m_kind = 1;
        break;
    case platform::inet::Scheme::Http:
    case platform::inet::Scheme::Https:
        m_kind = 0;
        headers = kHttpHeaders;
        break;
    case platform::inet::Scheme::File:
        m_kind = 2;
        break;
    default:
        m_error = StreamError::UnsupportedScheme;
        return false;
    }
    std::uint32_t request_flags
        = platform::inet::INTERNET_FLAG_EXISTING_CONNECT | platform::inet::INTERNET_FLAG_KEEP_CONNECTION;
    if (flags & kUrlNoCacheWrite) request_flags |= platform::inet::INTERNET_FLAG_NO_CACHE_WRITE;
    if (flags & kUrlResynchronize) request_flags |= platform::inet::INTERNET_FLAG_RESYNCHRONIZE;
    if (flags & kUrlReload) request_flags |= platform::inet::INTERNET_FLAG_RELOAD;

    // Registered first, the handle read after: a close cannot slip between the two.
    begin_request();
    // Fetched again inside the bracket: if the session has lost its handle meanwhile, the cancel
    // error set below maps to Cancelled.
    auto session = get_session_handle();
    std::unique_ptr<platform::inet::Request> request;
    if (session)
        request = platform::inet::Request::open_url(*session, url, headers, request_flags);
    else
        platform::base::set_last_error(platform::inet::ERROR_INTERNET_OPERATION_CANCELLED);
    // Captured before end_request runs, so the open's own code is the one kept.
    auto platform_error = platform::base::get_last_error();
    end_request();
    if (!request) {
        m_platform_error = platform_error;
        m_error = map_inet_error(platform_error);
        return false;
    }
    if (m_kind == 0) {
        auto status = request->status_code();
        m_http_status = status;
        // A non-200 answer drops the request on return, so the stream stays closed while
        // http_status() keeps a value such as 503 and error() gives Other.
        if (status != 200) {
            m_error = map_http_status(status);
            return false;
        }
    }
    // kUrlNoTimeout skips both options and leaves the session's time-outs in force.
    if (timeout_ms != kUrlNoTimeout) {
        request->set_option(platform::inet::Option::ReceiveTimeout, timeout_ms);
        request->set_option(platform::inet::Option::SendTimeout, timeout_ms);
    }
    m_request = std::move(request);
    m_error = StreamError::None;
    return true;
}

bool UrlInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    // Zeroed first, so every failure path reports 0 bytes to a caller that passed a count.
    if (got) *got = 0;
    if (!m_request) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!buffer || !got) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (!check()) return false;
    std::size_t count = 0;
    if (!m_request->read(std::span(reinterpret_cast<std::byte*>(buffer), size), count)) {
        m_platform_error = platform::base::get_last_error();
        m_error = map_inet_error(m_platform_error);
        return false;
    }
    *got = static_cast<uint32_t>(count);
    m_error = StreamError::None;
    return true;
}

void UrlInputStream::close()
{
    if (m_request) {
        // The extra byte's outcome does not replace why the reading before it failed.
        auto const failure = m_platform_error;
        uint8_t byte = 0;
        uint32_t got = 0;
        // The result is ignored, and the reset below undoes any change this read makes to m_error.
        read(1, &byte, &got);
        m_platform_error = failure;
        m_request.reset();
    }
    m_error = StreamError::None;
}

bool UrlInputStream::is_open() const
{
    return m_request != nullptr;
}

SessionUrlInputStream::SessionUrlInputStream(
    InetSession* session, char const* url, std::uint32_t flags, std::uint32_t timeout_ms)
    : m_session(session)
{
    // Without a url, the stream stays closed with error None until open is called.
    if (url) open(url, flags, timeout_ms);
}

SessionUrlInputStream::~SessionUrlInputStream() = default;

bool SessionUrlInputStream::check()
{
    // A null session counts as closed.
    if (!m_session || m_session->is_closed()) {
        m_error = StreamError::Cancelled;
        return false;
    }
    return true;
}

std::shared_ptr<platform::inet::Session> SessionUrlInputStream::get_session_handle()
{
    // Null without a session, which makes open fail with NoSession.
    return m_session ? m_session->get_handle() : nullptr;
}

void SessionUrlInputStream::begin_request()
{
    if (m_session) m_session->begin_request();
}

void SessionUrlInputStream::end_request()
{
    if (m_session) m_session->end_request();
}
