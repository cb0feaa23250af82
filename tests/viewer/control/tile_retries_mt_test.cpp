// Tiles whose server does not answer or has gone: a tile that keeps timing out is asked for again
// on the control's own retry schedule while the view rests, and one whose address refuses the
// connection settles like one the server does not have.
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using krbtest::PyramidStore;
using viewertest::make_pyramid;
using viewertest::wide;

namespace {

// The view's centre, in image pixels at scale 1.
void centre_on(ViewerHost& host, double x, double y)
{
    ASSERT_EQ(host.viewer.SetViewCenter(x, y), kahr::S_OK);
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 30s)) << x << ", " << y;
}

// The port of "http://127.0.0.1:PORT/...".
int port_of(std::string const& url)
{
    auto const colon = url.find(':', url.find("//"));
    return std::stoi(url.substr(colon + 1));
}

// A listener on a loopback port that counts the connections made to it and closes each at once.
class ConnectCounter {
public:
    explicit ConnectCounter(int port)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int const on = 1;
        // The server's port: its connections that have not gone yet were made with both.
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        m_ok = bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && listen(m_listen, 64) == 0;
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p { m_listen, POLLIN, 0 };
                if (poll(&p, 1, 20) <= 0) continue;
                int const fd = accept(m_listen, nullptr, nullptr);
                if (fd < 0) continue;
                ++m_connects;
                close(fd);
            }
        });
    }
    ~ConnectCounter()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    bool listening() const { return m_ok; }
    int connects() const { return m_connects; }

private:
    int m_listen { -1 };
    bool m_ok { false };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connects { 0 };
    std::thread m_thread;
};

} // namespace

// A 600 x 400 image in 64-pixel tiles at scale 1 in a 300 x 240 view area. Tile (9, 3) of the
// finest level shows only once the view is centred on (500, 200); its server never answers it.
// Its loads time out (the fetch time-outs shortened here), and with the view still, nothing
// moved or repainted by the test, the control asks for it again and again on its retry
// schedule; each final picture in between counts it as waiting for its next try.
TEST(ViewerTileRetries, AStillViewAsksAgainForATileThatKeepsTimingOut)
{
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p, krbtest::PyramidServer::Source::Memory);
    std::string const tile = p.served_path(p.tile_path(p.finest(), 9, 3));
    ViewerHost host(320, 240);
    ASSERT_EQ(host.viewer.put_DMode(0), kahr::S_OK); // no prefetch: only the view asks
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(server.url(p.options.name + "/"))));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 30s));
    ASSERT_EQ(server.request_count(tile), 0u);
    EXPECT_EQ(host.viewer.unread_tiles().waiting, 0u);

    auto const state = host.viewer.request_pool().state();
    state->session.set_timeouts(200, 200, 200, 1);
    state->fetch_timeout_ms = 200;
    state->retry_pause_ms = 50;
    state->timeout_pause_ms = 400;
    // Each request held past the loader's time-out, but not so long that the held requests fill
    // the server's threads.
    server.stall(tile, 1s);
    centre_on(host, 500, 200);
    EXPECT_EQ(host.viewer.unread_tiles().waiting, 1u) << "final, with the tile waiting for its next try";
    EXPECT_EQ(host.viewer.unread_tiles().unread, 0u);
    std::size_t const first_visit = server.request_count(tile);
    ASSERT_GE(first_visit, 1u);
    EXPECT_TRUE(host.viewer.timer('F').is_running()) << "the retry timer waits for the tile's next try";

    // Three more visits (400 ms, 800 ms, then 1.6 s apart), the view untouched.
    EXPECT_TRUE(host.run_until([&] { return server.request_count(tile) >= 4 * first_visit; }, 30s))
        << server.request_count(tile) << " requests after " << first_visit;
    EXPECT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 30s));
    EXPECT_EQ(host.viewer.unread_tiles().waiting, 1u);
    {
        std::lock_guard tiles(host.viewer.image().tile_lock());
        auto* level = host.viewer.image().GetLevel(p.finest());
        ASSERT_NE(level, nullptr);
        TileSlot const* slot = level->table().Peek(9, 3);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->outcome, TileOutcome::TimedOut);
        EXPECT_GE(slot->timeouts, 4u);
        EXPECT_LE(slot->retry_at, std::chrono::steady_clock::now() + 4 * 400ms) << "the pause stops growing";
    }

    // Answered at last, it shows on the next try.
    server.clear_hooks();
    EXPECT_TRUE(host.run_until(
        [&] { return host.viewer.IsPictureFinal() && host.viewer.unread_tiles().waiting == 0; }, 30s));
    EXPECT_TRUE(host.viewer.image().HasTile(p.finest(), 9, 3));
    EXPECT_FALSE(host.viewer.timer('F').is_running());
}

// The server goes away after the first picture: the tiles a move then shows fail with the
// connection refused, and settle as tiles the server does not have: moving away and back makes
// no new connection for them (a listener on the server's port counts the connections).
TEST(ViewerTileRetries, ARefusedAddressSettlesLikeATileTheServerDoesNotHave)
{
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    auto server = std::make_unique<krbtest::PyramidServer>(p, krbtest::PyramidServer::Source::Memory);
    std::string const address = server->url(p.options.name + "/");
    int const port = port_of(address);
    ViewerHost host(320, 240);
    ASSERT_EQ(host.viewer.put_DMode(0), kahr::S_OK);
    host.viewer.put_ScaleFactor(1.0);
    ASSERT_TRUE(host.load(wide(address)));
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }, 30s));
    centre_on(host, 150, 120);
    ASSERT_EQ(host.viewer.unread_tiles().unread, 0u);
    server.reset();

    // The tiles of the far corner fail; a second visit settles those whose first failure was a
    // kept connection the server closed (a fault that may pass) rather than a refusal.
    for (int round = 0; round < 2; ++round) {
        centre_on(host, 450, 280);
        centre_on(host, 150, 120);
    }
    centre_on(host, 450, 280);
    std::uint32_t const unread = host.viewer.unread_tiles().unread;
    EXPECT_GT(unread, 0u) << "the far corner's tiles could not be read";

    ConnectCounter counter(port);
    ASSERT_TRUE(counter.listening());
    for (int round = 0; round < 3; ++round) {
        centre_on(host, 150, 120);
        centre_on(host, 450, 280);
    }
    EXPECT_EQ(counter.connects(), 0) << "the refused tiles were asked for again";
    EXPECT_EQ(host.viewer.unread_tiles().unread, unread);
    EXPECT_EQ(host.viewer.unread_tiles().waiting, 0u);
}
