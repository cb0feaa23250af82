#include "container/vrkvoka.h"
#include "foundation/streams/container_file_input_stream.h"
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/strings/cn_url.h"
#include "platform/base/native_path.h"
#include "platform/base/trace.h"
#include "platform/base/volumes.h"
#include "platform/inet/session.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

using namespace std::chrono_literals;
using krbtest::HttpServer;
using krbtest::RawServer;

namespace {

// Connections get `reply` and then silence; hung up at once when `hang_up`.
krbtest::RawServer::Handler reply(std::string text, bool hang_up = false)
{
    return krbtest::RawServer::reply_then_hold(std::move(text), hang_up ? 0ms : 30s);
}

std::string read_all(InputStream& stream, bool& ok)
{
    std::string out;
    uint8_t buffer[1000];
    ok = true;
    for (;;) {
        uint32_t got = 0;
        if (!stream.read(sizeof buffer, buffer, &got)) {
            ok = false;
            return out;
        }
        if (got == 0) return out;
        out.append(reinterpret_cast<char const*>(buffer), got);
    }
}

// Connections get `head` at once, then `piece` every `every`, `count` times (or until the
// server goes away).
krbtest::RawServer::Handler trickle(
    std::string head, std::string piece, std::chrono::milliseconds every, int count = 1000000)
{
    return [=](int fd, std::atomic<bool> const& stop) {
        krbtest::read_request(fd);
        krbtest::send_text(fd, head);
        for (int i = 0; i < count && !stop; ++i) {
            krbtest::idle(stop, every);
            krbtest::send_text(fd, piece);
        }
        krbtest::idle(stop, 30s);
    };
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct OpenSession {
    InetSession session;
    explicit OpenSession(char const* agent = nullptr) { EXPECT_TRUE(session.open(agent, 0)); }
    ~OpenSession() { session.release(); }
};

// Makes a container at `path` holding `files`.
void make_container(std::string const& path, std::vector<std::pair<std::string, std::string>> const& files)
{
    VRKVOKA vrk;
    ASSERT_TRUE(vrk.create(path.c_str(), 260, 0, 0, nullptr));
    for (auto const& [name, data] : files) {
        VRK_FILE* f = vrk.create_inner_file(name.c_str());
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(data.data(), 0, static_cast<uint32_t>(data.size())));
    }
    ASSERT_TRUE(vrk.commit());
    vrk.close();
}

} // namespace

TEST(SessionUrlReader, MapsEveryHttpAnswerToAStreamError)
{
    // What the server's threads touch is declared first: it outlives the server and them.
    std::string agent, accept;
    HttpServer http;
    http.server().Get("/ok", [&](httplib::Request const& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        accept = req.get_header_value("Accept");
        res.set_content("tile bytes", "application/octet-stream");
    });
    http.server().Get(
        "/moved", [](httplib::Request const&, httplib::Response& res) { res.set_redirect("/ok"); });
    for (int code : { 401, 404, 414, 500 })
        http.server().Get("/" + std::to_string(code),
            [code](httplib::Request const&, httplib::Response& res) { res.status = code; });

    OpenSession s("KelvoViewer");
    {
        SessionUrlReader reader(&s.session, http.url("/ok").c_str(), 0, 30000);
        ASSERT_TRUE(reader.is_open());
        bool ok = false;
        EXPECT_EQ(read_all(reader, ok), "tile bytes");
        EXPECT_TRUE(ok);
        EXPECT_EQ(agent, "KelvoViewer");
        EXPECT_EQ(accept, "*/*");
    }
    {
        SessionUrlReader reader(&s.session, http.url("/moved").c_str(), 0, 30000);
        bool ok = false;
        EXPECT_EQ(read_all(reader, ok), "tile bytes");
    }
    struct Case {
        std::string url;
        StreamError error;
    };
    Case const cases[] = {
        { http.url("/401"), StreamError::AccessDenied },
        { http.url("/404"), StreamError::NotFound },
        { http.url("/414"), StreamError::InvalidName },
        { http.url("/500"), StreamError::Other },
        { "gopher://127.0.0.1/x", StreamError::UnsupportedScheme },
        { "http://127.0.0.1:99999/x", StreamError::InvalidName },
    };
    for (auto const& c : cases) {
        SessionUrlReader reader(&s.session, c.url.c_str(), 0, 30000);
        EXPECT_FALSE(reader.is_open()) << c.url;
        EXPECT_EQ(reader.error(), c.error) << c.url;
    }
}

TEST(SessionUrlReader, ReadsFtpFilesAndRefusesTlsWithAPlainServer)
{
    std::string body(50000, 'f');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 253);
    OpenSession s;
    {
        krbtest::FtpServer ftp({ { "/img/a.imh", body } });
        {
            SessionUrlReader reader(&s.session, ftp.url("/img/a.imh").c_str(), 0, 30000);
            ASSERT_TRUE(reader.is_open()) << to_code(reader.error());
            bool ok = false;
            EXPECT_EQ(read_all(reader, ok), body);
            EXPECT_TRUE(ok);
        }
        SessionUrlReader missing(&s.session, ftp.url("/img/missing.imh").c_str(), 0, 30000);
        EXPECT_FALSE(missing.is_open());
        EXPECT_EQ(missing.error(), StreamError::NotFound);
        // The server holds one control connection at a time; the session lets go of it.
        s.session.close();
    }
    // An https address whose server speaks plain HTTP fails in the handshake.
    HttpServer http;
    http.server().Get(
        "/a", [](httplib::Request const&, httplib::Response& res) { res.set_content("a", "a/b"); });
    std::string const https = "https" + http.url("/a").substr(4);
    InetSession session;
    ASSERT_TRUE(session.open(nullptr, 0));
    SessionUrlReader reader(&session, https.c_str(), 0, 30000);
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.error(), StreamError::Other);
    session.release();
}

TEST(SessionUrlReader, ReadsChunkedAndUnsizedBodiesWhole)
{
    // The body is declared before the server: its threads may still be in the provider when a
    // transfer ends early, and they stop only when the server goes.
    std::string body(200000, 'x');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    HttpServer http;
    http.server().Get("/chunked", [&](httplib::Request const&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size())
                    sink.done();
                else
                    sink.write(body.data() + offset, std::min<size_t>(7777, body.size() - offset));
                return true;
            });
    });
    RawServer unsized(reply("HTTP/1.0 200 OK\r\n\r\nuntil the connection closes", true));
    OpenSession s;
    bool ok = false;
    SessionUrlReader chunked(&s.session, http.url("/chunked").c_str(), 0, 30000);
    EXPECT_EQ(read_all(chunked, ok), body);
    EXPECT_TRUE(ok);
    SessionUrlReader plain(&s.session, unsized.url("/").c_str(), 0, 30000);
    EXPECT_EQ(read_all(plain, ok), "until the connection closes");
    EXPECT_TRUE(ok);
}

TEST(SessionUrlReader, StallsTimeOutAndCutBodiesFail)
{
    RawServer stall(reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf"));
    OpenSession s;
    SessionUrlReader reader(&s.session, stall.url("/").c_str(), 0, 300);
    ASSERT_TRUE(reader.is_open());
    bool ok = true;
    read_all(reader, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reader.error(), StreamError::TimedOut);

    RawServer cut(reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf", true));
    SessionUrlReader short_body(&s.session, cut.url("/").c_str(), 0, 30000);
    ASSERT_TRUE(short_body.is_open());
    std::string got = read_all(short_body, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(short_body.error(), StreamError::Other);
}

// Closing the session from another thread ends an open blocked in the connect, one waiting
// for the answer and a blocked read as cancelled, long before the time-outs.
TEST(SessionUrlReader, ClosingTheSessionCancelsConnectsOpensAndReadsPromptly)
{
    krbtest::UnansweredPort unanswered;
    RawServer silent(reply(""));
    RawServer trickle(reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf"));
    struct Case {
        char const* what;
        std::string url;
    } const cases[] = {
        { "connect", unanswered.url("/") },
        { "answer", silent.url("/") },
        { "read", trickle.url("/") },
    };
    for (auto const& c : cases) {
        InetSession session;
        ASSERT_TRUE(session.open(nullptr, 0));
        session.set_timeouts(600000, 600000, 600000, 1);
        std::atomic<bool> started { false };
        auto result = std::async(std::launch::async, [&] {
            started = true;
            SessionUrlReader reader(&session, c.url.c_str(), 0, 600000);
            if (!reader.is_open()) return reader.error();
            uint8_t buffer[50];
            uint32_t got = 0;
            reader.read(sizeof buffer, buffer, &got);
            return reader.error();
        });
        while (!started)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(300ms);
        auto const closed_at = std::chrono::steady_clock::now();
        session.close();
        ASSERT_EQ(result.wait_for(60s), std::future_status::ready) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 2s) << c.what;
        EXPECT_EQ(result.get(), StreamError::Cancelled) << c.what;
        EXPECT_TRUE(session.is_closed());
        session.release();
    }
}

TEST(InetSession, CountsItsUsers)
{
    InetSession session;
    EXPECT_FALSE(session.get_handle());
    ASSERT_TRUE(session.open(nullptr, 0));
    ASSERT_TRUE(session.open("other", 0));
    auto handle = session.get_handle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->agent(), "KRB INet2");
    session.release();
    EXPECT_FALSE(session.is_closed());
    EXPECT_EQ(session.get_handle(), handle);
    session.release();
    EXPECT_TRUE(session.is_closed());
    EXPECT_FALSE(session.get_handle());
    EXPECT_TRUE(handle->is_closed());
    // A new first user opens it again.
    ASSERT_TRUE(session.open(nullptr, 0));
    EXPECT_FALSE(session.is_closed());
    session.release();
}

TEST(SessionUrlReader, ReadsLocalFilesAndInnerFiles)
{
    krbtest::TempDir dir;
    {
        std::ofstream(dir.file("a.imh"), std::ios::binary) << "local header";
    }
    std::string vrk = dir.file("img.vrk");
    make_container(vrk, { { "0/00/00/00/00.jpg", "tile zero" }, { "empty.bin", "" } });

    // Drive C: is the temporary folder, and so is the server "srv".
    platform::base::set_drive_root("C:", dir.path().string());
    platform::base::set_drive_root("\\\\srv", dir.path().string());
    OpenSession s;
    struct Case {
        std::string url;
        std::string text;
    };
    Case const cases[] = {
        { "file://" + dir.file("a.imh"), "local header" },
        { "C:\\a.imh", "local header" }, // opened as "file://C:/a.imh"
        { "file://C:/a.imh", "local header" }, { "\\\\srv\\a.imh", "local header" }, // "file:////srv/a.imh"
        { "C:\\img.vrk|0/00/00/00/00.jpg", "tile zero" },
        { dir.file("a.imh"), "local header" }, // a POSIX path is a drive path
        { vrk + "|0/00/00/00/00.jpg", "tile zero" }, { vrk + "|0\\00\\00\\00\\00.JPG", "tile zero" },
        { vrk + "|empty.bin", "" }, // an empty inner file is an empty stream
    };
    for (auto const& c : cases) {
        SessionUrlReader reader(&s.session, c.url.c_str(), 0, 30000);
        ASSERT_TRUE(reader.is_open()) << c.url << " error " << to_code(reader.error());
        bool ok = false;
        EXPECT_EQ(read_all(reader, ok), c.text) << c.url;
        EXPECT_TRUE(ok);
    }
    struct ErrorCase {
        std::string url;
        StreamError error;
    };
    platform::base::set_cdrom_mount_points(std::vector<std::string> {});
    ErrorCase const errors[] = {
        { vrk + "|0/00/00/00/01.jpg", StreamError::NotFound },
        { dir.file("missing.vrk") + "|0/00/00/00/00.jpg", StreamError::NotFound },
        { "file://" + dir.file("missing.imh"), StreamError::NotFound },
        { "cdrom:/disc/a.imh", StreamError::InvalidArgument },
    };
    for (auto const& c : errors) {
        SessionUrlReader reader(&s.session, c.url.c_str(), 0, 30000);
        EXPECT_FALSE(reader.is_open()) << c.url;
        EXPECT_EQ(reader.error(), c.error) << c.url;
        // A reader without a stream reads nothing.
        uint8_t byte = 0;
        uint32_t got = 7;
        EXPECT_FALSE(reader.read(1, &byte, &got)) << c.url;
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader.error(), StreamError::NotOpen) << c.url;
    }
    // A reader that holds a stream refuses a second open.
    SessionUrlReader reader(&s.session, ("file://" + dir.file("a.imh")).c_str(), 0, 30000);
    ASSERT_TRUE(reader.is_open());
    EXPECT_FALSE(reader.open(("file://" + dir.file("a.imh")).c_str(), 0, 30000));
    reader.close();
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.error(), StreamError::None);
    platform::base::set_cdrom_mount_points(std::nullopt);
    platform::base::clear_drive_map();
}

TEST(InetSession, CachesOneContainerByKeyAndMode)
{
    krbtest::TempDir dir;
    std::string a = dir.file("a.vrk");
    std::string b = dir.file("b.vrk");
    make_container(a, { { "x", "1" } });
    make_container(b, { { "y", "2" } });
    OpenSession s;
    CnUrl url_a((a + "|x").c_str());
    CnUrl url_b((b + "|y").c_str());

    CountedPtr<VRKVOKA> h1, h2, h3;
    VRKVOKA* read_only = s.session.get_container(h1, url_a, kContainerRead);
    ASSERT_TRUE(read_only);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.session.get_container(h2, url_a, kContainerRead), read_only);
    // Read and write is wider: the container is opened again for writing, once the users of
    // the read-only one have let go of it (the file takes one writer or many readers). Until
    // then the replaced container still works for whoever holds it.
    std::atomic<bool> replaced_worked { false };
    std::thread user([&] {
        std::this_thread::sleep_for(100ms);
        VRK_FILE* x = h1->lookup_inner_file("x");
        replaced_worked = x != nullptr;
        if (x) x->close();
        h1.release();
        h2.release();
    });
    VRKVOKA* writable = s.session.get_container(h3, url_a, kContainerRead | kContainerWrite);
    user.join();
    EXPECT_TRUE(replaced_worked);
    ASSERT_TRUE(writable);
    // A read after that is served by the writable one.
    EXPECT_EQ(s.session.get_container(h2, url_a, kContainerRead), writable);

    VRK_FILE* added = writable->create_inner_file("added.txt");
    ASSERT_TRUE(added);
    ASSERT_TRUE(added->write("new", 0, 3));
    h2.release();
    h3.release();
    // Closing the session commits the container opened for writing.
    s.session.close();
    VRKVOKA check;
    ASSERT_TRUE(check.open(a.c_str(), true, nullptr));
    VRK_FILE* f = check.lookup_inner_file("added.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->get_file_size(), 3u);
    f->close();

    // Write alone opens nothing; an empty key gives nothing; create makes a new container.
    InetSession other;
    ASSERT_TRUE(other.open(nullptr, 0));
    CountedPtr<VRKVOKA> h;
    EXPECT_FALSE(other.get_container(h, url_b, kContainerWrite));
    EXPECT_FALSE(other.get_container(h, CnUrl("no bar here"), kContainerRead));
    CnUrl fresh((dir.file("new.vrk") + "|z").c_str());
    EXPECT_FALSE(other.get_container(h, fresh, kContainerRead | kContainerWrite));
    EXPECT_TRUE(other.get_container(h, fresh, kContainerRead | kContainerWrite | kContainerCreate));
    h.release();
    other.release();
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.vrk")));
}

TEST(InetSession, AFailedCommitOfALetGoContainerIsTracedAndReported)
{
    krbtest::TempDir dir;
    std::string a = dir.file("a.vrk");
    std::string b = dir.file("b.vrk");
    make_container(a, { { "x", "1" } });
    make_container(b, { { "y", "2" } });
    OpenSession s;
    platform::base::TraceCapture trace;
    CountedPtr<VRKVOKA> h;
    VRKVOKA* vrk = s.session.get_container(h, CnUrl((a + "|x").c_str()), kContainerRead | kContainerWrite);
    ASSERT_TRUE(vrk);
    // A stored file in the transaction whose block can no longer be read: the container file
    // was cut short behind the container's back.
    ASSERT_TRUE(vrk->lookup_inner_file("x"));
    std::filesystem::resize_file(a, 128);
    h.release();
    // Replacing the cache lets the container go: its commit fails. A read of another
    // container is not touched by that.
    CountedPtr<VRKVOKA> other;
    VRKVOKA* read_b = s.session.get_container(other, CnUrl((b + "|y").c_str()), kContainerRead);
    ASSERT_TRUE(read_b);
    EXPECT_NE(trace.text().find("failed"), std::string::npos);
    VRK_FILE* y = read_b->lookup_inner_file("y");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->get_file_size(), 1u);
    y->close();
    // Nor is a writer of another container, nor a reader of the failed one.
    EXPECT_TRUE(s.session.get_container(other, CnUrl((b + "|y").c_str()), kContainerRead | kContainerWrite));
    other.release();
    // (a sound file again, so that only the report can refuse it)
    std::filesystem::remove(a);
    make_container(a, { { "x", "1" } });
    EXPECT_TRUE(s.session.get_container(other, CnUrl((a + "|x").c_str()), kContainerRead));
    // The next writer of the failed container hears of it, once.
    EXPECT_FALSE(s.session.get_container(other, CnUrl((a + "|x").c_str()), kContainerRead | kContainerWrite));
    EXPECT_TRUE(s.session.get_container(other, CnUrl((a + "|x").c_str()), kContainerRead | kContainerWrite));
}

// Readers on several threads keep reading inner files while another thread replaces the
// cached container again and again: a replaced container stays open until its last reader
// lets go, so every read is whole and correct.
TEST(InetSession, ReplacingTheCachedContainerNeverCutsOffItsReaders)
{
    krbtest::TempDir dir;
    std::string const a = dir.file("a.vrk");
    std::string const b = dir.file("b.vrk");
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 8; ++i)
        files.emplace_back("t" + std::to_string(i), std::string(3000 + 500 * i, static_cast<char>('a' + i)));
    make_container(a, files);
    make_container(b, { { "y", "2" } });
    OpenSession s;
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = t; !stop; ++i) {
                auto const& [name, text] = files[static_cast<size_t>(i) % files.size()];
                SessionUrlReader reader(&s.session, (a + "|" + name).c_str(), 0, 30000);
                bool ok = false;
                if (!reader.is_open() || read_all(reader, ok) != text || !ok)
                    ++failures;
                else
                    ++reads;
            }
        });
    }
    CnUrl const url_b((b + "|y").c_str());
    for (int i = 0; i < 200 || reads < 200; ++i) {
        CountedPtr<VRKVOKA> holder;
        EXPECT_TRUE(s.session.get_container(holder, url_b, kContainerRead));
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(InetSession, RequestsAndSessionOperationsInterleaveSafely)
{
    HttpServer http;
    http.server().Get(
        "/t", [](httplib::Request const&, httplib::Response& res) { res.set_content("t", "text/plain"); });
    OpenSession s;
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                SessionUrlReader reader(&s.session, http.url("/t").c_str(), 0, 30000);
                if (reader.is_open()) ++reads;
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        s.session.set_timeouts(30000, 30000, 30000, 1);
    while (reads < 20)
        std::this_thread::sleep_for(1ms);
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GE(reads.load(), 20);
}

TEST(SessionUrlReader, TricklingServersTimeOutAndSteadySlowOnesComplete)
{
    // Each server sends something well within the receive time-out every time, so only the
    // least rate (64 bytes per second over the time-out) can end the trickles.
    constexpr uint32_t kTimeoutMs = 2000;
    // About twice the time-out, with room for a loaded machine and the sanitizers; without the
    // least rate these transfers would take hours.
    constexpr double kBoundSeconds = 2.0 * kTimeoutMs / 1000 + 3.0;
    RawServer body(trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 100ms));
    RawServer header_lines(trickle("HTTP/1.1 200 OK\r\n", "X-Pad: 0\r\n", 300ms));
    // 20 bytes every 100 ms, headers and body alike: 200 bytes per second.
    std::string steady_reply = "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + std::string(400, 's');
    RawServer steady([&](int fd, std::atomic<bool> const& stop) {
        krbtest::read_request(fd);
        for (size_t at = 0; at < steady_reply.size() && !stop; at += 20) {
            krbtest::send_text(fd, steady_reply.substr(at, 20));
            krbtest::idle(stop, 100ms);
        }
        krbtest::idle(stop, 30s);
    });
    OpenSession s;
    s.session.set_timeouts(kTimeoutMs, kTimeoutMs, 5000, 0);

    auto start = std::chrono::steady_clock::now();
    SessionUrlReader body_reader(&s.session, body.url("/").c_str(), 0, kTimeoutMs);
    ASSERT_TRUE(body_reader.is_open()) << to_code(body_reader.error());
    bool ok = true;
    std::string const got = read_all(body_reader, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(body_reader.error(), StreamError::TimedOut);
    EXPECT_LT(got.size(), 100u);
    EXPECT_LT(seconds_since(start), kBoundSeconds);

    start = std::chrono::steady_clock::now();
    SessionUrlReader header_reader(&s.session, header_lines.url("/").c_str(), 0, kTimeoutMs);
    EXPECT_FALSE(header_reader.is_open());
    EXPECT_EQ(header_reader.error(), StreamError::TimedOut);
    EXPECT_LT(seconds_since(start), kBoundSeconds);

    SessionUrlReader steady_reader(&s.session, steady.url("/").c_str(), 0, kTimeoutMs);
    ASSERT_TRUE(steady_reader.is_open()) << to_code(steady_reader.error());
    EXPECT_EQ(read_all(steady_reader, ok), std::string(400, 's'));
    EXPECT_TRUE(ok) << to_code(steady_reader.error());
}

TEST(SessionUrlReader, ConflictingContentLengthsFail)
{
    struct Case {
        char const* what;
        std::string reply;
        bool ok;
    } const cases[] = {
        { "two different lengths",
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'c'),
            false },
        { "a list of different lengths",
            "HTTP/1.1 200 OK\r\nContent-Length: 4, 5000\r\n\r\n" + std::string(5000, 'c'), false },
        { "the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nsame",
            true },
    };
    OpenSession s;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(reply(c.reply, true));
        SessionUrlReader reader(&s.session, server.url("/").c_str(), 0, 30000);
        if (!c.ok) {
            EXPECT_FALSE(reader.is_open());
            EXPECT_EQ(reader.error(), StreamError::Other);
            continue;
        }
        ASSERT_TRUE(reader.is_open()) << to_code(reader.error());
        bool ok = false;
        EXPECT_EQ(read_all(reader, ok), "same");
        EXPECT_TRUE(ok);
    }
}
