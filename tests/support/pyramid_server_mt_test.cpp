/*
 * Checks the pyramid server and builder under concurrency. Reader threads fetch tiles over HTTP
 * while the main thread holds, releases or ends the requests the server stalls. Pyramids built
 * with four encoding threads are compared file by file with builds that use the default thread
 * count. One helper reads an address into bytes and succeeds only when the data ends cleanly.
 * Another polls the server's count of held requests, so a test acts only once a request is really
 * waiting.
 */
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_reader.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace krbtest;

namespace {

// Reads in 4096-byte pieces until a read returns zero bytes, and that is the only path that sets
// ok. An unopened reader or a failed read returns false, as a 503 answer does. out is cleared only
// once the reader opens.
bool read_address(std::string const& address, std::vector<std::uint8_t>& out)
{
    InetSession session;
    if (!session.open("KelvoViewer", 0)) return false;
    bool ok = false;
    {
        SessionUrlReader reader(&session, address.c_str(), 0, 30000);
        if (reader.is_open()) {
            out.clear();
            std::uint8_t buffer[4096];
            for (;;) {
                std::uint32_t got = 0;
                if (!reader.read(sizeof buffer, buffer, &got)) break;
                if (got == 0) {
                    ok = true;
                    break;
                }
                out.insert(out.end(), buffer, buffer + got);
            }
        }
    }
    session.release();
    return ok;
}

// Polls every 5 ms for at most 1000 rounds, about five seconds, and returns silently on timeout;
// callers check stalled_now() afterwards.
void wait_for_stalled(PyramidServer const& server, std::size_t count)
{
    for (int i = 0; i < 1000 && server.stalled_now() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

TEST(PyramidServer, StalledRequestsGoOnWhenReleased)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    PyramidServer server(p);
    std::string const tile = p.served_path(p.tile_path(0, 0, 0));
    server.stall(tile);
    std::vector<std::uint8_t> got;
    bool ok = false;
    // ok and got are captured by reference and read only after join, which orders the thread's
    // writes before the checks.
    std::thread reader([&] { ok = read_address(server.url(tile), got); });
    // Releasing before the request is held would let it pass unstalled, so the test waits until
    // the server holds it.
    wait_for_stalled(server, 1);
    EXPECT_EQ(server.stalled_now(), 1u);
    server.release_stalls();
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, p.tile_file(0, 0, 0));
    EXPECT_EQ(server.stalled_now(), 0u);
    EXPECT_EQ(server.requests().back(), tile);
}

TEST(PyramidServer, AStallEndsWithItsLimitOrTheServer)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    std::string const tile = p.served_path(p.tile_path(0, 0, 0));
    {
        PyramidServer server(p);
        // No release is ever called here: the 50 ms limit alone ends the hold.
        server.stall_all(std::chrono::milliseconds(50));
        std::vector<std::uint8_t> got;
        EXPECT_FALSE(read_address(server.url(tile), got)); // 503 after the limit
    }
    std::thread reader;
    bool ok = true;
    {
        PyramidServer server(p);
        server.stall_all();
        std::string const url = server.url(tile);
        // The thread copies the URL because url and server leave scope before the join; ok
        // outlives both.
        reader = std::thread([&ok, url] {
            std::vector<std::uint8_t> got;
            ok = read_address(url, got);
        });
        wait_for_stalled(server, 1);
        ASSERT_EQ(server.stalled_now(), 1u);
        // The destructor answers the held request (503) and stops.
    }
    // Joined only after the server's scope has closed, so it is the destructor, not a release,
    // that ends this read.
    reader.join();
    EXPECT_FALSE(ok);
}

TEST(PyramidBuilder, SeveralEncodingThreadsWriteTheSameFiles)
{
    TempDir dir;
    Picture const picture = gradient_picture(70, 50, 9);
    // Each store kind is built twice into the same folder, first with the default thread count,
    // then with four. The second build must give the same file names, in the same order and with
    // the same bytes, and read_pyramid_file must return the same bytes.
    for (PyramidStore store : { PyramidStore::Folder, PyramidStore::Container }) {
        PyramidOptions o;
        o.tile_size = 8;
        o.codec = kCodecColorPredictive;
        o.store = store;
        BuiltPyramid const one = build_pyramid(picture, dir.path(), o);
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> expected;
        one.for_each_file([&](std::string const& name, std::vector<std::uint8_t> const& bytes) {
            expected.emplace_back(name, bytes);
        });
        o.threads = 4;
        BuiltPyramid const four = build_pyramid(picture, dir.path(), o);
        std::size_t i = 0;
        four.for_each_file([&](std::string const& name, std::vector<std::uint8_t> const& bytes) {
            // ASSERT_LT inside the lambda returns only from this call, not from the test, so i is
            // compared with expected.size() again after the loop.
            ASSERT_LT(i, expected.size());
            EXPECT_EQ(name, expected[i].first);
            EXPECT_EQ(bytes, expected[i].second) << name;
            EXPECT_EQ(read_pyramid_file(four, name), bytes) << name;
            ++i;
        });
        EXPECT_EQ(i, expected.size());
        EXPECT_EQ(four.total_tile_bytes, one.total_tile_bytes);
    }
    // A refusing codec stops every thread and reports the failure.
    PyramidOptions gray;
    gray.tile_size = 8;
    gray.codec = kCodecGrayZlib;
    gray.threads = 4;
    EXPECT_THROW(build_pyramid(picture, dir.path(), gray), std::runtime_error);
}

TEST(PyramidServer, ServesManyParallelRequests)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 16;
    o.store = PyramidStore::Memory;
    o.threads = 3;
    BuiltPyramid const p = build_synthetic_pyramid(512, 512, dir.path(), o, 4);
    PyramidServer server(p);
    std::vector<std::thread> readers;
    std::atomic<int> good { 0 };
    for (std::uint32_t t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Thread t takes columns t, t+4, t+8 and so on below 32, so the four threads cover
            // columns 0..31 of row 5 once each; thread 2 reads 2, 6, ..., 30.
            for (std::uint32_t x = t; x < 32; x += 4) {
                std::vector<std::uint8_t> got;
                if (read_address(server.tile_address(p, p.finest(), x, 5), got)
                    && got == p.tile_file(p.finest(), x, 5))
                    ++good;
            }
        });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(good, 32);
    // The server's total must equal the 32 reads: one request per tile, none repeated.
    EXPECT_EQ(server.total_requests(), 32u);
}
