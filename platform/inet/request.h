#pragma once

#include "platform/inet/session.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One opened address of a session: an HTTP or HTTPS GET (redirects followed), an FTP
// download, or a local file for a "file:" address. One thread at a time; the session may
// be closed from any other thread, which fails the request's open or read as cancelled.
// A request holds its connection until it is destroyed; the session then keeps the connection
// for its next request to the same server. A server may close such a kept connection just as
// the next GET goes out on it: when the reused connection ends before any byte of the answer
// arrived, the GET is sent once more on a new connection (libcurl does this inside the
// transfer); a GET that times out or is cancelled by closing the session is never sent again.
namespace platform::inet {

// The protocol version an HTTP request asks for: libcurl's choice, or HTTP/1.0 for a client
// that speaks only that.
enum class HttpVersion { Default, Http10 };

class Request {
public:
    struct Impl;

    // Opens `url` on `session` with the extra request headers `headers` (lines separated by
    // CR LF; blank lines ignored) and INTERNET_FLAG_* `flags`. For HTTP(S) it returns once the
    // final response's status line and headers have arrived, whatever the status. nullptr
    // with the last error set on failure: ERROR_INTERNET_INVALID_URL, _UNRECOGNIZED_SCHEME,
    // _NAME_NOT_RESOLVED, _CANNOT_CONNECT, _TIMEOUT, _OPERATION_CANCELLED, ..., or a file
    // error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED) for "file:".
    // `version` applies to HTTP(S) only.
    static std::unique_ptr<Request> open_url(Session& session, std::string_view url, std::string_view headers,
        std::uint32_t flags, HttpVersion version = HttpVersion::Default);
    ~Request();
    Request(Request const&) = delete;
    Request& operator=(Request const&) = delete;

    // The HTTP status code of the final response; 0 for FTP and files.
    std::uint32_t status_code() const;
    // The announced length of the body, when known.
    std::optional<std::uint64_t> content_length() const;

    // Per-request receive and send time-outs (ReceiveTimeout, SendTimeout); false with
    // ERROR_INTERNET_INVALID_OPTION for other options. Opens and reads fail with
    // ERROR_INTERNET_TIMEOUT when nothing arrives within the receive time-out, and also when
    // less than 64 bytes per second (headers and body alike) arrive over it; 0 sets no limit.
    // The session's connect time-out bounds the TCP connect; a TLS handshake that does not
    // complete within the receive time-out fails as timed out too.
    // The last error names what was wrong with an answer that fails: no status line
    // (ERROR_HTTP_INVALID_SERVER_RESPONSE), header lines without end (_HEADERS_TOO_LONG), a
    // Content-Length that is no 64-bit length (_BAD_CONTENT_LENGTH) or lengths that disagree
    // (_CONFLICTING_CONTENT_LENGTH), a broken chunked body (_BAD_CHUNK), a body cut short
    // (_BODY_CUT_SHORT), redirects without end (_REDIRECT_FAILED) or to an address off http
    // and https (ERROR_INTERNET_REDIRECT_SCHEME_CHANGE), a reset connection
    // (ERROR_INTERNET_CONNECTION_RESET) or one closed without an answer (_CONNECTION_ABORTED).
    bool set_option(Option option, std::uint32_t value);

    // Reads into `buffer`, filling it unless the data ends first. True with `got` bytes
    // (0 at the end of the data); false with the last error set, also when the body stops
    // short of its announced length or the connection breaks (never a clean end then).
    bool read(std::span<std::byte> buffer, std::size_t& got);

private:
    explicit Request(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The size of the file at an "ftp:" address, or nullopt with the last error set.
std::optional<std::uint64_t> ftp_file_size(Session& session, std::string_view url);

// Request flag: the request goes over TLS (https), whatever the address it came from.
inline constexpr std::uint32_t INTERNET_FLAG_SECURE = 0x00800000u;
// Connection port: the default port of the request's protocol (80, or 443 when secure).
inline constexpr std::uint16_t INTERNET_INVALID_PORT_NUMBER = 0;

// A connection with the HTTP service: the server that HTTP requests go to, and the user name
// and password sent to it. Nothing connects until a request is sent; a request copies what it
// needs, so the connection may go first.
class HttpConnection {
public:
    // Null with ERROR_INVALID_PARAMETER when `host` is empty (a "file:" address has none), and
    // with ERROR_INTERNET_OPERATION_CANCELLED on a closed session.
    static std::unique_ptr<HttpConnection> connect(Session& session, std::string_view host,
        std::uint16_t port, std::string_view user = {}, std::string_view password = {});

    std::string const& host() const { return m_host; }
    std::uint16_t port() const { return m_port; }
    std::string const& user() const { return m_user; }
    std::string const& password() const { return m_password; }

private:
    friend class HttpRequest;
    HttpConnection() = default;
    std::shared_ptr<Session::State> m_session;
    std::string m_host;
    std::uint16_t m_port { 0 };
    std::string m_user;
    std::string m_password;
};

// An HTTP GET on a connection, which may be sent again (after a 401, with a user name and
// password the user gave). Whatever the scheme of the address the path came from, it is only
// ever spoken to in HTTP, or HTTPS with INTERNET_FLAG_SECURE; redirects stay on http and https.
// One thread at a time; closing the session fails a send or read in flight as cancelled.
class HttpRequest {
public:
    // A GET of `path` (from the first "/" after the host; "/" when empty) asking for `version`,
    // with "Accept: `accept`" when `accept` is not empty. Nothing is sent yet.
    static std::unique_ptr<HttpRequest> open(HttpConnection const& connection, std::string_view path,
        HttpVersion version, std::string_view accept, std::uint32_t flags);
    ~HttpRequest();
    HttpRequest(HttpRequest const&) = delete;
    HttpRequest& operator=(HttpRequest const&) = delete;

    // Sends the request, again when it was sent before (the earlier response is dropped),
    // and returns once the final response's status line and headers have arrived, whatever
    // the status. False with the last error set as Request::open_url does.
    bool send();
    // The status of the last response; 0 before one came.
    std::uint32_t status_code() const;
    // The announced length of the last response's body, when known.
    std::optional<std::uint64_t> content_length() const;
    // The transfer codings of the last response as its Transfer-Encoding headers name them
    // ("gzip, chunked"); empty without any. The body read is already decoded.
    std::string transfer_coding() const;
    // The content codings of the last response as its Content-Encoding header names them
    // ("gzip"); empty without one. The body read is as the server coded it.
    std::string content_coding() const;
    // The address the last send reached last: after redirects, the one that answered, or the
    // one where the send failed. Empty before a send, or when unknown.
    std::string const& last_url() const { return m_last_url; }
    // As Request::read; false with ERROR_INTERNET_INCORRECT_HANDLE_TYPE before a response.
    bool read(std::span<std::byte> buffer, std::size_t& got);

    // The user name and password the next send sends (HTTP Basic authentication); empty
    // ones send none. They start as the connection's.
    void set_credentials(std::string_view user, std::string_view password);
    std::string const& user() const { return m_user; }
    std::string const& password() const { return m_password; }
    // The host the request goes to: the connection's, or, after a 401 from a host a redirect
    // led to, that host (the request is then sent there again, without the first host's login).
    std::string const& host() const { return m_host; }
    std::uint32_t flags() const { return m_flags; }
    // The address the request goes to: "http://" or "https://", host, port and path.
    std::string const& url() const { return m_url; }

private:
    HttpRequest() = default;
    std::shared_ptr<Session::State> m_session;
    std::string m_host;
    std::uint16_t m_port { 0 };
    std::string m_url;
    std::string m_last_url;
    std::string m_headers;
    HttpVersion m_version { HttpVersion::Default };
    std::uint32_t m_flags { 0 };
    std::string m_user;
    std::string m_password;
    std::unique_ptr<Request::Impl> m_response;
    std::uint32_t m_status { 0 };
};

} // namespace platform::inet
