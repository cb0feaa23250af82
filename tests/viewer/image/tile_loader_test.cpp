/*
 * Tests the naming of tile files, the order in which the level prefetch pool queues tiles, the
 * request pool's start, stop and done list, and the outcomes of CTileLoader. LoaderOutcomes drives
 * one loader on the test's thread against pyramids built in a temporary directory or served by
 * loopback servers. Each case opens an image, calls Load and reads the done list. It then looks at
 * the slot under the tile lock, using ClearPending, GetTileForDraw and PendingExact to see whether
 * the tile would be asked for again. ForgetFailedLoads stands for a move of the view, and
 * CTileMemory::Reset evicts every slot.
 */
#include "foundation/codecs/tile_path.h"
#include "foundation/threads/xn_thread_group.h"
#include "pyramid_test_support.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/image/tile_loader.h"
#include "viewer/image/tile_loader_pool.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using imagetest::Pyramid;

struct PathCase {
    std::uint32_t level;
    std::uint16_t x, y;
    std::uint32_t mode;
    char const* path;
};

// In the path, the level comes first, then the hex digits of x and y in pairs: x 0x12 becomes 0012
// and y 0x345 becomes 0345, giving 00/03/14/25. Mode 4 gives .jpg, and modes 2 and 3 give .IM.
PathCase const kPaths[] = {
    { 0, 0, 0, 2, "0/00/00/00/00.IM" },
    { 0, 0, 0, 4, "0/00/00/00/00.jpg" },
    { 3, 0x12, 0x345, 2, "3/00/03/14/25.IM" },
    { 1, 0xFFFF, 0xFFFF, 2, "1/FF/FF/FF/FF.IM" },
    { 12, 0xABCD, 0x1234, 4, "12/A1/B2/C3/D4.jpg" },
    { 5, 0xF000, 0x000F, 3, "5/F0/00/00/0F.IM" },
};

TEST(TilePath, Table)
{
    for (auto const& c : kPaths)
        EXPECT_EQ(TilePath(c.level, c.x, c.y, c.mode), c.path);
}

// Every level has a 3 x 2 grid of 4 x 4 tiles.
std::vector<PyramidLevelRecord> three_by_two(std::uint32_t count)
{
    // Each level is 12 x 8 pixels in 3 columns and 2 rows, the grid that level_order lists.
    return std::vector<PyramidLevelRecord>(count, { 12, 8, 3, 2 });
}

// Keeps only level, x and y, so queues can be compared in order with plain TileKey lists.
std::vector<TileKey> keys(std::vector<TileRequest> const& requests)
{
    std::vector<TileKey> out;
    for (auto const& r : requests)
        out.push_back({ r.level, r.x, r.y });
    return out;
}

std::vector<TileKey> level_order(std::uint32_t level)
{
    // Right half (x = 2) row by row, then the left half right to left.
    return { { level, 2, 0 }, { level, 2, 1 }, { level, 1, 0 }, { level, 0, 0 }, { level, 1, 1 },
        { level, 0, 1 } };
}

TEST(LevelPrefetchPool, QueuesLevelsAroundTheViewLevel)
{
    struct Case {
        std::uint32_t view;
        std::vector<std::uint32_t> levels;
    };
    // For each view level, the levels expected in the queue, coarsest first, in steps of two: view
    // 6 queues 2, 4 and 6, while view 4 queues only 2 and 4.
    Case const cases[] = { { 6, { 2, 4, 6 } }, { 4, { 2, 4 } }, { 3, { 1, 3 } }, { 1, { 1 } }, { 0, { 0 } } };
    for (auto const& c : cases) {
        Pyramid p;
        p.set_up(4, three_by_two(7));
        XnThreadGroup group;
        CLevelPrefetchPool pool;
        // Started with one thread; an unstarted pool queues nothing, as the next test shows.
        ASSERT_TRUE(pool.Start(group, 1));
        // -1 until a request has been made.
        EXPECT_EQ(pool.current_level(), -1);
        ASSERT_TRUE(pool.RequestLevels(&p.image, c.view));
        std::vector<TileKey> expect;
        for (std::uint32_t level : c.levels) {
            auto const part = level_order(level);
            expect.insert(expect.end(), part.begin(), part.end());
        }
        // The expected queue is each level's six tiles in level_order, coarsest level first.
        EXPECT_EQ(keys(pool.QueuedRequests()), expect) << "view level " << c.view;
        EXPECT_EQ(pool.current_level(), static_cast<std::int32_t>(c.view));
        // The same level again changes nothing.
        EXPECT_TRUE(pool.RequestLevels(&p.image, c.view));
        EXPECT_EQ(keys(pool.QueuedRequests()), expect);
        pool.Stop();
    }
}

TEST(LevelPrefetchPool, MissingLevelsAndNoThreads)
{
    Pyramid p;
    p.set_up(4, three_by_two(3));
    CLevelPrefetchPool idle;
    // Succeeds without queuing anything when no threads were started.
    EXPECT_TRUE(idle.RequestLevels(&p.image, 2)) << "without threads";
    EXPECT_TRUE(idle.QueuedRequests().empty());

    XnThreadGroup group;
    CLevelPrefetchPool pool;
    ASSERT_TRUE(pool.Start(group, 1));
    // The image has only three levels; view 6 would need level 4, so the request fails.
    EXPECT_FALSE(pool.RequestLevels(&p.image, 6)) << "level 2 exists, level 4 does not";
    pool.Stop();
}

TEST(TileLoaderPool, StartRegistersLoadersUnderTheirIds)
{
    XnThreadGroup group;
    CTileRequestPool requests;
    CLevelPrefetchPool prefetch;
    ASSERT_TRUE(requests.Start(group, 2));
    ASSERT_TRUE(prefetch.Start(group, 3));
    EXPECT_EQ(requests.thread_count(), 2u);
    // Ids follow from the pools: 10 and 11 for the two request threads, 20 to 22 for the three
    // prefetch threads.
    for (int id : { 10, 11, 20, 21, 22 })
        EXPECT_NE(group.find(id), nullptr) << id;
    EXPECT_EQ(group.find(12), nullptr);
    EXPECT_EQ(group.size(), 5u);
    EXPECT_FALSE(requests.Start(group, 1)) << "already started";

    // Another pool whose ids are taken fails and holds no threads.
    CTileRequestPool clash;
    // Its ids, from 10 up, are already registered, so Start fails and leaves no thread behind.
    EXPECT_FALSE(clash.Start(group, 1));
    EXPECT_EQ(clash.thread_count(), 0u);

    requests.Stop();
    prefetch.Stop();
    group.stop_and_clear(1000);
}

TEST(TileLoaderPool, AStoppedRequestPoolRefusesRequests)
{
    Pyramid p;
    p.set_up(4, three_by_two(2));
    CTileRequestPool pool;
    // Accepted before Start; Reset drops the pending request and the queue.
    EXPECT_TRUE(pool.Request(&p.image, 1, 2, 1));
    EXPECT_EQ(pool.pending_count(), 1);
    pool.Reset();
    EXPECT_EQ(pool.pending_count(), 0);
    EXPECT_TRUE(pool.QueuedRequests().empty());
    pool.Stop();
    // After Stop, both new requests and a new Start are refused, and the group gets no threads.
    EXPECT_FALSE(pool.Request(&p.image, 1, 2, 1));
    XnThreadGroup group;
    EXPECT_FALSE(pool.Start(group, 1));
    EXPECT_EQ(group.size(), 0u);
}

TEST(TileLoaderPool, DoneListAndClosing)
{
    CTileRequestPool pool;
    EXPECT_TRUE(pool.HasNoDone());
    pool.PostDone({ 3, 1, 2 });
    pool.PostDone({ 4, 5, 6 });
    EXPECT_FALSE(pool.HasNoDone());
    std::vector<TileKey> done { { 9, 9, 9 } };
    // TakeDone appends to what the vector already holds, in the order the keys were posted, and
    // empties the pool's list.
    pool.TakeDone(done);
    EXPECT_EQ(done, (std::vector<TileKey> { { 9, 9, 9 }, { 3, 1, 2 }, { 4, 5, 6 } }));
    EXPECT_TRUE(pool.HasNoDone());
    // After Close, posts are dropped and Start fails.
    pool.Close();
    pool.PostDone({ 1, 1, 1 });
    EXPECT_TRUE(pool.HasNoDone()) << "a closing pool posts nothing";
    XnThreadGroup group;
    EXPECT_FALSE(pool.Start(group, 1));
}

// One loader driven on the test's thread, with the pool state's session opened as a start
// would.
class LoaderOutcomes : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::base::set_screen_size({ 64, 64 });
        m_state = std::make_shared<CTilePoolState>();
        // Kept to 1 ms so that the tests with damaged tiles do not wait.
        m_state->retry_pause_ms = 1; // the pauses before a damaged tile is fetched again
        ASSERT_TRUE(m_state->session.open("KelvoViewer", 0));
        // The loader shares m_state and its session, as loaders of a started pool would.
        m_loader = std::make_unique<CTileLoader>(m_state);
    }
    void TearDown() override
    {
        // The loader goes first, so it never holds a state whose session is closed.
        m_loader.reset();
        m_state->session.close();
        m_state->session.release();
        platform::base::reset_system_facts();
    }

    krbtest::BuiltPyramid build(krbtest::PyramidOptions options)
    {
        // Tiles of 8 pixels on a 29 x 19 picture: the finest level has 4 columns and 3 rows, and
        // its last column and last row are 5 and 3 pixels deep.
        options.tile_size = 8;
        return krbtest::build_pyramid(krbtest::gradient_picture(29, 19), m_dir.path(), options);
    }

    void open(CPyramidImage& image, CTileMemory& memory, krbtest::BuiltPyramid const& pyramid,
        std::string const& address)
    {
        // Opening alone gives no levels; SetUpFromHeader supplies them from the built pyramid, as
        // a read header would.
        ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString(address.c_str())));
        XnGuid const guid = pyramid.guid;
        std::vector<PyramidLevelRecord> levels;
        for (auto const& l : pyramid.levels)
            levels.push_back({ l.width, l.height, l.columns, l.rows });
        PyramidHeaderRecord const header { pyramid.level_count(), pyramid.tile_size, pyramid.tile_size };
        XnPropertySet properties;
        XnValue mode;
        mode.set_uint32(pyramid.storage_mode);
        // The storage mode goes to the image in the property set, so JPEG pyramids are opened in
        // their mode.
        properties.set(0x8000001C, mode);
        // A pyramid built without a guid is given none, so no tile is checked against one.
        image.SetUpFromHeader(&header, levels, pyramid.tiles_without_guid ? nullptr : &guid, &properties);
        ASSERT_EQ(image.level_count(), pyramid.level_count());
    }

    // The slot's pixels in the 24-bit form.
    Bytes pixels24(CPyramidImage& image, TileSlot* slot)
    {
        // Some callers already hold the tile lock, so this takes it a second time on the same
        // thread.
        std::lock_guard tiles(image.tile_lock());
        // Converts to the decode depth, copies tile_bytes, then converts back, so the slot is left
        // in its screen depth.
        image.ToDecodeDepth(slot);
        Bytes out(slot->pixels.get(), slot->pixels.get() + image.tile_bytes());
        image.ToScreenDepth(slot);
        return out;
    }

    // A server that reads each request and never answers; the loader's fetches time out after
    // `ms`.
    std::unique_ptr<krbtest::RawServer> silent_server(std::uint32_t ms)
    {
        // Both the loader's own fetch limit and the session's timeouts are set to `ms`.
        m_state->fetch_timeout_ms = ms;
        m_state->session.set_timeouts(ms, ms, ms, 1);
        return std::make_unique<krbtest::RawServer>([](int fd, std::atomic<bool> const& stop) {
            krbtest::read_request(fd);
            krbtest::idle(stop, std::chrono::seconds(20));
        });
    }

    std::vector<TileKey> take_done()
    {
        std::vector<TileKey> done;
        // Drains the done list that the loader posts to.
        m_state->TakeDone(done);
        return done;
    }

    krbtest::TempDir m_dir;
    std::shared_ptr<CTilePoolState> m_state;
    std::unique_ptr<CTileLoader> m_loader;
};

TEST_F(LoaderOutcomes, ADecodedTileIsStoredAndPosted)
{
    // The same pyramid is checked at both screen depths; is_24bit must follow the memory's depth.
    for (int bpp : { 24, 32 }) {
        auto const pyramid = build({});
        CTileMemory memory(bpp);
        CPyramidImage image;
        open(image, memory, pyramid, pyramid.info_address());
        std::uint32_t const level = pyramid.finest();
        m_loader->Load({ &image, level, 3, 2 });
        EXPECT_EQ(take_done(), (std::vector<TileKey> { { level, 3, 2 } }));
        EXPECT_TRUE(image.HasTile(level, 3, 2));
        std::lock_guard tiles(image.tile_lock());
        TileSlot* slot = image.GetTileForDraw(level, 3, 2, true);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->shown_level, level);
        EXPECT_EQ(slot->is_24bit, bpp == 24);
        Bytes const rows = pixels24(image, slot);
        // Compared in the 24-bit form, so one check fits both depths.
        EXPECT_TRUE(pyramid.tile_matches(level, 3, 2, rows.data(), image.tile_row_bytes())) << bpp;
    }
}

TEST_F(LoaderOutcomes, ALoadedTileIsNotFetchedAgain)
{
    auto const pyramid = build({});
    krbtest::PyramidServer server(pyramid);
    CTileMemory memory(32);
    CPyramidImage image;
    open(image, memory, pyramid, server.info_address(pyramid));
    m_loader->Load({ &image, 1, 0, 0 });
    m_loader->Load({ &image, 1, 0, 0 });
    // The second Load finds the tile stored and fetches nothing more; only one done entry is
    // posted.
    EXPECT_EQ(server.request_count(pyramid.served_path(pyramid.tile_path(1, 0, 0))), 1u);
    EXPECT_EQ(take_done().size(), 1u);
}

TEST_F(LoaderOutcomes, AMissingTileKeepsItsFallbackUntilItsSlotGoes)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    // The tile file is removed before opening, so this tile cannot be read.
    remove_pyramid_file(pyramid, pyramid.tile_path(level, 1, 1));
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, pyramid.info_address());
    // With its parent loaded, the slot for (1, 1) draws its fallback from the parent.
    m_loader->Load({ &image, level - 1, 0, 0 }); // the parent, for a fallback picture
    take_done();
    Bytes fallback;
    {
        std::lock_guard tiles(image.tile_lock());
        fallback = pixels24(image, image.GetTileForDraw(level, 1, 1, true));
    }
    m_loader->Load({ &image, level, 1, 1 });
    EXPECT_EQ(take_done(), (std::vector<TileKey> { { level, 1, 1 } }))
        << "posted so that the picture settles";
    std::lock_guard tiles(image.tile_lock());
    // Clearing first means PendingExact shows only what this GetTileForDraw asks for.
    image.ClearPending();
    TileSlot* slot = image.GetTileForDraw(level, 1, 1, true);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->load_state.load(), TileSlot::kLoaded) << "not requested again while the view rests";
    EXPECT_TRUE(slot->is_unread()) << "counted as a tile that could not be read";
    EXPECT_EQ(slot->shown_level, level) << "claimed for its own level";
    EXPECT_EQ(pixels24(image, slot), fallback) << "still the parent's picture";
    EXPECT_TRUE(image.PendingExact().empty());
    // Stands for a move of the view; a missing tile stays unasked even then.
    image.ForgetFailedLoads();
    image.GetTileForDraw(level, 1, 1, true);
    EXPECT_TRUE(image.PendingExact().empty()) << "not asked for again when the view moves";
    // A new slot does not know of the old outcome, so it asks for the tile again.
    memory.Reset(); // every slot evicted
    image.GetTileForDraw(level, 1, 1, true);
    EXPECT_EQ(image.PendingExact(), (std::vector<TileKey> { { level, 1, 1 } }))
        << "asked for again once its slot went";
}

// A tile the server does not have, or refuses for good (404, 410, 403, 400), settles with its
// fallback: it is not asked for again when the view moves, only once its slot was evicted.
TEST_F(LoaderOutcomes, ATileTheServerDoesNotHaveIsNotAskedForAgain)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(level, 2, 1));
    // Statuses that the loader treats as final, like a missing file.
    for (int const status : { 404, 410, 403, 400 }) {
        SCOPED_TRACE(status);
        server.reset_counts();
        server.fail(path, status);
        CTileMemory memory(24);
        CPyramidImage image;
        open(image, memory, pyramid, server.info_address(pyramid));
        m_loader->Load({ &image, level, 2, 1 });
        EXPECT_EQ(take_done().size(), 1u) << "posted, so that the picture settles";
        EXPECT_EQ(server.request_count(path), 1u) << "neither fetched again nor reloaded";
        std::lock_guard tiles(image.tile_lock());
        for (int move = 0; move < 3; ++move) {
            image.ForgetFailedLoads();
            image.ClearPending();
            // Repeated over three moves, since each ForgetFailedLoads stands for one.
            ASSERT_TRUE(image.GetTileForDraw(level, 2, 1, true)->is_unread());
            EXPECT_TRUE(image.PendingExact().empty()) << "settled after move " << move;
        }
        memory.Reset();
        image.ClearPending();
        image.GetTileForDraw(level, 2, 1, true);
        EXPECT_EQ(image.PendingExact(), (std::vector<TileKey> { { level, 2, 1 } })) << "its slot went";
    }
}

// An address whose connection is refused (no server listens there, as when it has gone) settles
// like a tile the server does not have: posted once, never fetched again as the view moves.
TEST_F(LoaderOutcomes, ARefusedConnectionSettlesLikeATileTheServerDoesNotHave)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    CTileMemory memory(24);
    CPyramidImage image;
    // closed_port gives a port that nothing listens on, so the connection is refused.
    open(image, memory, pyramid,
        "http://127.0.0.1:" + std::to_string(krbtest::closed_port()) + "/pic/pic.IMI");
    m_loader->Load({ &image, level, 2, 1 });
    EXPECT_EQ(take_done().size(), 1u) << "posted, so that the picture settles";
    // A refusal is not counted as a timeout.
    EXPECT_EQ(m_state->timeout_count.load(), 0);
    std::lock_guard tiles(image.tile_lock());
    for (int move = 0; move < 3; ++move) {
        image.ForgetFailedLoads();
        image.ClearPending();
        TileSlot* slot = image.GetTileForDraw(level, 2, 1, true);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->outcome, TileOutcome::Missing);
        EXPECT_TRUE(slot->is_unread()) << "counted as a tile that could not be read";
        EXPECT_TRUE(image.PendingExact().empty()) << "settled after move " << move;
    }
}

// A server that failed a tile with a fault that may pass (503, 500) is asked again once the
// view's tile range changes, not before; the tile then shows and is no longer unread.
TEST_F(LoaderOutcomes, AFailedTileIsAskedForAgainOnceTheViewMoves)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(level, 2, 1));
    // Statuses treated as passing faults: settled while the view rests, asked again after a move.
    for (int const status : { 503, 500 }) {
        SCOPED_TRACE(status);
        server.reset_counts();
        server.fail(path, status);
        CTileMemory memory(24);
        CPyramidImage image;
        open(image, memory, pyramid, server.info_address(pyramid));
        m_loader->Load({ &image, level, 2, 1 });
        EXPECT_EQ(take_done().size(), 1u);
        // From here on the server answers the tile normally, so the next Load stores it.
        server.clear_hooks();
        std::lock_guard tiles(image.tile_lock());
        image.ClearPending();
        ASSERT_TRUE(image.GetTileForDraw(level, 2, 1, true)->is_unread());
        EXPECT_TRUE(image.PendingExact().empty()) << "settled while the view rests";
        image.ForgetFailedLoads();
        TileSlot* slot = image.GetTileForDraw(level, 2, 1, true);
        // After the move the tile is asked for again, yet it stays unread until stored.
        EXPECT_EQ(image.PendingExact(), (std::vector<TileKey> { { level, 2, 1 } }));
        EXPECT_TRUE(slot->is_unread()) << "unread until it comes";
        m_loader->Load({ &image, level, 2, 1 });
        EXPECT_EQ(take_done().size(), 1u) << "posted, so that it repaints";
        EXPECT_TRUE(image.HasTile(level, 2, 1));
        EXPECT_FALSE(slot->is_unread());
        // One request for the failure and one for the tile.
        EXPECT_EQ(server.request_count(path), 2u);
    }
}

// A tile cut short once, or answered empty once, is fetched again after a pause and shows:
// one request for the damaged answer, one for the whole tile, nothing counted unread.
TEST_F(LoaderOutcomes, ATileDamagedOnceIsFetchedAgainAndShows)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(level, 2, 1));
    Bytes cut = pyramid.tile_file(level, 2, 1);
    cut.resize(cut.size() / 2);
    // Two damaged answers: the first half of the file, and an empty body.
    for (Bytes const& damaged : { cut, Bytes {} }) {
        SCOPED_TRACE(damaged.size());
        server.reset_counts();
        server.replace(path, damaged);
        // Whole from the second request on.
        server.on_request([&](std::string const& requested) {
            if (requested == path) server.clear_hooks();
        });
        CTileMemory memory(24);
        CPyramidImage image;
        open(image, memory, pyramid, server.info_address(pyramid));
        m_loader->Load({ &image, level, 2, 1 });
        // The hook is removed, so the next case starts without it.
        server.on_request(nullptr);
        EXPECT_EQ(take_done(), (std::vector<TileKey> { { level, 2, 1 } }));
        // Exactly two requests: the damaged answer and one retry after retry_pause_ms.
        EXPECT_EQ(server.request_count(path), 2u);
        std::lock_guard tiles(image.tile_lock());
        EXPECT_TRUE(image.HasTile(level, 2, 1));
        TileSlot* slot = image.GetTileForDraw(level, 2, 1, false);
        EXPECT_FALSE(slot->is_unread());
        EXPECT_TRUE(pyramid.tile_matches(level, 2, 1, pixels24(image, slot).data(), image.tile_row_bytes()));
        EXPECT_EQ(m_state->timeout_count.load(), 0);
    }
}

// A tile whose file is missing keeps its black fallback; a new slot drawn from it is black
// too, even when its buffer last held another tile (recycled after an eviction).
TEST_F(LoaderOutcomes, ATileDrawnFromAMissingAncestorIsBlack)
{
    krbtest::PyramidOptions options;
    options.tile_size = 256;
    // 1024 x 768 in 256-pixel tiles gives three levels; the finest has 4 columns and 3 rows.
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(1024, 768), m_dir.path(), options);
    ASSERT_EQ(pyramid.level_count(), 3u);
    // With the root's file gone, nothing coarser exists to draw from, so fallbacks are black.
    ASSERT_TRUE(remove_pyramid_file(pyramid, pyramid.tile_path(0, 0, 0)));
    CTileMemory memory(32);
    memory.SetBudget(1); // room for four 256 x 256 tiles: later ones evict earlier ones
    CPyramidImage image;
    open(image, memory, pyramid, pyramid.info_address());
    m_loader->Load({ &image, 0, 0, 0 });
    {
        std::lock_guard tiles(image.tile_lock());
        TileSlot* root = image.GetTileForDraw(0, 0, 0, false);
        ASSERT_NE(root, nullptr);
        // The root's slot stands for level 0 even though it only holds its fallback.
        EXPECT_EQ(root->shown_level, 0u) << "a claimed slot stands for its own level";
    }
    for (std::uint16_t x = 0; x < 3; ++x) {
        m_loader->Load({ &image, 2, x, 0 });
        ASSERT_TRUE(image.HasTile(2, x, 0));
    }
    // By the third store the first finest tile has been evicted, so later slots may reuse buffers
    // that held tiles.
    ASSERT_FALSE(image.HasTile(2, 0, 0)) << "evicted";
    std::lock_guard tiles(image.tile_lock());
    for (std::uint16_t y : { 1, 2 }) {
        // Tiles (3, 1) and (3, 2) have no loaded ancestor, so they draw from the black root.
        TileSlot* slot = image.GetTileForDraw(2, 3, y, true);
        ASSERT_NE(slot, nullptr);
        // Counts the shown rows at screen depth: screen_row_bytes for each of tile_height rows,
        // which must fit in the slot's buffer.
        std::size_t const bytes = std::size_t { image.screen_row_bytes() } * image.tile_height();
        ASSERT_LE(bytes, slot->pixel_bytes);
        Bytes const shown(slot->pixels.get(), slot->pixels.get() + bytes);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), static_cast<std::ptrdiff_t>(bytes))
            << "tile (3, " << y << ") shows bytes no fallback drew";
        // shown_level 0 shows that the picture came from the root.
        EXPECT_EQ(slot->shown_level, 0u);
    }
}

// A JPEG edge tile only as large as the picture writes part of the tile: the rest keeps the
// tile's fallback picture, whatever the loader decoded before.
TEST_F(LoaderOutcomes, ACroppedJpegTileKeepsItsFallbackBeyondThePicture)
{
    // Also at 16 bits, where the shown bytes are converted before comparing.
    for (int bpp : { 24, 32, 16 }) {
        krbtest::PyramidOptions options;
        options.storage_mode = 4;
        options.jpeg_edge_tiles_cropped = true;
        options.name = "cropped" + std::to_string(bpp);
        auto const pyramid = build(options);
        std::uint32_t const level = pyramid.finest();
        auto const& grid = pyramid.levels[level];
        ASSERT_EQ(grid.width % 8, 5u);
        ASSERT_EQ(grid.height % 8, 3u);
        std::uint16_t const ex = static_cast<std::uint16_t>(grid.columns - 1);
        std::uint16_t const ey = static_cast<std::uint16_t>(grid.rows - 1);
        CTileMemory memory(bpp);
        CPyramidImage image;
        open(image, memory, pyramid, pyramid.info_address());
        // The four parent tiles cover the whole finest level, so the edge tile's fallback comes
        // from its parent.
        m_loader->Load({ &image, level - 1, 0, 0 }); // the parent, for a fallback picture
        m_loader->Load({ &image, level - 1, 1, 0 });
        m_loader->Load({ &image, level - 1, 0, 1 });
        m_loader->Load({ &image, level - 1, 1, 1 });
        // A whole tile decoded first leaves its pixels in the loader, and they must not show
        // through in the edge tile.
        m_loader->Load({ &image, level, 0, 0 }); // a whole tile decoded before the edge tile
        Bytes fallback;
        {
            std::lock_guard tiles(image.tile_lock());
            fallback = pixels24(image, image.GetTileForDraw(level, ex, ey, true));
        }
        m_loader->Load({ &image, level, ex, ey });
        ASSERT_TRUE(image.HasTile(level, ex, ey)) << bpp;
        std::lock_guard tiles(image.tile_lock());
        Bytes const shown = pixels24(image, image.GetTileForDraw(level, ex, ey, true));
        std::uint32_t const row = image.tile_row_bytes();
        for (std::uint32_t y = 0; y < 8; ++y) {
            // In the 24-bit form a row of 8 pixels is 24 bytes. The picture covers 5 pixels (15
            // bytes) of rows 0 to 2, so those rows are compared from byte 15. Rows 3 to 7 lie
            // wholly beyond the picture and are compared from byte 0.
            std::uint32_t const from = y < 3 ? 5 * 3 : 0;
            EXPECT_TRUE(std::equal(shown.begin() + y * row + from, shown.begin() + y * row + 24,
                fallback.begin() + y * row + from))
                << bpp << " bits: row " << y << " beyond the picture is not the fallback";
        }
        // The tile's own pixels are compared only at 24 and 32 bits.
        if (bpp != 16) {
            EXPECT_TRUE(pyramid.tile_matches(level, ex, ey, shown.data(), row)) << bpp;
        }
    }
}

// The black fallback that a stored tile replaced comes back to its loader, which hands it to
// the next new slot: that slot shows black with the very buffer, not cleared again, and the
// tiles stored meanwhile show their own pixels.
TEST_F(LoaderOutcomes, TheBlackFallbackATileReplacedServesTheNextNewSlot)
{
    for (int bpp : { 24, 32 }) {
        krbtest::PyramidOptions options;
        options.name = "black" + std::to_string(bpp);
        auto const pyramid = build(options);
        std::uint32_t const level = pyramid.finest();
        // Without a pool, the buffer that comes back can only be the one the loader handed on.
        CTileMemory memory(bpp, nullptr);
        memory.SetBudget(10);
        CPyramidImage image;
        open(image, memory, pyramid, pyramid.info_address());
        std::size_t const shown_bytes = std::size_t { image.screen_row_bytes() } * image.tile_height();
        auto is_black = [&](TileSlot const* slot) {
            return std::all_of(
                slot->pixels.get(), slot->pixels.get() + shown_bytes, [](std::uint8_t b) { return b == 0; });
        };
        // Holds the address of the first slot's black buffer, to find it again in the next new
        // slot.
        std::uint8_t* black = nullptr;
        {
            std::lock_guard tiles(image.tile_lock());
            TileSlot* slot = image.GetTileForDraw(level, 0, 0, true);
            ASSERT_NE(slot, nullptr);
            EXPECT_TRUE(is_black(slot)) << "nothing to draw it from";
            black = slot->pixels.get();
        }
        m_loader->Load({ &image, level, 0, 0 });
        m_loader->Load({ &image, level, 0, 0 }); // loaded already: only hands the black buffer on
        std::lock_guard tiles(image.tile_lock());
        TileSlot* next = image.GetTileForDraw(level, 1, 0, true);
        ASSERT_NE(next, nullptr);
        // The next new slot gets that very buffer, and it is still all black.
        EXPECT_EQ(next->pixels.get(), black) << bpp;
        EXPECT_TRUE(is_black(next)) << bpp;
        TileSlot* loaded = image.GetTileForDraw(level, 0, 0, true);
        // The stored tile has another buffer, holding its own pixels.
        EXPECT_NE(loaded->pixels.get(), black);
        EXPECT_TRUE(pyramid.tile_matches(level, 0, 0, pixels24(image, loaded).data(), image.tile_row_bytes()))
            << bpp;
    }
}

// A fallback drawn from a coarser tile is no black buffer: the loader that gets it back after
// the store does not hand it on, and a later slot with nothing to draw from is black.
TEST_F(LoaderOutcomes, AFallbackPictureIsNotHandedOnAsBlack)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    CTileMemory memory(32, nullptr);
    memory.SetBudget(10);
    CPyramidImage image;
    open(image, memory, pyramid, pyramid.info_address());
    // The parent's store replaces its black fallback, and the loader keeps that buffer.
    m_loader->Load({ &image, level - 1, 0, 0 }); // over a black fallback: the loader holds it
    {
        std::lock_guard tiles(image.tile_lock());
        TileSlot* child = image.GetTileForDraw(level, 0, 0, true);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->shown_level, level - 1) << "the parent's quarter";
    }
    m_loader->Load({ &image, level, 0, 0 }); // hands the black buffer on, gets the quarter back
    m_loader->Load({ &image, level, 0, 0 }); // has nothing black to hand on
    std::lock_guard tiles(image.tile_lock());
    // The last tile's parent is not loaded, as asserted below, so its new slot has nothing to draw
    // from and must be black.
    std::uint16_t const x = static_cast<std::uint16_t>(pyramid.levels[level].columns - 1);
    std::uint16_t const y = static_cast<std::uint16_t>(pyramid.levels[level].rows - 1);
    ASSERT_FALSE(image.HasTile(level - 1, x / 2, y / 2));
    TileSlot* slot = image.GetTileForDraw(level, x, y, true);
    ASSERT_NE(slot, nullptr);
    std::size_t const bytes = std::size_t { image.screen_row_bytes() } * image.tile_height();
    EXPECT_EQ(
        std::count(slot->pixels.get(), slot->pixels.get() + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
}

TEST_F(LoaderOutcomes, ACorruptTileIsRetriedThenLeavesItsFallbackAndIsReloadedOnce)
{
    auto const pyramid = build({});
    std::uint32_t const level = pyramid.finest();
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(level, 2, 1));
    Bytes corrupt = pyramid.tile_file(level, 2, 1);
    corrupt.resize(corrupt.size() / 2); // a cut payload: the rows are partly written
    server.replace(path, corrupt);
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, server.info_address(pyramid));
    // The parent of (2, 1), so that the slot's fallback is a picture rather than black.
    m_loader->Load({ &image, level - 1, 1, 0 });
    take_done();

    Bytes before;
    {
        std::lock_guard tiles(image.tile_lock());
        TileSlot* slot = image.GetTileForDraw(level, 2, 1, true);
        before = pixels24(image, slot);
    }
    m_loader->Load({ &image, level, 2, 1 });
    EXPECT_EQ(take_done(), (std::vector<TileKey> { { level, 2, 1 } })) << "posted so that it repaints";
    // One fetch, kRetries retries, and one reload.
    EXPECT_EQ(server.request_count(path), 1 + CTileLoader::kRetries + 1)
        << "fetched, retried, then reloaded once";
    std::lock_guard tiles(image.tile_lock());
    image.ClearPending();
    TileSlot* slot = image.GetTileForDraw(level, 2, 1, true);
    // Unlike a missing file, which settles as kLoaded, a corrupt tile leaves the slot at
    // kFallback.
    EXPECT_EQ(slot->load_state.load(), TileSlot::kFallback);
    EXPECT_TRUE(slot->is_unread()) << "counted as a tile that could not be read";
    EXPECT_EQ(slot->shown_level, level) << "claimed for its own level";
    // The slot shows the same bytes as before the load, so the partly written rows never reached
    // it.
    EXPECT_EQ(pixels24(image, slot), before) << "no half-written tile";
    EXPECT_TRUE(image.PendingExact().empty()) << "settled while the view rests";
    image.ForgetFailedLoads();
    image.ClearPending();
    image.GetTileForDraw(level, 2, 1, true);
    EXPECT_EQ(image.PendingExact(), (std::vector<TileKey> { { level, 2, 1 } }))
        << "asked for again once it moved";
    // Corruption is not counted as a timeout.
    EXPECT_EQ(m_state->timeout_count.load(), 0);
}

TEST_F(LoaderOutcomes, AJpegLargerThanTheTileIsAFailedLoad)
{
    krbtest::PyramidOptions options;
    options.storage_mode = 4;
    auto const pyramid = build(options);
    krbtest::PyramidOptions big_options;
    big_options.tile_size = 64;
    big_options.storage_mode = 4;
    big_options.name = "big";
    auto const big = krbtest::build_pyramid(krbtest::gradient_picture(64, 64), m_dir.path(), big_options);
    std::uint32_t const level = pyramid.finest();
    // Writes a 64-pixel JPEG tile over tile (0, 0) of the 8-pixel pyramid.
    write_pyramid_file(pyramid, pyramid.tile_path(level, 0, 0), big.tile_file(0, 0, 0));
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, pyramid.info_address());
    ASSERT_EQ(image.storage_mode(), 4u);
    m_loader->Load({ &image, level, 0, 0 });
    EXPECT_EQ(take_done().size(), 1u);
    std::lock_guard tiles(image.tile_lock());
    // The oversized tile leaves the slot at its fallback.
    EXPECT_EQ(image.GetTileForDraw(level, 0, 0, false)->load_state.load(), TileSlot::kFallback);
    // A right-sized JPEG tile loads.
    m_loader->Load({ &image, level, 1, 0 });
    EXPECT_TRUE(image.HasTile(level, 1, 0));
}

TEST_F(LoaderOutcomes, ATileOfAnotherImageIsAFailedLoad)
{
    auto const pyramid = build({});
    krbtest::PyramidOptions other_options;
    other_options.name = "other";
    auto const other = build(other_options);
    // A distinct guid, so the foreign tile can be told apart.
    ASSERT_NE(other.guid, pyramid.guid);
    write_pyramid_file(pyramid, pyramid.tile_path(1, 0, 0), other.tile_file(1, 0, 0));
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, pyramid.info_address());
    m_loader->Load({ &image, 1, 0, 0 });
    // The tile from the other pyramid is not stored.
    EXPECT_FALSE(image.HasTile(1, 0, 0));
}

TEST_F(LoaderOutcomes, AnEndlessTileIsAFailedLoadOfBoundedSize)
{
    auto const pyramid = build({});
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(1, 1, 0));
    // The real tile's first 20 bytes, then an endless stream of up to 64 MB with no delay.
    Bytes const head(pyramid.tile_file(1, 1, 0).begin(), pyramid.tile_file(1, 1, 0).begin() + 20);
    server.endless(path, head, std::chrono::milliseconds(0), 64ull << 20);
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, server.info_address(pyramid));
    auto const started = std::chrono::steady_clock::now();
    m_loader->Load({ &image, 1, 1, 0 });
    // The load must give up well before the stream ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(take_done().size(), 1u);
    std::lock_guard tiles(image.tile_lock());
    EXPECT_EQ(image.GetTileForDraw(1, 1, 0, false)->load_state.load(), TileSlot::kFallback);
}

TEST_F(LoaderOutcomes, ATimeOutIsCountedReloadedAndPosted)
{
    auto const pyramid = build({});
    // Fetches time out after 300 ms.
    auto const silent = silent_server(300);
    CTileMemory memory(24);
    CPyramidImage image;
    std::string const address = silent->url("/pic/pic.IMI");
    open(image, memory, pyramid, address);
    auto const started = std::chrono::steady_clock::now();
    m_loader->Load({ &image, 0, 0, 0 });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Exactly one timeout is counted for this one visit.
    EXPECT_EQ(m_state->timeout_count.load(), 1);
    EXPECT_EQ(take_done(), (std::vector<TileKey> { { 0, 0, 0 } }));
    std::lock_guard tiles(image.tile_lock());
    EXPECT_EQ(image.GetTileForDraw(0, 0, 0, false)->load_state.load(), TileSlot::kFallback);
}

// A tile that keeps timing out is not asked for again by every paint: each visit that timed out
// makes the paints and the control's retry timer wait longer before they ask for it, up to a
// minute.
TEST_F(LoaderOutcomes, ATileThatKeepsTimingOutWaitsLongerEachTime)
{
    auto const pyramid = build({});
    auto const silent = silent_server(100);
    CTileMemory memory(24);
    CPyramidImage image;
    open(image, memory, pyramid, silent->url("/pic/pic.IMI"));
    using namespace std::chrono;
    // Expected pause after each visit in turn: the base pause, twice it, then kMaxTimeoutPauseMs
    // from the third visit on.
    milliseconds const pauses[]
        = { milliseconds(CTileLoader::kTimeoutPauseMs), milliseconds(2 * CTileLoader::kTimeoutPauseMs),
              milliseconds(CTileLoader::kMaxTimeoutPauseMs), milliseconds(CTileLoader::kMaxTimeoutPauseMs) };
    for (milliseconds const pause : pauses) {
        SCOPED_TRACE(pause.count());
        auto const before = steady_clock::now();
        m_loader->Load({ &image, 0, 0, 0 });
        auto const after = steady_clock::now();
        take_done();
        std::lock_guard tiles(image.tile_lock());
        image.ClearPending();
        image.ForgetFailedLoads();
        ASSERT_NE(image.GetTileForDraw(0, 0, 0, true), nullptr);
        // While its pause runs, even a draw after a move does not ask for the tile.
        EXPECT_TRUE(image.PendingExact().empty()) << "not asked for again during its pause";
        // The retry time must fall between the start and the end of the Load, plus that visit's
        // pause.
        auto const retry = image.NextRetry();
        ASSERT_TRUE(retry.has_value());
        EXPECT_GE(*retry, before + pause);
        EXPECT_LE(*retry, after + pause);
    }
}

} // namespace
