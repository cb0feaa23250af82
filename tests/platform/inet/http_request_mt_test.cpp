/*
 * Tests HttpConnection, HttpRequest and internet_error_dlg against a loopback httplib server.
 * serve_private answers "/private.png" with 401 and a Basic challenge unless the request sends
 * exactly kRightLogin. Seen records each request's version, Accept and Authorization under a
 * mutex, because server threads call it. A request is opened on a connection to a host and port;
 * send() may be called again after its credentials change, and read() works only after a send.
 * PasswordHost scripts the login dialog's answers and records each showing with its owner, site
 * and user.
 */
#include "platform/inet/error_dlg.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"
#include "platform/inet/session.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/password_host.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace platform::inet;
namespace base = platform::base;
namespace ui = platform::ui;
using krbtest::HttpServer;

namespace {

// "Basic " and the Base64 of "kelvo:s3cret".
constexpr char kRightLogin[] = "Basic a2Vsdm86czNjcmV0";

// Reads until a read fails or returns fewer bytes than the buffer holds, which ends the body. A
// body of exactly 4096 bytes therefore needs one more read that returns 0. ok reports whether
// every read succeeded; on failure, the text read so far is returned.
std::string read_all(HttpRequest& request, bool& ok)
{
    std::string out;
    std::vector<std::byte> buffer(4096);
    ok = true;
    for (;;) {
        std::size_t got = 0;
        if (!request.read(buffer, got)) {
            ok = false;
            return out;
        }
        out.append(reinterpret_cast<char const*>(buffer.data()), got);
        if (got < buffer.size()) return out;
    }
}

// What a server saw of the requests it answered.
struct Seen {
    // Server handler threads call add concurrently, so lines is guarded by this mutex.
    std::mutex mutex;
    std::vector<std::string> lines; // "VERSION Accept Authorization"
    void add(httplib::Request const& req)
    {
        std::lock_guard lock(mutex);
        lines.push_back(
            req.version + " " + req.get_header_value("Accept") + " " + req.get_header_value("Authorization"));
    }
};

// A server whose "/private.png" answers 401 unless the request logs in as kelvo.
void serve_private(HttpServer& server, Seen& seen)
{
    server.server().Get("/private.png", [&seen](httplib::Request const& req, httplib::Response& res) {
        seen.add(req);
        // Only this exact header passes. A missing or different login gets 401 with a Basic
        // challenge for realm "prints".
        if (req.get_header_value("Authorization") == kRightLogin) {
            res.set_content("picture", "image/png");
        } else {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"prints\"");
            res.set_content("no", "text/plain");
        }
    });
}

// The port is the number after the last colon; stoi stops at the first non-digit, so any trailing
// path is ignored.
int port_of(std::string const& url)
{
    auto const colon = url.rfind(':');
    return std::stoi(url.substr(colon + 1));
}

using krbtest::PasswordHost;

// With the filter, the request's status decides whether to ask; CHANGE_OPTIONS lets the typed
// login be written back to the request.
constexpr std::uint32_t kDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS
    | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

} // namespace

TEST(HttpRequest, SpeaksHttpToTheConnectionsHostAndPortAndSendsAgain)
{
    Seen seen;
    HttpServer server;
    serve_private(server, seen);
    auto session = Session::open("KELVO");
    auto connection = HttpConnection::connect(*session, "127.0.0.1", std::uint16_t(port_of(server.url(""))));
    ASSERT_TRUE(connection);
    auto request = HttpRequest::open(*connection, "/private.png", HttpVersion::Http10, "*/*", 0);
    ASSERT_TRUE(request);
    // url() is built from the connection's host and port and the request's path.
    EXPECT_EQ(request->url(), server.url("/private.png"));
    EXPECT_EQ(request->status_code(), 0u);
    std::size_t got = 0;
    std::byte byte {};
    // A read before any send fails with ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
    EXPECT_FALSE(request->read({ &byte, 1 }, got)); // nothing sent yet
    EXPECT_EQ(base::get_last_error(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

    ASSERT_TRUE(request->send());
    EXPECT_EQ(request->status_code(), 401u);
    // Credentials set on the request go with its next send.
    request->set_credentials("kelvo", "s3cret");
    ASSERT_TRUE(request->send());
    EXPECT_EQ(request->status_code(), 200u);
    EXPECT_EQ(request->content_length(), 7u);
    bool ok = false;
    EXPECT_EQ(read_all(*request, ok), "picture");
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen.lines,
        (std::vector<std::string> { "HTTP/1.0 */* ", std::string("HTTP/1.0 */* ") + kRightLogin }));
}

TEST(HttpRequest, TheConnectionsLoginGoesWithEachSend)
{
    Seen seen;
    HttpServer server;
    serve_private(server, seen);
    auto session = Session::open("KELVO");
    auto connection = HttpConnection::connect(
        *session, "127.0.0.1", std::uint16_t(port_of(server.url(""))), "kelvo", "s3cret");
    ASSERT_TRUE(connection);
    auto request = HttpRequest::open(*connection, "/private.png", HttpVersion::Default, "", 0);
    ASSERT_TRUE(request);
    // The request takes its user from the connection's login.
    EXPECT_EQ(request->user(), "kelvo");
    ASSERT_TRUE(request->send());
    EXPECT_EQ(request->status_code(), 200u);
}

// Redirects stay on HTTP: one to an "ftp:" address fails the send.
TEST(HttpRequest, ARedirectToAnotherProtocolFails)
{
    HttpServer server;
    server.server().Get("/moved.png", [](httplib::Request const&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/a.png");
    });
    auto session = Session::open("KELVO");
    auto connection = HttpConnection::connect(*session, "127.0.0.1", std::uint16_t(port_of(server.url(""))));
    ASSERT_TRUE(connection);
    auto request = HttpRequest::open(*connection, "/moved.png", HttpVersion::Http10, "*/*", 0);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->send());
    EXPECT_EQ(base::get_last_error(), ERROR_INTERNET_REDIRECT_SCHEME_CHANGE);
}

// INTERNET_FLAG_SECURE sends the request over TLS: a server that speaks plain HTTP does not
// answer it.
TEST(HttpRequest, TheSecureFlagSpeaksTls)
{
    HttpServer server;
    server.server().Get(
        "/a.png", [](httplib::Request const&, httplib::Response& res) { res.set_content("a", "image/png"); });
    auto session = Session::open("KELVO");
    auto const port = std::uint16_t(port_of(server.url("")));
    auto connection = HttpConnection::connect(*session, "127.0.0.1", port);
    ASSERT_TRUE(connection);
    // INTERNET_FLAG_SECURE makes the address https but keeps the connection's port.
    auto secure = HttpRequest::open(*connection, "/a.png", HttpVersion::Http10, "*/*", INTERNET_FLAG_SECURE);
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->url(), "https://127.0.0.1:" + std::to_string(port) + "/a.png");
    EXPECT_FALSE(secure->send());
    EXPECT_EQ(secure->status_code(), 0u);
    // A path without a leading slash still reaches "/a.png", which the server answers with 200.
    auto plain = HttpRequest::open(*connection, "a.png", HttpVersion::Http10, "*/*", 0);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->send());
    EXPECT_EQ(plain->status_code(), 200u);

    // Without a port, the protocol's own.
    auto fallback = HttpConnection::connect(*session, "::1", INTERNET_INVALID_PORT_NUMBER);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(HttpRequest::open(*fallback, "", HttpVersion::Http10, "", INTERNET_FLAG_SECURE)->url(),
        "https://[::1]:443/");
    EXPECT_EQ(HttpRequest::open(*fallback, "/x", HttpVersion::Http10, "", 0)->url(), "http://[::1]:80/x");
}

TEST(HttpConnection, NeedsAHostAndAnOpenSession)
{
    auto session = Session::open("KELVO");
    // An empty host fails with ERROR_INVALID_PARAMETER, and a closed session fails as cancelled.
    EXPECT_FALSE(HttpConnection::connect(*session, "", 80));
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_PARAMETER);
    session->close();
    EXPECT_FALSE(HttpConnection::connect(*session, "127.0.0.1", 80));
    EXPECT_EQ(base::get_last_error(), ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST(InternetErrorDlg, AskTheUserForALoginAfterA401)
{
    Seen seen;
    HttpServer server;
    serve_private(server, seen);
    krbtest::TestWindow window;
    ASSERT_TRUE(window.create({ 0, 0, 300, 200 }));
    auto session = Session::open("KELVO");
    auto connection
        = HttpConnection::connect(*session, "127.0.0.1", std::uint16_t(port_of(server.url(""))), "guest", "");
    auto request = HttpRequest::open(*connection, "/private.png", HttpVersion::Http10, "*/*", 0);
    ASSERT_TRUE(request && request->send());
    ASSERT_EQ(request->status_code(), 401u);

    {
        // Cancel: the request keeps its login.
        PasswordHost host({ std::nullopt });
        // With the filter, the request's 401 decides, not the ERROR_INTERNET_INVALID_CA passed in.
        EXPECT_EQ(internet_error_dlg(window.hwnd(), *request, ERROR_INTERNET_INVALID_CA, kDialogFlags),
            ERROR_CANCELLED);
        EXPECT_EQ(host.shown, 1u);
        EXPECT_EQ(host.owners, std::vector { window.hwnd() });
        // The dialog names the host as the site and fills in the request's current user.
        EXPECT_EQ(host.sites, std::vector<std::string> { "127.0.0.1" });
        EXPECT_EQ(host.users, std::vector<std::string> { "guest" });
        EXPECT_EQ(request->user(), "guest");
    }
    {
        // OK: the request takes what was typed and is to be sent again.
        PasswordHost host({ PasswordHost::Login { "kelvo", "s3cret" } });
        EXPECT_EQ(internet_error_dlg(window.hwnd(), *request, ERROR_INTERNET_INVALID_CA, kDialogFlags),
            ERROR_INTERNET_FORCE_RETRY);
        EXPECT_EQ(host.shown, 1u);
        EXPECT_EQ(request->user(), "kelvo");
        EXPECT_EQ(request->password(), "s3cret");
        ASSERT_TRUE(request->send());
        EXPECT_EQ(request->status_code(), 200u);

        // With a status that asks for nothing there is no dialog.
        EXPECT_EQ(internet_error_dlg(window.hwnd(), *request, ERROR_INTERNET_INVALID_CA, kDialogFlags),
            base::ERROR_SUCCESS);
        EXPECT_EQ(host.shown, 1u);
        // Nor without a window.
        EXPECT_EQ(internet_error_dlg(ui::Hwnd::null, *request, ERROR_INTERNET_INCORRECT_PASSWORD, 0),
            base::ERROR_INVALID_HANDLE);
        EXPECT_EQ(host.shown, 1u);
    }
    {
        // Without the filter the error given decides; OK without CHANGE_OPTIONS keeps the login.
        PasswordHost host({ PasswordHost::Login { "other", "x" } });
        // Without the filter, ERROR_INTERNET_INCORRECT_PASSWORD asks for a login even though the
        // last status was 200.
        EXPECT_EQ(internet_error_dlg(window.hwnd(), *request, ERROR_INTERNET_INCORRECT_PASSWORD, 0),
            ERROR_INTERNET_FORCE_RETRY);
        EXPECT_EQ(host.shown, 1u);
        // Without CHANGE_OPTIONS, the typed login is not stored, so the user stays kelvo.
        EXPECT_EQ(request->user(), "kelvo");
        // Without the filter, ERROR_INTERNET_INVALID_CA is not supported and shows nothing.
        EXPECT_EQ(internet_error_dlg(window.hwnd(), *request, ERROR_INTERNET_INVALID_CA, 0),
            base::ERROR_NOT_SUPPORTED);
        EXPECT_EQ(host.shown, 1u);
    }
}
