#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_reader.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <thread>

using namespace krbtest;

namespace {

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
    std::thread reader([&] { ok = read_address(server.url(tile), got); });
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
        reader = std::thread([&ok, url] {
            std::vector<std::uint8_t> got;
            ok = read_address(url, got);
        });
        wait_for_stalled(server, 1);
        ASSERT_EQ(server.stalled_now(), 1u);
        // The destructor answers the held request (503) and stops.
    }
    reader.join();
    EXPECT_FALSE(ok);
}
