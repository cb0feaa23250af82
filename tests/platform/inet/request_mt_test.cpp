#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"
#include "platform/inet/session.h"
#include "platform/inet/url_parts.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>

using namespace platform::inet;
using namespace std::chrono_literals;
using krbtest::HttpServer;
using krbtest::idle;
using krbtest::RawServer;
using krbtest::send_text;

namespace {

std::string read_all(Request& request, bool& ok, size_t chunk = 4096)
{
    std::string out;
    std::vector<std::byte> buffer(chunk);
    ok = true;
    for (;;) {
        size_t got = 0;
        if (!request.read(buffer, got)) {
            ok = false;
            return out;
        }
        out.append(reinterpret_cast<char const*>(buffer.data()), got);
        if (got < buffer.size()) return out;
    }
}

constexpr char kAccept[] = "Accept: */*\r\n\r\n";

// The whole body of `url` read on `session`; "(failed)" when the open or a read fails.
std::string fetch(Session& session, std::string const& url)
{
    auto request = Request::open_url(session, url, kAccept, 0);
    if (!request) return "(failed)";
    bool ok = false;
    std::string body = read_all(*request, ok);
    return ok ? body : "(failed)";
}

// Opens `url` on `session` on a thread of its own; the last error of the open (0 when it opened).
std::future<platform::base::ErrorCode> open_elsewhere(Session& session, std::string url)
{
    return std::async(std::launch::async, [&session, url]() -> platform::base::ErrorCode {
        if (Request::open_url(session, url, kAccept, 0)) return 0;
        return platform::base::get_last_error();
    });
}

} // namespace

TEST(Request, ReadsBodyExactlyAndSendsAgentAndAccept)
{
    // What the server's threads touch is declared first: it outlives the server and them.
    std::string agent_seen, accept_seen;
    HttpServer http;
    http.server().Get("/a.imh", [&](httplib::Request const& req, httplib::Response& res) {
        agent_seen = req.get_header_value("User-Agent");
        accept_seen = req.get_header_value("Accept");
        res.set_content(std::string("0123456789"), "application/octet-stream");
    });
    auto session = Session::open("KRB INet2");
    auto request = Request::open_url(*session, http.url("/a.imh"), kAccept, 0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status_code(), 200u);
    EXPECT_EQ(request->content_length(), 10u);
    std::vector<std::byte> buffer(4);
    size_t got = 0;
    ASSERT_TRUE(request->read(buffer, got));
    EXPECT_EQ(got, 4u);
    bool ok = false;
    EXPECT_EQ(read_all(*request, ok), "456789");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(request->read(buffer, got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(agent_seen, "KRB INet2");
    EXPECT_EQ(accept_seen, "*/*");
}

TEST(Request, EachRequestOfASessionSendsItsOwnHeaders)
{
    std::mutex mutex;
    std::vector<std::string> seen;
    HttpServer http;
    http.server().Get("/h", [&](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.get_header_value("Accept") + "|" + req.get_header_value("X-Tile"));
        res.set_content("h", "text/plain");
    });
    struct Case {
        char const* headers;
        char const* seen;
    };
    Case const cases[] = {
        { "Accept: */*\r\n\r\n", "*/*|" },
        { "Accept: image/jpeg\r\nX-Tile: 3\r\n\r\n", "image/jpeg|3" },
        { "Accept: image/jpeg\r\nX-Tile: 3\r\n\r\n", "image/jpeg|3" },
        { "", "*/*|" },
        { "X-Tile: 4\r\n", "*/*|4" },
    };
    // One session, one thread: every request reuses the handles of the one before.
    auto session = Session::open("test");
    for (auto const& c : cases) {
        auto request = Request::open_url(*session, http.url("/h"), c.headers, 0);
        ASSERT_TRUE(request) << c.headers;
        bool ok = false;
        EXPECT_EQ(read_all(*request, ok), "h");
        std::lock_guard lock(mutex);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.seen) << c.headers;
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

// The version each request asks for holds on a handle reused from a request that asked for
// another.
TEST(Request, EachRequestAsksForItsOwnHttpVersion)
{
    std::mutex mutex;
    std::vector<std::string> seen;
    HttpServer http;
    http.server().Get("/v", [&](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.version);
        res.set_content("v", "text/plain");
    });
    auto session = Session::open("test");
    for (auto version : { HttpVersion::Http10, HttpVersion::Default, HttpVersion::Http10 }) {
        auto request = Request::open_url(*session, http.url("/v"), {}, 0, version);
        ASSERT_TRUE(request);
        bool ok = false;
        EXPECT_EQ(read_all(*request, ok), "v");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string> { "HTTP/1.0", "HTTP/1.1", "HTTP/1.0" }));
}

TEST(Request, ReportsTheStatusOfEveryAnswer)
{
    HttpServer http;
    for (int code : { 401, 404, 414, 500 }) {
        http.server().Get(
            "/" + std::to_string(code), [code](httplib::Request const&, httplib::Response& res) {
                res.status = code;
                res.set_content("no", "text/plain");
            });
    }
    auto session = Session::open("test");
    for (std::uint32_t code : { 401u, 404u, 414u, 500u }) {
        auto request = Request::open_url(*session, http.url("/" + std::to_string(code)), kAccept, 0);
        ASSERT_TRUE(request) << code;
        EXPECT_EQ(request->status_code(), code);
    }
}

TEST(Request, FollowsRedirectsAndReadsChunkedAndUnsizedBodies)
{
    // The body is declared before the server: its threads may still be in the provider when a
    // transfer ends early, and they stop only when the server goes.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    HttpServer http;
    http.server().Get(
        "/moved", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/chunked"); });
    http.server().Get("/chunked", [&](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= big.size()) {
                    sink.done();
                    return true;
                }
                size_t n = std::min<size_t>(65536, big.size() - offset);
                sink.write(big.data() + offset, n);
                return true;
            });
    });
    auto session = Session::open("test");
    auto request = Request::open_url(*session, http.url("/moved"), kAccept, 0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status_code(), 200u);
    EXPECT_FALSE(request->content_length());
    bool ok = false;
    // Odd-sized reads across the paused-transfer threshold.
    EXPECT_EQ(read_all(*request, ok, 99991), big);
    EXPECT_TRUE(ok);

    RawServer unsized([](int fd, std::atomic<bool> const&) {
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nno length here");
    });
    auto plain = Request::open_url(*session, unsized.url("/x"), kAccept, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(read_all(*plain, ok), "no length here");
    EXPECT_TRUE(ok);
}

TEST(Request, ABodyCutShortFailsInsteadOfEndingCleanly)
{
    RawServer server([](int fd, std::atomic<bool> const&) {
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'));
    });
    auto session = Session::open("test");
    auto request = Request::open_url(*session, server.url("/cut"), kAccept, 0);
    ASSERT_TRUE(request);
    std::vector<std::byte> buffer(100);
    size_t got = 0;
    EXPECT_FALSE(request->read(buffer, got));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_HTTP_BODY_CUT_SHORT);
}

TEST(Request, AStalledServerTimesOut)
{
    RawServer server([](int fd, std::atomic<bool> const& stop) {
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        idle(stop, 20s);
    });
    auto session = Session::open("test");
    session->set_option(Option::ReceiveTimeout, 300);
    auto request = Request::open_url(*session, server.url("/stall"), kAccept, 0);
    ASSERT_TRUE(request);
    std::vector<std::byte> buffer(100);
    size_t got = 0;
    EXPECT_FALSE(request->read(buffer, got));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_INTERNET_TIMEOUT);

    // Silence before the headers times out the open as well.
    RawServer silent([](int fd, std::atomic<bool> const& stop) { idle(stop, 20s); });
    EXPECT_FALSE(Request::open_url(*session, silent.url("/"), kAccept, 0));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_INTERNET_TIMEOUT);
}

// A server that takes the connection but never answers the TLS handshake times out within the
// receive time-out, however long the connect time-out is: the handshake is no part of the
// connect that time-out bounds. Should the handshake hang, the session is closed after a
// while, which fails the open as cancelled instead.
TEST(Request, AnUnansweredTlsHandshakeTimesOut)
{
    RawServer silent([](int, std::atomic<bool> const& stop) { idle(stop, 120s); });
    std::string const url = "https" + silent.url("/a.png").substr(4);
    for (bool const http_request : { false, true }) {
        SCOPED_TRACE(http_request ? "HttpRequest" : "Request::open_url");
        auto session = Session::open("test");
        session->set_option(Option::ConnectTimeout, 600000);
        session->set_option(Option::ReceiveTimeout, 300);
        auto result = std::async(std::launch::async, [&]() -> platform::base::ErrorCode {
            if (!http_request)
                return Request::open_url(*session, url, kAccept, 0) ? 0 : platform::base::get_last_error();
            auto const parts = crack_url(url);
            auto connection = HttpConnection::connect(*session, parts->host, parts->port);
            auto request = HttpRequest::open(
                *connection, parts->path, HttpVersion::Http10, "*/*", INTERNET_FLAG_SECURE);
            return request->send() ? 0 : platform::base::get_last_error();
        });
        if (result.wait_for(20s) != std::future_status::ready) session->close();
        EXPECT_EQ(result.get(), ERROR_INTERNET_TIMEOUT);
    }
}

// A zero receive time-out is no limit: a slow answer is read whole, however late its bytes come.
TEST(Request, AZeroReceiveTimeOutSetsNoLimit)
{
    RawServer server([](int fd, std::atomic<bool> const& stop) {
        krbtest::read_request(fd);
        std::this_thread::sleep_for(200ms);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
        std::this_thread::sleep_for(200ms);
        send_text(fd, "def");
        idle(stop, 2s);
    });
    auto session = Session::open("test");
    auto request = Request::open_url(*session, server.url("/slow"), kAccept, 0);
    ASSERT_TRUE(request);
    request->set_option(Option::ReceiveTimeout, 0);
    std::vector<std::byte> buffer(6);
    size_t got = 0;
    ASSERT_TRUE(request->read(buffer, got));
    EXPECT_EQ(got, 6u);
}

TEST(Request, ConflictingContentLengthsAreAnInvalidResponse)
{
    RawServer server([](int fd, std::atomic<bool> const&) {
        krbtest::read_request(fd);
        send_text(fd,
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 5000\r\n\r\n"
                + std::string(5000, 'x'));
    });
    auto session = Session::open("test");
    EXPECT_FALSE(Request::open_url(*session, server.url("/"), kAccept, 0));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_HTTP_CONFLICTING_CONTENT_LENGTH);
}

// Each way an answer can be broken or refused leaves its own last error, at the open or at the
// read of the body, so that a caller can say which it was.
TEST(Request, EachFaultOfAnAnswerHasItsOwnError)
{
    auto reply = [](std::string text) { return RawServer::reply_then_hold(std::move(text), 0ms); };
    std::string const endless_lines = [] {
        std::string lines = "HTTP/1.1 200 OK\r\n";
        while (lines.size() < (200u << 10))
            lines += "X-Filler: " + std::string(1000, 'f') + "\r\n";
        return lines;
    }();
    struct Case {
        char const* what;
        RawServer::Handler handler;
        ErrorCode error;
    };
    Case const cases[] = {
        { "a reset connection",
            [](int fd, std::atomic<bool> const&) {
                krbtest::read_request(fd);
                linger const reset { 1, 0 }; // closing now sends a reset
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            },
            ERROR_INTERNET_CONNECTION_RESET },
        { "a connection closed unanswered",
            [](int fd, std::atomic<bool> const&) { krbtest::read_request(fd); },
            ERROR_INTERNET_CONNECTION_ABORTED },
        { "a body cut short", reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x')),
            ERROR_HTTP_BODY_CUT_SHORT },
        { "a redirect loop", reply("HTTP/1.1 302 Found\r\nLocation: /loop\r\nConnection: close\r\n\r\n"),
            ERROR_HTTP_REDIRECT_FAILED },
        { "a redirect to a file: address",
            reply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nConnection: close\r\n\r\n"),
            ERROR_INTERNET_REDIRECT_SCHEME_CHANGE },
        { "header lines without end", reply(endless_lines), ERROR_HTTP_HEADERS_TOO_LONG },
        { "a garbage status line", reply("garbage\r\n\r\nmore garbage"), ERROR_HTTP_INVALID_SERVER_RESPONSE },
        { "a status line without a status", reply("HTTP/X\r\nContent-Length: 3\r\n\r\nabc"),
            ERROR_HTTP_INVALID_SERVER_RESPONSE },
        { "a status of two digits", reply("HTTP/1.1 20 OK\r\nContent-Length: 3\r\n\r\nabc"),
            ERROR_HTTP_INVALID_SERVER_RESPONSE },
        { "a status of four digits", reply("HTTP/1.1 2000 OK\r\nContent-Length: 3\r\n\r\nabc"),
            ERROR_HTTP_INVALID_SERVER_RESPONSE },
        { "a status that is no number", reply("HTTP/1.1 2x0 OK\r\nContent-Length: 3\r\n\r\nabc"),
            ERROR_HTTP_INVALID_SERVER_RESPONSE },
        { "a body cut short under a Transfer-Encoding that names no coding",
            reply("HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nContent-Length: 10\r\nConnection: "
                  "close\r\n\r\nabc"),
            ERROR_HTTP_BODY_CUT_SHORT },
        { "a negative Content-Length", reply("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"),
            ERROR_HTTP_BAD_CONTENT_LENGTH },
        { "a Content-Length beyond 64 bits",
            reply("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"),
            ERROR_HTTP_BAD_CONTENT_LENGTH },
        { "two Content-Lengths",
            reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde"),
            ERROR_HTTP_CONFLICTING_CONTENT_LENGTH },
        { "a bad chunk",
            reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nZZ\r\nabc\r\n"),
            ERROR_HTTP_BAD_CHUNK },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.handler);
        auto session = Session::open("test");
        auto request = Request::open_url(*session, server.url("/x"), kAccept, 0);
        if (request) {
            bool ok = true;
            read_all(*request, ok);
            EXPECT_FALSE(ok);
        }
        EXPECT_EQ(platform::base::get_last_error(), c.error);
    }
}

// A Transfer-Encoding that names no coding (empty, "identity", a list of such) leaves the body
// its Content-Length: that many bytes are read, whatever follows them, whether the server then
// closes the connection or keeps it open.
TEST(Request, ABodyWhoseCodingsNameNoneEndsAtItsLength)
{
    for (char const* coding : { "", " ", "identity", "Identity, ", "identity, identity" })
        for (auto const hold : { 0ms, 3000ms }) {
            SCOPED_TRACE(
                std::string("Transfer-Encoding: \"") + coding + "\", held " + std::to_string(hold.count()));
            RawServer server(RawServer::reply_then_hold(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ")
                    + coding + "\r\nContent-Length: 3\r\n\r\nabcdef",
                hold));
            auto session = Session::open("test");
            session->set_option(Option::ReceiveTimeout, 2000);
            auto request = Request::open_url(*session, server.url("/x"), kAccept, 0);
            ASSERT_TRUE(request);
            EXPECT_EQ(request->content_length(), std::optional<std::uint64_t>(3));
            bool ok = false;
            EXPECT_EQ(read_all(*request, ok), "abc");
            EXPECT_TRUE(ok) << platform::base::get_last_error();
        }
}

// A close from another thread ends an open blocked in the connect, an open waiting for the
// answer and a blocked read, each as cancelled and long before any time-out could.
TEST(Request, ClosingTheSessionCancelsBlockedConnectsOpensAndReads)
{
    krbtest::UnansweredPort unanswered;
    RawServer silent([](int, std::atomic<bool> const& stop) { idle(stop, 120s); });
    RawServer trickle([](int fd, std::atomic<bool> const& stop) {
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
        idle(stop, 120s);
    });
    struct Case {
        char const* what;
        std::string url;
    } const cases[] = {
        { "connect", unanswered.url("/") },
        { "answer", silent.url("/") },
        { "read", trickle.url("/") },
    };
    for (auto const& c : cases) {
        auto session = Session::open("test");
        for (Option option : { Option::ConnectTimeout, Option::ReceiveTimeout, Option::SendTimeout })
            session->set_option(option, 600000);
        std::atomic<bool> started { false };
        auto result = std::async(std::launch::async, [&]() -> platform::base::ErrorCode {
            started = true;
            auto request = Request::open_url(*session, c.url, kAccept, 0);
            if (!request) return platform::base::get_last_error();
            std::vector<std::byte> buffer(1000);
            size_t got = 0;
            if (request->read(buffer, got)) return 0;
            return platform::base::get_last_error();
        });
        while (!started)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        auto const closed_at = std::chrono::steady_clock::now();
        session->close();
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 2s) << c.what;
        EXPECT_EQ(result.get(), ERROR_INTERNET_OPERATION_CANCELLED) << c.what;
        EXPECT_FALSE(Request::open_url(*session, silent.url("/"), kAccept, 0));
        EXPECT_EQ(platform::base::get_last_error(), ERROR_INTERNET_OPERATION_CANCELLED);
    }
}

// A server that goes silent on a kept-alive connection times out like one on a new
// connection: a reused connection has no connect time of its own.
TEST(Request, AStallOnAReusedConnectionTimesOut)
{
    std::atomic<int> connections { 0 };
    RawServer server([&](int fd, std::atomic<bool> const& stop) {
        ++connections;
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        krbtest::read_request(fd);
        idle(stop, 120s);
    });
    auto session = Session::open("test");
    session->set_option(Option::ReceiveTimeout, 300);
    EXPECT_EQ(fetch(*session, server.url("/a")), "abc");
    auto second = open_elsewhere(*session, server.url("/b"));
    if (second.wait_for(60s) != std::future_status::ready) session->close();
    EXPECT_EQ(second.get(), ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(connections.load(), 1);
}

// Requests made one after another on a session reuse its connections, also from different
// threads; requests at the same time use connections of their own.
TEST(Request, FinishedRequestsLeaveTheirConnectionsToTheNext)
{
    std::mutex mutex;
    std::set<int> ports;
    HttpServer http;
    http.server().set_keep_alive_max_count(100);
    http.server().Get("/t", [&](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        ports.insert(req.remote_port);
        res.set_content("tile", "application/octet-stream");
    });
    auto session = Session::open("test");
    auto fetch = [&] {
        auto request = Request::open_url(*session, http.url("/t"), kAccept, 0);
        ASSERT_TRUE(request);
        bool ok = false;
        EXPECT_EQ(read_all(*request, ok), "tile");
    };
    for (int i = 0; i < 5; ++i)
        fetch();
    std::thread(fetch).join();
    EXPECT_EQ(ports.size(), 1u);

    auto held = Request::open_url(*session, http.url("/t"), kAccept, 0);
    ASSERT_TRUE(held);
    fetch();
    EXPECT_EQ(ports.size(), 2u);
}

TEST(Request, AddressErrors)
{
    auto session = Session::open("test");
    struct Case {
        std::string url;
        platform::base::ErrorCode error;
    };
    int closed_port = krbtest::closed_port();
    Case const cases[] = {
        { "gopher://127.0.0.1/x", ERROR_INTERNET_UNRECOGNIZED_SCHEME },
        { "no scheme at all", ERROR_INTERNET_INVALID_URL },
        { "http:/127.0.0.1/x", ERROR_INTERNET_INVALID_URL },
        { "http://127.0.0.1:99999/x", ERROR_INTERNET_INVALID_URL },
        { "http://127.0.0.1:" + std::to_string(closed_port) + "/x", ERROR_INTERNET_CANNOT_CONNECT },
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(Request::open_url(*session, c.url, kAccept, 0)) << c.url;
        EXPECT_EQ(platform::base::get_last_error(), c.error) << c.url;
    }
}

TEST(Request, ReadsLocalFilesThroughTheFileScheme)
{
    krbtest::TempDir dir;
    {
        std::ofstream out(dir.file("a b.imh"), std::ios::binary);
        out << "header bytes";
    }
    auto session = Session::open("test");
    auto request = Request::open_url(*session, "file://" + dir.path().string() + "/a%20b.imh", kAccept, 0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->status_code(), 0u);
    EXPECT_EQ(request->content_length(), 12u);
    bool ok = false;
    EXPECT_EQ(read_all(*request, ok), "header bytes");
    EXPECT_TRUE(ok);

    EXPECT_FALSE(Request::open_url(*session, "file://" + dir.path().string() + "/missing.imh", kAccept, 0));
    EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_FILE_NOT_FOUND);
}

TEST(CrackUrl, SplitsSchemeHostPortAndPath)
{
    auto p = crack_url("http://example.test:8080/a/b.imh?x=1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, Scheme::Http);
    EXPECT_EQ(p->host, "example.test");
    EXPECT_EQ(p->port, 8080);
    EXPECT_EQ(p->path, "/a/b.imh?x=1");
    auto f = crack_url("file://C:/img/a.imh");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->scheme, Scheme::File);
    EXPECT_EQ(f->path, "C:/img/a.imh");
    auto s = crack_url("HTTPS://host");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->scheme, Scheme::Https);
    EXPECT_EQ(s->port, 443);
    EXPECT_EQ(s->path, "/");
    auto g = crack_url("gopher://host/x");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->scheme, Scheme::Unknown);
    EXPECT_EQ(g->scheme_name, "gopher");
    EXPECT_EQ(p->user, "");
    EXPECT_EQ(p->password, "");
    // A user name and password before the host are the address's own; "@" may not be in them.
    auto u = crack_url("ftp://kelvo:pa:ss@files.test/a.png");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "files.test");
    EXPECT_EQ(u->port, 21);
    EXPECT_EQ(u->user, "kelvo");
    EXPECT_EQ(u->password, "pa:ss");
    auto n = crack_url("http://guest@[::1]:81/");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->host, "[::1]");
    EXPECT_EQ(n->user, "guest");
    EXPECT_EQ(n->password, "");
}

// A "file:" address's local path: escapes decoded except "%00", a "localhost" host dropped.
TEST(CrackUrl, FileAddressesNameTheirLocalPath)
{
    struct Case {
        char const* url;
        char const* path;
    };
    Case const cases[] = {
        { "file:///tmp/a%20b.jpg", "/tmp/a b.jpg" },
        { "file:/tmp/a.jpg", "/tmp/a.jpg" },
        { "file://localhost/tmp/%41.jpg", "/tmp/A.jpg" },
        { "FILE://LocalHost/x", "/x" },
        { "file:///tmp/%00%2f%2F%4", "/tmp/%00//%4" },
        { "file:///tmp/%zz%", "/tmp/%zz%" },
        { "file://C:/img/a.imh", "C:/img/a.imh" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const parts = crack_url(c.url);
        ASSERT_TRUE(parts);
        ASSERT_EQ(parts->scheme, Scheme::File);
        EXPECT_EQ(file_url_path(*parts), c.path);
    }
}

TEST(Request, ReadsFtpFilesAndTheirSizes)
{
    std::string body(70000, 'f');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 251);
    krbtest::FtpServer ftp({ { "/img/a.imh", body } });
    auto session = Session::open("test");
    {
        // The server serves one control connection at a time: the next calls reuse this one,
        // which the session keeps once the request is gone.
        auto request = Request::open_url(*session, ftp.url("/img/a.imh"), "", 0);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->status_code(), 0u);
        bool ok = false;
        EXPECT_EQ(read_all(*request, ok), body);
        EXPECT_TRUE(ok);
    }

    EXPECT_EQ(ftp_file_size(*session, ftp.url("/img/a.imh")), body.size());
    {
        // A read after a size query on the same session gets the whole file again.
        auto request = Request::open_url(*session, ftp.url("/img/a.imh"), "", 0);
        ASSERT_TRUE(request);
        bool ok = false;
        EXPECT_EQ(read_all(*request, ok), body);
        EXPECT_TRUE(ok);
    }
    EXPECT_FALSE(ftp_file_size(*session, ftp.url("/img/missing.imh")));
    EXPECT_FALSE(Request::open_url(*session, ftp.url("/img/missing.imh"), "", 0));
    EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_FILE_NOT_FOUND);
}

// A server may close a kept-alive connection just as the client sends its next request on it
// (an idle limit running out): the request reaches a connection that is already going away
// and gets no answer at all. That GET is sent again once on a new connection, whether the
// close came as an orderly end or as a reset.
TEST(Request, AGetLostOnAClosingReusedConnectionIsSentAgainOnANewOne)
{
    for (bool reset : { false, true }) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        std::atomic<int> connections { 0 };
        RawServer server([&](int fd, std::atomic<bool> const&) {
            if (++connections == 1) {
                krbtest::read_request(fd);
                send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
                krbtest::read_request(fd);
                if (reset) {
                    linger hard { 1, 0 };
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                return; // closed unanswered
            }
            krbtest::read_request(fd);
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndef");
        });
        auto session = Session::open("test");
        bool ok = false;
        EXPECT_EQ(fetch(*session, server.url("/a")), "abc");
        auto second = Request::open_url(*session, server.url("/b"), kAccept, 0);
        ASSERT_TRUE(second) << platform::base::get_last_error();
        EXPECT_EQ(second->status_code(), 200u);
        EXPECT_EQ(read_all(*second, ok), "def");
        EXPECT_TRUE(ok);
        EXPECT_EQ(connections.load(), 2);
    }
}

// The GET is sent again once only: a new connection that closes unanswered as well fails the
// open as an aborted connection.
TEST(Request, AGetLostTwiceFailsAsAborted)
{
    std::atomic<int> connections { 0 };
    RawServer server([&](int fd, std::atomic<bool> const&) {
        krbtest::read_request(fd);
        if (++connections == 1) {
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
            krbtest::read_request(fd);
        }
    });
    auto session = Session::open("test");
    EXPECT_EQ(fetch(*session, server.url("/a")), "abc");
    EXPECT_FALSE(Request::open_url(*session, server.url("/b"), kAccept, 0));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_EQ(connections.load(), 2);
}

// A GET cancelled on a reused connection (the session closed while the server holds the
// request) fails as cancelled and is never sent again.
TEST(Request, AGetCancelledOnAReusedConnectionIsNotSentAgain)
{
    std::atomic<int> connections { 0 };
    std::atomic<bool> held { false };
    RawServer server([&](int fd, std::atomic<bool> const& stop) {
        ++connections;
        krbtest::read_request(fd);
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
        krbtest::read_request(fd);
        held = true;
        idle(stop, 120s);
    });
    auto session = Session::open("test");
    EXPECT_EQ(fetch(*session, server.url("/a")), "abc");
    auto second = open_elsewhere(*session, server.url("/b"));
    for (int i = 0; i < 6000 && !held; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(held.load());
    session->close();
    EXPECT_EQ(second.get(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(connections.load(), 1);
}
