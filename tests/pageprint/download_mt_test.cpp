#include "pageprint/http_download.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/resource.h>
#include <thread>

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

    krbtest::HttpServer server;
    server.server().Get(
        "/missing", [](httplib::Request const&, httplib::Response& res) { res.status = 404; });
    EXPECT_FALSE(d.Get(out, "KELVO", server.url("/missing"), 0, status));
    EXPECT_EQ(status, 404);
    status = 7;
    EXPECT_FALSE(d.Get(
        out, "KELVO", "http://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/x.png", 0, status));
    EXPECT_EQ(status, -1);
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

TEST(DownloadJob, WritesTheFileOrLeavesTheFailure)
{
    krbtest::TempDir dir;
    krbtest::HttpServer server;
    server.server().Get("/ok.png",
        [](httplib::Request const&, httplib::Response& res) { res.set_content("PNGDATA", "image/png"); });
    std::atomic<std::int32_t> result { 5 }, percent { 0 };
    CDownloadJob ok({ server.url("/ok.png"), dir.file("a.tmp"), &percent, &result });
    ok.run();
    EXPECT_EQ(result.load(), 0);
    std::ifstream in(dir.file("a.tmp"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNGDATA");

    CDownloadJob unwritable({ server.url("/ok.png"), dir.file("no/such/dir/a.tmp"), &percent, &result });
    unwritable.run();
    EXPECT_EQ(result.load(), -1);
}

TEST(DownloadJob, TempFilesAreUniqueAndPrefixed)
{
    auto a = kelvopp::MakeTempFile("KPP");
    auto b = kelvopp::MakeTempFile("KPP");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(std::filesystem::path(*a).filename().string().substr(0, 3), "KPP");
    std::filesystem::remove(*a);
    std::filesystem::remove(*b);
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
        CDownloadJob whole({ server.url("/ok.png"), dir.file("whole.tmp"), &percent, &result });
        whole.run();
        EXPECT_EQ(result.load(), 0);
    }
    {
        FileSizeLimit const limit(50000);
        ASSERT_TRUE(limit.set());
        CDownloadJob cut({ server.url("/ok.png"), dir.file("cut.tmp"), &percent, &result });
        cut.run();
    }
    EXPECT_EQ(result.load(), -1);
    EXPECT_LE(std::filesystem::file_size(dir.file("cut.tmp")), 50000u);
}

} // namespace
