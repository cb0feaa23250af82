#include "pageprint/http_download.h"
#include "platform/base/temp_file.h"
#include "platform/inet/error_dlg.h"
#include "platform/inet/inet_error.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/password_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

using kelvopp::CDownloadJob;
using kelvopp::CHttpDownload;

std::string body_of(std::vector<std::byte> const& v)
{
    return { reinterpret_cast<char const*>(v.data()), v.size() };
}

TEST(HttpDownload, AFullBodyWithItsLengthEndsAt100Percent)
{
    krbtest::HttpServer server;
    std::string const body(5000, 'k');
    server.server().Get("/f", [&](httplib::Request const& req, httplib::Response& res) {
        // The client speaks HTTP/1.0 with its own agent.
        if (req.version == "HTTP/1.0" && req.get_header_value("User-Agent") == "KELVO")
            res.set_content(body, "image/png");
        else
            res.status = 400;
    });
    std::atomic<std::int32_t> percent { -5 };
    CHttpDownload d(&percent);
    std::vector<std::byte> out;
    std::int32_t status = 0;
    ASSERT_TRUE(d.Get(out, "KELVO", server.url("/f"), 0, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body_of(out), body);
    EXPECT_EQ(percent.load(), 100);
}

// A 5000-byte body read in chunks of 2048 moves the percent 0, 40, 81, 100: the server sends
// the body in those chunks and waits, before each next one, until the download has shown the
// percent of what came so far.
TEST(HttpDownload, ThePercentFollowsTheChunksOfTheBody)
{
    std::string const body(5000, 'k');
    std::atomic<std::int32_t> percent { -5 };
    std::vector<std::int32_t> seen_by_server;
    krbtest::HttpServer server;
    server.server().Get("/f", [&](httplib::Request const&, httplib::Response& res) {
        res.set_content_provider(
            body.size(), "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // Before the first chunk the download has said 0; after each, its share.
                std::int32_t const wanted = offset == 0 ? 0 : std::int32_t(offset * 100 / body.size());
                auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (percent.load() != wanted && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                seen_by_server.push_back(percent.load());
                std::size_t const n = std::min<std::size_t>(CHttpDownload::kChunk, body.size() - offset);
                return sink.write(body.data() + offset, n);
            });
    });
    CHttpDownload d(&percent);
    std::vector<std::byte> out;
    std::int32_t status = 0;
    ASSERT_TRUE(d.Get(out, "KELVO", server.url("/f"), 0, status));
    EXPECT_EQ(out.size(), 5000u);
    EXPECT_EQ(seen_by_server, (std::vector<std::int32_t> { 0, 40, 81 }));
    EXPECT_EQ(percent.load(), 100);
}

TEST(HttpDownload, WithoutAContentLengthItReadsToTheEnd)
{
    krbtest::HttpServer server;
    std::string const body(70000, 'c');
    server.server().Get("/chunked", [&](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
                sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
            if (offset + 1000 >= body.size()) sink.done();
            return true;
        });
    });
    CHttpDownload d;
    std::vector<std::byte> out;
    std::int32_t status = 0;
    ASSERT_TRUE(d.Get(out, "KELVO", server.url("/chunked"), 0, status));
    EXPECT_EQ(out.size(), body.size());
}

TEST(HttpDownload, AServerThatClosesEarlyFailsAndStatusIsKept)
{
    krbtest::RawServer cut(krbtest::RawServer::reply_then_hold(
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(1000, 'x'),
        std::chrono::milliseconds(0)));
    CHttpDownload d;
    std::vector<std::byte> out;
    std::int32_t status = 0;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Get(out, "KELVO", cut.url("/f.png"), 0, status));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.failure(), kelvopp::DownloadFailure::Incomplete);

    krbtest::HttpServer server;
    server.server().Get(
        "/missing", [](httplib::Request const&, httplib::Response& res) { res.status = 404; });
    EXPECT_FALSE(d.Get(out, "KELVO", server.url("/missing"), 0, status));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(d.failure(), kelvopp::DownloadFailure::None); // the status tells
    status = 7;
    EXPECT_FALSE(d.Get(
        out, "KELVO", "http://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/x.png", 0, status));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(d.failure(), kelvopp::DownloadFailure::Failed);
}

TEST(HttpDownload, CancelFromAnotherThreadEndsAStalledRead)
{
    krbtest::RawServer stall(krbtest::RawServer::reply_then_hold(
        "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(10, 'x'), std::chrono::seconds(60)));
    CHttpDownload d;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        d.Cancel();
    });
    std::vector<std::byte> out;
    std::int32_t status = 0;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Get(out, "KELVO", stall.url("/f.png"), 0, status));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// `text` in the gzip format.
std::string gzipped(std::string const& text)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// `body` in one chunk of the chunked transfer coding, and its end.
std::string chunked(std::string const& body)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// A body above the download's limit fails the download, whether its length is announced or it
// comes without one; the body buffer never grows past the limit. An announced length above it
// is refused before any body byte is read (nothing is held), and so is a body compressed by the
// transfer coding, which this HTTP/1.0 client never asks for, however far it would inflate. A
// body of the limit exactly is taken.
TEST(HttpDownload, ABodyPastTheLimitFailsAndIsNeverHeld)
{
    constexpr std::size_t kLimit = 1 << 20;
    std::string const over(3 * kLimit, 'z');
    struct Case {
        char const* what;
        std::string reply;
        bool taken;
        std::size_t most_held;
        kelvopp::DownloadFailure failure { kelvopp::DownloadFailure::TooLarge };
    };
    Case const cases[] = {
        { "an announced 10 GB",
            "HTTP/1.0 200 OK\r\nContent-Length: 10000000000\r\n\r\n" + std::string(65536, 'x'), false, 0 },
        { "an announced length one above",
            "HTTP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n" + std::string(kLimit + 1, 'x'), false, 0 },
        { "no announced length", "HTTP/1.0 200 OK\r\n\r\n" + over, false, kLimit },
        { "gzip, chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n"
                + chunked(gzipped(over)),
            false, 0, kelvopp::DownloadFailure::RefusedCoding },
        { "the limit exactly",
            "HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(kLimit, 'x'), true, kLimit,
            kelvopp::DownloadFailure::None },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The server closes soon after its reply: a download that waits on it does not hang.
        krbtest::RawServer server(krbtest::RawServer::reply_then_hold(c.reply, std::chrono::seconds(2)));
        CHttpDownload d(nullptr, kLimit);
        std::vector<std::byte> out;
        std::int32_t status = 0;
        EXPECT_EQ(d.Get(out, "KELVO", server.url("/big.png"), 0, status), c.taken);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(out.size(), c.taken ? kLimit : 0u);
        EXPECT_LE(out.capacity(), c.most_held);
        EXPECT_EQ(d.failure(), c.failure);
    }
}

// What the head of an answer says about its body: "identity" names no coding and is taken
// (alone or beside chunked); a content coding the download did not ask for, and a length that is
// no 64-bit number, refuse the body, each with its reason.
TEST(HttpDownload, TheHeadDecidesWhetherTheBodyIsTaken)
{
    struct Case {
        char const* what;
        std::string head;
        std::string body;
        kelvopp::DownloadFailure failure;
        std::uint32_t error { 0 };
    };
    Case const cases[] = {
        { "Transfer-Encoding: identity", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", "hello",
            kelvopp::DownloadFailure::None },
        { "Transfer-Encoding: identity, chunked", "Transfer-Encoding: identity, chunked\r\n",
            "5\r\nhello\r\n0\r\n\r\n", kelvopp::DownloadFailure::None },
        { "Content-Encoding: gzip", "Content-Encoding: gzip\r\nContent-Length: 5\r\n", "hello",
            kelvopp::DownloadFailure::RefusedContentCoding },
        { "a length beyond 64 bits", "Content-Length: 99999999999999999999999\r\n", "hello",
            kelvopp::DownloadFailure::Failed, platform::inet::ERROR_HTTP_BAD_CONTENT_LENGTH },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        krbtest::RawServer server(krbtest::RawServer::reply_then_hold(
            "HTTP/1.1 200 OK\r\n" + c.head + "Connection: close\r\n\r\n" + c.body, std::chrono::seconds(0)));
        CHttpDownload d;
        std::vector<std::byte> out;
        std::int32_t status = 0;
        bool const taken = c.failure == kelvopp::DownloadFailure::None;
        EXPECT_EQ(d.Get(out, "KELVO", server.url("/i.png"), 0, status), taken);
        EXPECT_EQ(body_of(out), taken ? "hello" : "");
        EXPECT_EQ(d.failure(), c.failure);
        EXPECT_EQ(d.error(), c.error);
    }
}

TEST(DownloadJob, WritesTheFileOrLeavesTheFailure)
{
    krbtest::TempDir dir;
    krbtest::HttpServer server;
    server.server().Get("/ok.png",
        [](httplib::Request const&, httplib::Response& res) { res.set_content("PNGDATA", "image/png"); });
    std::atomic<std::int32_t> result { 5 }, percent { 0 };
    CDownloadJob ok({ server.url("/ok.png"), dir.file("a.tmp"), &percent, &result, nullptr });
    ok.run();
    EXPECT_EQ(result.load(), 0);
    std::ifstream in(dir.file("a.tmp"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");

    CDownloadJob unwritable(
        { server.url("/ok.png"), dir.file("no/such/dir/a.tmp"), &percent, &result, nullptr });
    unwritable.run();
    EXPECT_EQ(result.load(), -1);
}

// While it lives, the print's copies are made as named files (as where the file system has no
// unnamed ones).
struct NamedCopies {
    NamedCopies() { platform::base::PrivateTempFile::set_unnamed_files(false); }
    ~NamedCopies() { platform::base::PrivateTempFile::set_unnamed_files(true); }
};

// Each copy is a file of its own, unnamed or named with the prefix; it goes with its last
// reference.
TEST(DownloadJob, TempFilesAreUniqueAndPrefixed)
{
    for (bool const named : { false, true }) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        std::optional<NamedCopies> named_copies;
        if (named) named_copies.emplace();
        auto a = kelvopp::MakeTempFile("KPP");
        auto b = kelvopp::MakeTempFile("KPP");
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->name(), b->name());
        EXPECT_EQ(a->unnamed(), !named);
        if (named) {
            EXPECT_EQ(std::filesystem::path(a->name()).filename().string().substr(0, 3), "KPP");
        }
        struct stat info_a { };
        struct stat info_b { };
        ASSERT_EQ(::stat(a->name().c_str(), &info_a), 0);
        ASSERT_EQ(::stat(b->name().c_str(), &info_b), 0);
        EXPECT_NE(info_a.st_ino, info_b.st_ino);
        std::string const name = a->name();
        a.reset();
        if (named) {
            EXPECT_FALSE(std::filesystem::exists(name));
        }
    }
}

// While it lives, the user's temporary folder is a fresh one that every user may write in, as
// /tmp is.
struct SharedTempFolder {
    SharedTempFolder()
    {
        std::filesystem::permissions(
            dir.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    }

    // The names in the folder.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            out.push_back(entry.path().filename().string());
        return out;
    }

    krbtest::TempDir dir;
    krbtest::ScopedEnv tmpdir { "TMPDIR", dir.path().string() };
};

// What another user (nobody) gets when opening `path` for reading: 0 when it can, else errno.
int open_as_another_user(std::string const& path)
{
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
        int const fd = ::open(path.c_str(), O_RDONLY);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The print's copy of the image is its owner's alone, before and after the download has written
// it: an unnamed file no other user can reach, or a named one at a name no one can guess.
TEST(DownloadJob, TheTemporaryCopyIsTheOwnersAlone)
{
    SharedTempFolder temp;
    krbtest::HttpServer server;
    server.server().Get("/a.png",
        [](httplib::Request const&, httplib::Response& res) { res.set_content("PNGDATA", "image/png"); });
    std::atomic<std::int32_t> result { 5 }, percent { 0 };
    for (bool const named : { false, true }) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        std::optional<NamedCopies> named_copies;
        if (named) named_copies.emplace();
        auto const copy = kelvopp::MakeTempFile("KPP");
        ASSERT_TRUE(copy);
        std::string path = copy->name();
        if (named) {
            EXPECT_TRUE(std::regex_match(path, std::regex(".*/KPP[0-9A-F]{16}\\.tmp"))) << path;
        } else {
            // Another user would look for it through this process's descriptors.
            path = "/proc/" + std::to_string(::getpid()) + path.substr(std::string("/proc/self").size());
            EXPECT_TRUE(temp.names().empty());
        }
        for (bool const written : { false, true }) {
            SCOPED_TRACE(written ? "written" : "made");
            if (written) {
                CDownloadJob({ server.url("/a.png"), copy->name(), &percent, &result, copy }).run();
                ASSERT_EQ(result.load(), 0);
                std::ifstream in(copy->name(), std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");
            }
            struct stat info { };
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            if (::geteuid() != 0) continue;
            EXPECT_EQ(open_as_another_user(path), EACCES);
        }
    }
    EXPECT_TRUE(temp.names().empty());
    if (::geteuid() != 0) GTEST_SKIP() << "not root: no other user to try the reading as";
}

// Another user who makes every name of the old 16-bit form in the temporary folder does not
// stop the print from getting its copy.
TEST(DownloadJob, NamesTakenInAdvanceDoNotStopThePrint)
{
    SharedTempFolder temp;
    NamedCopies named;
    char name[16];
    for (unsigned number = 1; number <= 0xFFFF; ++number) {
        std::snprintf(name, sizeof name, "KPP%X.tmp", number);
        int const fd = ::open((temp.dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    auto const copy = kelvopp::MakeTempFile("KPP");
    ASSERT_TRUE(copy);
    EXPECT_EQ(std::filesystem::file_size(copy->name()), 0u);
}

} // namespace

namespace {

// A file that cannot grow past 50000 bytes (the process's file size limit, with its signal
// ignored): the write of a 100000-byte body comes up short.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old {};
    void (*m_signal)(int) {};
    bool m_set { false };
};

TEST(DownloadJob, AShortWriteIsAFailure)
{
    krbtest::HttpServer server;
    server.server().Get("/ok.png", [](httplib::Request const&, httplib::Response& res) {
        res.set_content(std::string(100000, 'p'), "image/png");
    });
    krbtest::TempDir dir;
    std::atomic<std::int32_t> result { 0 }, percent { 0 };
    {
        CDownloadJob whole({ server.url("/ok.png"), dir.file("whole.tmp"), &percent, &result, nullptr });
        whole.run();
        EXPECT_EQ(result.load(), 0);
    }
    {
        FileSizeLimit const limit(50000);
        ASSERT_TRUE(limit.set());
        CDownloadJob cut({ server.url("/ok.png"), dir.file("cut.tmp"), &percent, &result, nullptr });
        cut.run();
    }
    EXPECT_EQ(result.load(), -1);
    EXPECT_LE(std::filesystem::file_size(dir.file("cut.tmp")), 50000u);
}

} // namespace

namespace {

namespace inet = platform::inet;
namespace ui = platform::ui;

// "Basic " and the Base64 of "kelvo:s3cret".
constexpr char kRightLogin[] = "Basic a2Vsdm86czNjcmV0";

// A server whose "/private.png" answers 401 until the request logs in as kelvo, counting the
// requests it got.
struct PrivateServer {
    std::atomic<int> requests { 0 };
    krbtest::HttpServer server;
    PrivateServer()
    {
        server.server().Get("/private.png", [this](httplib::Request const& req, httplib::Response& res) {
            ++requests;
            if (req.get_header_value("Authorization") == kRightLogin) {
                res.set_content("picture", "image/png");
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"prints\"");
            }
        });
    }
};

using krbtest::PasswordHost;

// A 401 is final without a window; with one, the password dialog asks until the server lets
// the request in or the user cancels.
TEST(HttpDownload, A401AsksForALoginOnlyWithAWindow)
{
    krbtest::TestWindow window;
    ASSERT_TRUE(window.create({ 0, 0, 300, 200 }));
    using Answer = PasswordHost::Answer;
    auto const right = Answer({ "kelvo", "s3cret" });
    auto const wrong = Answer({ "kelvo", "guess" });
    struct Case {
        char const* name;
        bool with_window;
        std::vector<Answer> answers;
        bool ok;
        std::int32_t status;
        std::size_t dialogs;
        int requests;
    };
    Case const cases[] = {
        { "no window", false, { right }, false, 401, 0, 1 },
        { "right login", true, { right }, true, 200, 1, 2 },
        { "wrong, then right", true, { wrong, right }, true, 200, 2, 3 },
        { "cancel", true, { std::nullopt }, false, 401, 1, 1 },
        { "wrong, then cancel", true, { wrong, std::nullopt }, false, 401, 2, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateServer server;
        PasswordHost host(c.answers);
        std::atomic<std::int32_t> percent { -5 };
        CHttpDownload d(&percent);
        std::vector<std::byte> out;
        std::int32_t status = 0;
        EXPECT_EQ(d.Get(out, "KELVO", server.server.url("/private.png"), 0, status, nullptr,
                      c.with_window ? window.hwnd() : ui::Hwnd::null),
            c.ok);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(host.shown, c.dialogs);
        EXPECT_EQ(host.owners, std::vector<ui::Hwnd>(c.dialogs, window.hwnd()));
        EXPECT_EQ(server.requests.load(), c.requests);
        EXPECT_EQ(body_of(out), c.ok ? "picture" : "");
        EXPECT_EQ(percent.load(), 100);
    }
}

// A redirect to another host that then asks for a login: the dialog names that host, and the
// login the user gives goes there (not to the first host, whose redirect would carry it nowhere).
TEST(HttpDownload, ALoginAfterARedirectGoesToTheHostThatAskedForIt)
{
    krbtest::TestWindow window;
    ASSERT_TRUE(window.create({ 0, 0, 300, 200 }));
    PrivateServer second;
    std::string const second_port = second.server.url("").substr(second.server.url("").rfind(':') + 1);
    std::atomic<int> first_requests { 0 };
    krbtest::HttpServer first;
    first.server().Get("/moved.png", [&](httplib::Request const&, httplib::Response& res) {
        ++first_requests;
        res.set_redirect("http://localhost:" + second_port + "/private.png");
    });
    PasswordHost host({ PasswordHost::Answer({ "kelvo", "s3cret" }) });
    CHttpDownload d;
    std::vector<std::byte> out;
    std::int32_t status = 0;
    EXPECT_TRUE(d.Get(out, "KELVO", first.url("/moved.png"), 0, status, nullptr, window.hwnd()));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body_of(out), "picture");
    EXPECT_EQ(host.sites, std::vector<std::string> { "localhost" });
    EXPECT_EQ(first_requests.load(), 1);
    EXPECT_EQ(second.requests.load(), 2);
}

// The address's own user name and password log in without a dialog.
TEST(HttpDownload, TheAddresssLoginIsSent)
{
    PrivateServer server;
    PasswordHost host({});
    std::string url = server.server.url("/private.png");
    url.insert(std::string_view("http://").size(), "kelvo:s3cret@");
    CHttpDownload d;
    std::vector<std::byte> out;
    std::int32_t status = 0;
    EXPECT_TRUE(d.Get(out, "KELVO", url, 0, status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body_of(out), "picture");
    EXPECT_EQ(host.shown, 0u);
}

// A transfer that fails where a redirect led names that address; one that fails at the address
// itself names none.
TEST(HttpDownload, AFailureWhereARedirectLedIsNamed)
{
    std::string const target = "http://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/b.png";
    krbtest::HttpServer server;
    server.server().Get(
        "/a.png", [&](httplib::Request const&, httplib::Response& res) { res.set_redirect(target); });
    struct Case {
        std::string url;
        std::string redirected_to;
    } const cases[] = {
        { server.url("/a.png"), target },
        { target, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        CHttpDownload d;
        std::vector<std::byte> out;
        std::int32_t status = 0;
        EXPECT_FALSE(d.Get(out, "KELVO", c.url, 0, status));
        EXPECT_EQ(status, -1);
        EXPECT_EQ(d.failure(), kelvopp::DownloadFailure::Failed);
        EXPECT_EQ(d.redirected_to(), c.redirected_to);
    }
}

// Only HTTP is spoken. A "file:" address has no host and fails, even for a file that exists.
// An "ftp:" address is asked in HTTP at its host and port: an FTP server there does not
// answer that, an HTTP server does. An "https:" address goes over TLS, which a plain HTTP
// server does not answer.
TEST(HttpDownload, EveryAddressIsAskedInHttp)
{
    krbtest::TempDir dir;
    {
        std::ofstream f(dir.file("local.png"), std::ios::binary);
        f << "PNGDATA";
    }
    krbtest::FtpServer ftp(std::map<std::string, std::string> { { "/a.png", "PNGDATA" } });
    std::string versions;
    krbtest::HttpServer http;
    http.server().Get("/a.png", [&](httplib::Request const& req, httplib::Response& res) {
        versions += req.version + " ";
        res.set_content("PNGDATA", "image/png");
    });
    std::string const port = http.url("").substr(http.url("").rfind(':') + 1);
    struct Case {
        std::string url;
        bool ok;
        std::int32_t status;
    };
    Case const cases[] = {
        { "file://" + dir.file("local.png"), false, -1 },
        { "file:" + dir.file("local.png"), false, -1 },
        { ftp.url("/a.png"), false, -1 },
        { "ftp://127.0.0.1:" + port + "/a.png", true, 200 },
        { "https://127.0.0.1:" + port + "/a.png", false, -1 },
        { "http://127.0.0.1:" + port + "/a.png", true, 200 },
        { "gopher://127.0.0.1:" + port + "/a.png", false, -1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        CHttpDownload d;
        std::vector<std::byte> out;
        std::int32_t status = 0;
        EXPECT_EQ(d.Get(out, "KELVO", c.url, 0, status), c.ok);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(body_of(out), c.ok ? "PNGDATA" : "");
    }
    EXPECT_EQ(versions, "HTTP/1.0 HTTP/1.0 ");

    // The job leaves a failed download's result at -1 and writes nothing.
    std::atomic<std::int32_t> result { 0 }, percent { 0 };
    CDownloadJob job({ "file://" + dir.file("local.png"), dir.file("out.tmp"), &percent, &result, nullptr });
    job.run();
    EXPECT_EQ(result.load(), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.tmp")));
}

} // namespace
