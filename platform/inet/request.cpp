#include "platform/inet/request.h"

#include "platform/base/file.h"
#include "platform/base/thread.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/session_state.h"
#include "platform/inet/url_parts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <string>
#include <vector>

namespace platform::inet {

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held ahead of the reader before the transfer is paused.
constexpr std::size_t kMaxPending = 1 << 20;
// The largest body buffer a finished request leaves to the next one on its handles.
constexpr std::size_t kKeptBuffer = 256 << 10;
// The receive buffer of a transfer: a response of a few tens of kilobytes (a tile) comes in
// one read rather than in 16 KB pieces with a poll between each.
constexpr long kReceiveBufferBytes = 100 << 10;
// The longest single wait inside the transfer loop.
constexpr int kPollSliceMs = 100;
// The least progress a transfer must make, header and body bytes alike, over each receive
// time-out spent waiting for it; a server that trickles slower times out.
constexpr std::uint64_t kMinBytesPerSecond = 64;
// The most header bytes a request takes, over all the answers of its redirects.
constexpr std::size_t kMaxHeaderBytes = 64 << 10;

// The TLS library keeps state per thread that it frees when the thread is gone, and frees
// its own globals when the process exits: a worker ending as the process exits could free
// the first after the second. Each worker gives its share back as it ends instead.
void release_tls_thread_state()
{
    OPENSSL_thread_stop();
}

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        base::add_thread_end_hook(release_tls_thread_state);
    });
}

ErrorCode error_from_curl(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_OUT_OF_MEMORY:
        return base::ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_PARTIAL_FILE:
        return ERROR_HTTP_BODY_CUT_SHORT;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return base::ERROR_FILE_NOT_FOUND;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
        return base::ERROR_ACCESS_DENIED;
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

bool starts_with_no_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i]))
            != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty()
        && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Decimal digits as a 64-bit number; nullopt for anything else, a sign included, and for a
// number that does not fit.
std::optional<std::uint64_t> parse_length(std::string_view text)
{
    text = trim(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto const digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool contains_no_case(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (starts_with_no_case(text.substr(at), part)) return true;
    return false;
}

// Whether a status line ("HTTP/1.1 200 OK", "HTTP/2 404") holds a status: the version, one
// space, three digits of which the first is not 0, then the end or a space and a reason.
bool has_status(std::string_view line)
{
    line = trim(line);
    auto const space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view const rest = line.substr(space + 1);
    if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return rest[0] != '0';
}

// Whether the transfer codings of an answer's Transfer-Encoding headers (a list, empty items
// and "identity" among them) name no coding at all.
bool names_no_coding(std::string_view codings)
{
    for (;;) {
        auto const comma = codings.find(',');
        std::string_view const item = trim(codings.substr(0, comma));
        if (!item.empty() && !(item.size() == 8 && starts_with_no_case(item, "identity"))) return false;
        if (comma == std::string_view::npos) return true;
        codings.remove_prefix(comma + 1);
    }
}

// The value of a Content-Length header: one length, or a list of equal ones. nullopt when
// it does not parse; `conflict` set when the list holds different lengths.
// (The length is at most 64 bits: a longer one does not parse.)
std::optional<std::uint64_t> parse_length_list(std::string_view text, bool& conflict)
{
    std::optional<std::uint64_t> length;
    for (;;) {
        auto const comma = text.find(',');
        auto const value = parse_length(text.substr(0, comma));
        if (!value) return std::nullopt;
        if (length && *length != *value) conflict = true;
        length = value;
        if (comma == std::string_view::npos) return length;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

struct Request::Impl {
    virtual ~Impl() = default;
    virtual std::uint32_t status_code() const { return 0; }
    virtual std::optional<std::uint64_t> content_length() const = 0;
    virtual std::string transfer_coding() const { return {}; }
    virtual std::string content_coding() const { return {}; }
    // The address the request went to last (after redirects); empty when unknown.
    virtual std::string answering_url() const { return {}; }
    virtual bool set_option(Option option, std::uint32_t value) = 0;
    virtual bool read(std::span<std::byte> buffer, std::size_t& got) = 0;
};

namespace {

// A "file:" address read through the platform's files.
class FileRequest final : public Request::Impl {
public:
    FileRequest(std::shared_ptr<Session::State> session, base::File file)
        : m_session(std::move(session))
        , m_file(std::move(file))
    { }

    std::optional<std::uint64_t> content_length() const override { return m_file.size(); }

    bool set_option(Option option, std::uint32_t) override
    {
        if (option == Option::ReceiveTimeout || option == Option::SendTimeout) return true;
        base::set_last_error(ERROR_INTERNET_INVALID_OPTION);
        return false;
    }

    bool read(std::span<std::byte> buffer, std::size_t& got) override
    {
        got = 0;
        while (got < buffer.size()) {
            if (m_session->closed) {
                base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
                return false;
            }
            auto n = m_file.read(buffer.subspan(got));
            if (!n) return false;
            if (*n == 0) break;
            got += *n;
        }
        return true;
    }

private:
    std::shared_ptr<Session::State> m_session;
    base::File m_file;
};

// An HTTP, HTTPS or FTP transfer, driven by the reading thread through its own multi handle
// so that a session close can wake it from any wait.
class CurlRequest final : public Request::Impl {
public:
    enum class Mode { Get, SizeOnly };

    // What a transfer goes to: the address, whether it speaks HTTP, and the login it sends.
    struct Target {
        std::string url;
        bool http { false };
        // Redirects go to http and https only (else ftp too).
        bool http_only { false };
        // Sent with HTTP Basic authentication when `login` is set.
        bool login { false };
        std::string user;
        std::string password;
    };

    explicit CurlRequest(std::shared_ptr<Session::State> session)
        : m_session(std::move(session))
    {
        m_receive_timeout_ms = m_session->receive_timeout_ms;
        m_send_timeout_ms = m_session->send_timeout_ms;
    }

    ~CurlRequest() override
    {
        if (m_registered) m_session->remove_waker(m_waker);
        // Removing an unfinished transfer closes its connection; finished ones stay open in
        // the multi handle for the session's next request.
        if (m_added) curl_multi_remove_handle(m_multi, m_easy);
        m_transfer.multi = m_multi;
        m_transfer.easy = m_easy;
        if (m_pending.capacity() <= kKeptBuffer) {
            m_pending.clear();
            m_transfer.body = std::move(m_pending);
        }
        m_session->give_back_transfer(std::move(m_transfer));
    }

    // Starts the transfer and runs it until the response's headers are in (HTTP), the first
    // data arrives (FTP) or it ends. False with the last error set.
    bool start(
        Target const& target, std::string_view headers, Mode mode, HttpVersion version = HttpVersion::Default)
    {
        m_http = target.http;
        m_transfer = m_session->take_transfer();
        m_multi = m_transfer.multi ? m_transfer.multi : curl_multi_init();
        m_easy = m_transfer.easy ? m_transfer.easy : curl_easy_init();
        m_pending = std::move(m_transfer.body);
        m_pending.clear();
        if (!m_easy || !m_multi) return fail(ERROR_INTERNET_OUT_OF_HANDLES);

        // The options every request of the session shares are set once per easy handle; a
        // reused handle keeps them (the session's agent does not change).
        if (!m_transfer.configured) {
            curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
            if (CURLSH* share = m_session->share_handle()) curl_easy_setopt(m_easy, CURLOPT_SHARE, share);
            curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 10L);
            curl_easy_setopt(m_easy, CURLOPT_USERAGENT, m_session->agent.c_str());
            curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlRequest::on_body);
            curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlRequest::on_header);
            curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
            curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &CurlRequest::on_handshake_start);
            m_transfer.configured = true;
        }

        // The header list of the handle's last request serves again when the headers are
        // the same text.
        if (!m_transfer.headers || m_transfer.header_text != headers) {
            curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, nullptr);
            if (m_transfer.headers) curl_slist_free_all(m_transfer.headers);
            m_transfer.headers = nullptr;
            m_transfer.header_text.clear();
            curl_slist* list = nullptr;
            for (std::string_view rest = headers; !rest.empty();) {
                auto end = rest.find('\n');
                auto line = trim(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
                if (line.empty()) continue;
                curl_slist* longer = curl_slist_append(list, std::string(line).c_str());
                if (!longer) {
                    if (list) curl_slist_free_all(list);
                    return fail(base::ERROR_NOT_ENOUGH_MEMORY);
                }
                list = longer;
            }
            m_transfer.headers = list;
            if (list) m_transfer.header_text = std::string(headers);
        }
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_transfer.headers);

        curl_easy_setopt(m_easy, CURLOPT_URL, target.url.c_str());
        m_curl_message[0] = '\0';
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_curl_message);
        // Set on every request, like the version below: a reused handle keeps the last
        // request's protocols and login otherwise.
        char const* const protocols = target.http_only ? "http,https" : "http,https,ftp";
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(m_easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(m_easy, CURLOPT_USERNAME, target.login ? target.user.c_str() : nullptr);
        curl_easy_setopt(m_easy, CURLOPT_PASSWORD, target.login ? target.password.c_str() : nullptr);
        // Set on every request: a reused handle keeps the last request's version otherwise.
        curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION,
            static_cast<long>(
                version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_NONE));
        curl_easy_setopt(
            m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_session->connect_timeout_ms.load()));
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, this);
        // A GET clears the body-less mode a size query of the handle's last request set.
        if (mode == Mode::SizeOnly)
            curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        else
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) return fail(ERROR_INTERNET_INTERNAL_ERROR);
        m_added = true;

        m_waker = m_session->add_waker([multi = m_multi] { curl_multi_wakeup(multi); });
        m_registered = true;

        m_last_activity = Clock::now();
        if (!pump([this] { return m_headers_done; })) return false;
        // A transfer that failed after its headers fails on read, after the bytes it got.
        if (m_done && m_result != CURLE_OK && !m_headers_done) return fail(transfer_error());
        if (m_http && !m_headers_done) {
            long code = 0;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
            m_status = static_cast<std::uint32_t>(code);
        }
        return true;
    }

    std::uint32_t status_code() const override { return m_http ? m_status : 0; }

    // The address of the response that came last, after any redirects, or the one the transfer
    // failed on; empty when unknown.
    std::string answering_url() const override
    {
        char* url = nullptr;
        if (curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
        return url;
    }

    std::string transfer_coding() const override { return m_transfer_coding; }
    std::string content_coding() const override { return m_content_coding; }

    std::optional<std::uint64_t> content_length() const override
    {
        if (m_length) return m_length;
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            return static_cast<std::uint64_t>(length);
        return std::nullopt;
    }

    bool set_option(Option option, std::uint32_t value) override
    {
        switch (option) {
        case Option::ReceiveTimeout:
            m_receive_timeout_ms = value;
            return true;
        case Option::SendTimeout:
            m_send_timeout_ms = value;
            return true;
        default:
            base::set_last_error(ERROR_INTERNET_INVALID_OPTION);
            return false;
        }
    }

    bool read(std::span<std::byte> buffer, std::size_t& got) override
    {
        got = 0;
        m_last_activity = Clock::now();
        while (got < buffer.size()) {
            if (m_session->closed) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
            if (m_pending_pos < m_pending.size()) {
                auto n = std::min(buffer.size() - got, m_pending.size() - m_pending_pos);
                std::memcpy(buffer.data() + got, m_pending.data() + m_pending_pos, n);
                m_pending_pos += n;
                got += n;
                if (m_pending_pos == m_pending.size()) {
                    m_pending.clear();
                    m_pending_pos = 0;
                }
                continue;
            }
            // A body of a known length whose transfer codings name none ends at that length,
            // whatever follows it (libcurl would read such a body up to the connection's end).
            if (m_body_limit && m_body_bytes == *m_body_limit) break;
            if (m_paused) {
                m_paused = false;
                curl_easy_pause(m_easy, CURLPAUSE_CONT);
                continue;
            }
            if (m_done) {
                if (m_result != CURLE_OK) return fail(transfer_error());
                if (m_body_limit && m_body_bytes < *m_body_limit) return fail(ERROR_HTTP_BODY_CUT_SHORT);
                break;
            }
            // Body bytes that arrive while the reader waits go straight into its buffer; only
            // what does not fit is held back.
            m_out = buffer.data() + got;
            m_out_left = buffer.size() - got;
            std::size_t const room = m_out_left;
            bool const pumped = pump([this, room] {
                return m_out_left < room || m_pending_pos < m_pending.size() || m_paused
                    || (m_body_limit && m_body_bytes == *m_body_limit);
            });
            got += room - m_out_left;
            m_out = nullptr;
            m_out_left = 0;
            if (!pumped) return false;
        }
        return true;
    }

    std::optional<std::uint64_t> size_after_headers()
    {
        if (!pump([] { return false; })) return std::nullopt;
        if (m_result != CURLE_OK) {
            fail(transfer_error());
            return std::nullopt;
        }
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK
            || length < 0) {
            fail(base::ERROR_NOT_SUPPORTED);
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(length);
    }

private:
    bool fail(ErrorCode code)
    {
        base::set_last_error(code);
        return false;
    }

    // The error of a finished, failed transfer; a response this client refused is reported
    // as the refusal it is, not as the aborted write that ended it. libcurl gives one code to
    // several faults of an answer; its message tells them apart.
    ErrorCode transfer_error() const
    {
        if (m_refusal != 0) return m_refusal;
        std::string_view const message(m_curl_message);
        switch (m_result) {
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: {
            long os_error = 0;
            curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &os_error);
            if (os_error == ECONNRESET || os_error == EPIPE) return ERROR_INTERNET_CONNECTION_RESET;
            if (contains_no_case(message, "chunk")) return ERROR_HTTP_BAD_CHUNK;
            if (contains_no_case(message, "header")) return ERROR_HTTP_HEADERS_TOO_LONG;
            return m_result == CURLE_SEND_ERROR ? ERROR_INTERNET_CONNECTION_RESET
                                                : ERROR_INTERNET_CONNECTION_ABORTED;
        }
        case CURLE_OUT_OF_MEMORY:
            // A header line longer than libcurl takes.
            if (contains_no_case(message, "header")) return ERROR_HTTP_HEADERS_TOO_LONG;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            if (contains_no_case(message, "content-length")) return ERROR_HTTP_BAD_CONTENT_LENGTH;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // An answer without a status line ("HTTP/0.9") or without a status, or a redirect this
            // client does not follow.
            if (contains_no_case(message, "HTTP/0.9")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
            // A status line whose status is no three digits.
            if (contains_no_case(message, "response code")) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
            if (m_block_has_location && m_block_status >= 300 && m_block_status < 400)
                return ERROR_INTERNET_REDIRECT_SCHEME_CHANGE;
            break;
        default:
            break;
        }
        return error_from_curl(m_result);
    }

    // True while the transfer keeps up the least rate: over each receive time-out spent
    // waiting inside pump() (time the reader spends elsewhere does not count) at least
    // kMinBytesPerSecond per second must arrive.
    bool fast_enough(Clock::time_point now)
    {
        m_window_waited += now - m_window_tick;
        m_window_tick = now;
        auto const window = std::chrono::milliseconds(m_receive_timeout_ms);
        if (m_window_waited < window) return true;
        std::uint64_t const least = kMinBytesPerSecond * m_receive_timeout_ms / 1000;
        if (m_window_bytes < least) return false;
        m_window_waited = Clock::duration::zero();
        m_window_bytes = 0;
        return true;
    }

    // True once the connection stands and the request goes out. A reused connection has no
    // connect time of its own, but it has a pre-transfer time like a new one.
    bool connected() const
    {
        curl_off_t connect = 0;
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        return connect > 0 || pretransfer > 0;
    }

    // Runs the transfer until `until` holds or it ends. False with the last error set when
    // the session closes or nothing arrives within the receive time-out.
    template<typename Until>
    bool pump(Until until)
    {
        m_window_tick = Clock::now();
        for (;;) {
            if (m_session->closed) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
            int running = 0;
            if (curl_multi_perform(m_multi, &running) != CURLM_OK) return fail(ERROR_INTERNET_INTERNAL_ERROR);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    m_done = true;
                    m_result = msg->data.result;
                }
            }
            if (m_done || until()) return true;
            auto now = Clock::now();
            if (!connected()) {
                m_window_tick = now;
                // The connect time-out bounds the TCP connect alone; a TLS handshake that the
                // server leaves unanswered gets no more time than a silent answer would.
                if (!m_handshaking)
                    m_last_activity = now;
                else if (m_receive_timeout_ms != 0
                    && now - m_last_activity > std::chrono::milliseconds(m_receive_timeout_ms))
                    return fail(ERROR_INTERNET_TIMEOUT);
            } else if (m_receive_timeout_ms != 0 // a zero time-out sets no limit
                && (now - m_last_activity > std::chrono::milliseconds(m_receive_timeout_ms)
                    || !fast_enough(now))) {
                return fail(ERROR_INTERNET_TIMEOUT);
            }
            curl_multi_poll(m_multi, nullptr, 0, kPollSliceMs, nullptr);
        }
    }

    // libcurl sets up the TLS context of a new connection once its TCP connect stands, right
    // before the handshake.
    static CURLcode on_handshake_start(CURL*, void*, void* self) noexcept
    {
        auto* r = static_cast<CurlRequest*>(self);
        if (!r->m_handshaking) r->m_last_activity = Clock::now();
        r->m_handshaking = true;
        return CURLE_OK;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept
    {
        auto* r = static_cast<CurlRequest*>(self);
        size_t const given = size * count;
        size_t n = given;
        // Bytes past a body's length (when its codings name none) are no part of it: they end
        // the transfer.
        if (r->m_body_limit) {
            std::uint64_t const left = *r->m_body_limit - r->m_body_bytes;
            if (left == 0) return 0;
            n = static_cast<size_t>(std::min<std::uint64_t>(n, left));
        }
        try {
            if (r->m_pending.size() - r->m_pending_pos >= kMaxPending) {
                r->m_paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (r->m_pending_pos > 0 && r->m_pending_pos == r->m_pending.size()) {
                r->m_pending.clear();
                r->m_pending_pos = 0;
            }
            std::size_t direct = 0;
            if (r->m_out_left > 0 && r->m_pending.empty()) {
                direct = std::min(n, r->m_out_left);
                std::memcpy(r->m_out, data, direct);
                r->m_out += direct;
                r->m_out_left -= direct;
            }
            r->m_pending.insert(r->m_pending.end(), data + direct, data + n);
        } catch (...) {
            return 0; // libcurl then fails the transfer
        }
        r->m_headers_done = true;
        r->m_last_activity = Clock::now();
        r->m_window_bytes += n;
        r->m_body_bytes += n;
        return given;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept
    {
        auto* r = static_cast<CurlRequest*>(self);
        size_t n = size * count;
        r->m_last_activity = Clock::now();
        r->m_window_bytes += n;
        if (!r->m_http) return n;
        std::string_view line(data, n);
        if (starts_with_no_case(line, "HTTP/")) {
            // A status line without a status ("HTTP/X") is no answer this client can read.
            if (!has_status(line)) {
                r->m_refusal = ERROR_HTTP_INVALID_SERVER_RESPONSE;
                return 0;
            }
            auto const code = parse_length(line.substr(line.find(' ') + 1, 3));
            r->m_block_status = code ? static_cast<std::uint32_t>(*code) : 0;
            r->m_block_has_location = false;
            r->m_block_length.reset();
            r->m_block_transfer_coding.clear();
            r->m_block_has_transfer_coding = false;
            r->m_block_content_coding.clear();
        } else if (trim(line).empty()) {
            bool informational = r->m_block_status >= 100 && r->m_block_status < 200;
            bool followed = r->m_block_status >= 300 && r->m_block_status < 400 && r->m_block_has_location;
            if (!informational && !followed) {
                r->m_status = r->m_block_status;
                r->m_length = r->m_block_length;
                r->m_transfer_coding = r->m_block_transfer_coding;
                r->m_content_coding = r->m_block_content_coding;
                // A Transfer-Encoding that names no coding (empty, "identity") leaves the body
                // its Content-Length: libcurl, which then takes none, is held to it.
                if (r->m_block_has_transfer_coding && r->m_length && names_no_coding(r->m_transfer_coding))
                    r->m_body_limit = r->m_length;
                r->m_headers_done = true;
            }
        } else if (starts_with_no_case(line, "location:")) {
            r->m_block_has_location = !trim(line.substr(9)).empty();
        } else if (starts_with_no_case(line, "transfer-encoding:")) {
            std::string_view const coding = trim(line.substr(18));
            r->m_block_has_transfer_coding = true;
            if (!r->m_block_transfer_coding.empty()) r->m_block_transfer_coding += ", ";
            r->m_block_transfer_coding += coding;
        } else if (starts_with_no_case(line, "content-length:")) {
            // A response whose lengths disagree has no length to trust: it is refused (the
            // transfer ends here) rather than read to whichever length came last.
            // One that is no 64-bit length (a sign, a letter, too many digits) is refused too.
            bool conflict = false;
            auto const length = parse_length_list(line.substr(15), conflict);
            if (length && r->m_block_length && *length != *r->m_block_length) conflict = true;
            if (conflict || !length) {
                r->m_refusal
                    = conflict ? ERROR_HTTP_CONFLICTING_CONTENT_LENGTH : ERROR_HTTP_BAD_CONTENT_LENGTH;
                return 0;
            }
            r->m_block_length = length;
        } else if (starts_with_no_case(line, "content-encoding:")) {
            r->m_block_content_coding = trim(line.substr(17));
        }
        // The header lines of an answer are a few kilobytes; lines without end are refused.
        r->m_header_bytes += n;
        if (r->m_header_bytes > kMaxHeaderBytes) {
            r->m_refusal = ERROR_HTTP_HEADERS_TOO_LONG;
            return 0;
        }
        return n;
    }

    std::shared_ptr<Session::State> m_session;
    CURL* m_easy { nullptr };
    CURLM* m_multi { nullptr };
    Session::State::Transfer m_transfer;
    Session::State::WakerList::iterator m_waker {};
    bool m_registered { false };
    bool m_added { false };
    bool m_http { false };

    std::vector<char> m_pending;
    size_t m_pending_pos { 0 };
    // The free part of the reader's buffer while read() waits for body bytes.
    std::byte* m_out { nullptr };
    std::size_t m_out_left { 0 };
    bool m_paused { false };
    bool m_done { false };
    CURLcode m_result { CURLE_OK };

    std::uint32_t m_block_status { 0 };
    bool m_block_has_location { false };
    std::optional<std::uint64_t> m_block_length;
    std::string m_block_transfer_coding;
    bool m_block_has_transfer_coding { false };
    std::string m_transfer_coding;
    bool m_headers_done { false };
    std::uint32_t m_status { 0 };
    std::optional<std::uint64_t> m_length;
    // The length the body is held to, and the body bytes taken so far.
    std::optional<std::uint64_t> m_body_limit;
    std::uint64_t m_body_bytes { 0 };

    std::string m_block_content_coding;
    std::string m_content_coding;
    // The header bytes of all the answers of this request, redirects included.
    std::size_t m_header_bytes { 0 };

    // Why this client refused the answer (ERROR_HTTP_*); 0 when it did not.
    ErrorCode m_refusal { 0 };
    char m_curl_message[CURL_ERROR_SIZE] {};
    bool m_handshaking { false }; // a TLS handshake has begun
    // The progress of the current window of fast_enough().
    Clock::duration m_window_waited {};
    Clock::time_point m_window_tick {};
    std::uint64_t m_window_bytes { 0 };

    std::uint32_t m_receive_timeout_ms { 30000 };
    std::uint32_t m_send_timeout_ms { 30000 };
    Clock::time_point m_last_activity {};
};

} // namespace

Request::Request(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

Request::~Request() = default;

std::unique_ptr<Request> Request::open_url(Session& session, std::string_view url, std::string_view headers,
    std::uint32_t flags, HttpVersion version)
{
    (void)flags; // cache and connection flags: no cache here, connections are reused by libcurl
    if (session.is_closed()) {
        base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    auto parts = crack_url(url);
    if (!parts) return nullptr;
    switch (parts->scheme) {
    case Scheme::File: {
        auto const path = file_url_path(*parts);
        auto file
            = base::File::open(path, base::Access::Read, base::Share::Read, base::Creation::OpenExisting);
        if (!file) return nullptr;
        return std::unique_ptr<Request>(
            new Request(std::make_unique<FileRequest>(session.state(), std::move(*file))));
    }
    case Scheme::Http:
    case Scheme::Https:
    case Scheme::Ftp: {
        global_init();
        auto impl = std::make_unique<CurlRequest>(session.state());
        CurlRequest::Target target;
        target.url = std::string(url);
        target.http = parts->scheme != Scheme::Ftp;
        if (!impl->start(target, headers, CurlRequest::Mode::Get, version)) return nullptr;
        return std::unique_ptr<Request>(new Request(std::move(impl)));
    }
    case Scheme::Unknown:
        break;
    }
    base::set_last_error(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
}

std::uint32_t Request::status_code() const
{
    return m_impl->status_code();
}

std::optional<std::uint64_t> Request::content_length() const
{
    return m_impl->content_length();
}

bool Request::set_option(Option option, std::uint32_t value)
{
    return m_impl->set_option(option, value);
}

bool Request::read(std::span<std::byte> buffer, std::size_t& got)
{
    return m_impl->read(buffer, got);
}

std::optional<std::uint64_t> ftp_file_size(Session& session, std::string_view url)
{
    if (session.is_closed()) {
        base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
        return std::nullopt;
    }
    auto parts = crack_url(url);
    if (!parts) return std::nullopt;
    if (parts->scheme != Scheme::Ftp) {
        base::set_last_error(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return std::nullopt;
    }
    global_init();
    CurlRequest request(session.state());
    CurlRequest::Target target;
    target.url = std::string(url);
    if (!request.start(target, {}, CurlRequest::Mode::SizeOnly)) return std::nullopt;
    return request.size_after_headers();
}

} // namespace platform::inet

namespace platform::inet {

std::unique_ptr<HttpConnection> HttpConnection::connect(Session& session, std::string_view host,
    std::uint16_t port, std::string_view user, std::string_view password)
{
    if (session.is_closed()) {
        base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    if (host.empty()) {
        base::set_last_error(base::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::unique_ptr<HttpConnection> connection(new HttpConnection);
    connection->m_session = session.state();
    connection->m_host = std::string(host);
    connection->m_port = port;
    connection->m_user = std::string(user);
    connection->m_password = std::string(password);
    return connection;
}

std::unique_ptr<HttpRequest> HttpRequest::open(HttpConnection const& connection, std::string_view path,
    HttpVersion version, std::string_view accept, std::uint32_t flags)
{
    if (connection.m_session->closed) {
        base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    std::unique_ptr<HttpRequest> request(new HttpRequest);
    bool const secure = (flags & INTERNET_FLAG_SECURE) != 0;
    std::uint16_t const port = connection.port() != INTERNET_INVALID_PORT_NUMBER ? connection.port()
        : secure                                                                 ? 443
                                                                                 : 80;
    std::string host = connection.host();
    // A bare IPv6 address is bracketed in the address.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    request->m_url = (secure ? "https://" : "http://") + host + ":" + std::to_string(port);
    if (path.empty() || path.front() != '/') request->m_url += '/';
    request->m_url += path;
    request->m_session = connection.m_session;
    request->m_host = connection.host();
    request->m_port = port;
    if (!accept.empty()) request->m_headers = "Accept: " + std::string(accept);
    request->m_version = version;
    request->m_flags = flags;
    request->m_user = connection.user();
    request->m_password = connection.password();
    return request;
}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::send()
{
    // The earlier response goes first, so that its handles serve the new one.
    m_response.reset();
    m_status = 0;
    if (m_session->closed) {
        base::set_last_error(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    global_init();
    auto response = std::make_unique<CurlRequest>(m_session);
    CurlRequest::Target target;
    target.url = m_url;
    target.http = true;
    target.http_only = true;
    target.login = !m_user.empty() || !m_password.empty();
    target.user = m_user;
    target.password = m_password;
    if (!response->start(target, m_headers, CurlRequest::Mode::Get, m_version)) {
        m_last_url = response->answering_url();
        return false;
    }
    m_last_url = response->answering_url();
    m_status = response->status_code();
    // A 401 from a host a redirect led to: a login is asked for that host, and the request
    // goes there when sent again (the first host's login is not for it).
    if (m_status == 401) {
        std::string const answering = response->answering_url();
        if (auto const parts = answering.empty() ? std::nullopt : crack_url(answering);
            parts && answering != m_url) {
            if (parts->host != m_host || parts->port != m_port) {
                m_user.clear();
                m_password.clear();
            }
            m_url = answering;
            m_host = parts->host;
            m_port = parts->port;
        }
    }
    m_response = std::move(response);
    return true;
}

std::uint32_t HttpRequest::status_code() const
{
    return m_status;
}

std::optional<std::uint64_t> HttpRequest::content_length() const
{
    return m_response ? m_response->content_length() : std::nullopt;
}

std::string HttpRequest::transfer_coding() const
{
    return m_response ? m_response->transfer_coding() : std::string();
}

std::string HttpRequest::content_coding() const
{
    return m_response ? m_response->content_coding() : std::string();
}

bool HttpRequest::read(std::span<std::byte> buffer, std::size_t& got)
{
    got = 0;
    if (!m_response) {
        base::set_last_error(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return false;
    }
    return m_response->read(buffer, got);
}

void HttpRequest::set_credentials(std::string_view user, std::string_view password)
{
    m_user = std::string(user);
    m_password = std::string(password);
}

} // namespace platform::inet
