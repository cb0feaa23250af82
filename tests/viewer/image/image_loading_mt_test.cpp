#include "foundation/threads/xn_thread_group.h"
#include "platform/base/system_facts.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/image/header_loader.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_loader.h"
#include "viewer/image/tile_loader_pool.h"
#include "viewer/image/tile_memory.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

template<typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = 30s)
{
    auto const end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What a viewer owns for one image: a thread group with the header loader (id 1) and the
// request pool's loaders, the tile memory, the pool and the image.
struct Viewer {
    explicit Viewer(int screen_bpp = 32, std::uint32_t budget_mb = 256)
        : memory(screen_bpp)
    {
        memory.SetBudget(budget_mb);
    }
    ~Viewer() { Unload(); }

    // Opens `address` with `loaders` loader threads and waits for the header.
    bool Open(std::string const& address, std::uint32_t loaders = 2)
    {
        if (!image.Open(&memory, &pool, 0, CnString(address.c_str()))) return false;
        auto header = std::make_unique<CHeaderLoader>();
        header_loader = header.get();
        std::unique_ptr<XnThread> thread = std::move(header);
        if (!group.add(1, thread)) return false;
        if (!pool.Start(group, loaders)) return false;
        if (!group.start(2, 0)) return false;
        if (!image.RequestHeader(*header_loader)) return false;
        return wait_until([&] { return image.state() == 1; });
    }

    // Waits until `count` tiles have been posted done; false on time-out.
    bool WaitForDone(std::size_t count, std::chrono::milliseconds limit = 60s)
    {
        return wait_until(
            [&] {
                pool.TakeDone(done);
                return done.size() >= count;
            },
            limit);
    }

    // Every worker aborted and joined, then the image closed.
    void Unload()
    {
        group.stop_and_clear(5000);
        image.Close(CloseMode::Reusable);
    }

    XnThreadGroup group;
    CTileMemory memory;
    CTileRequestPool pool;
    CPyramidImage image;
    CHeaderLoader* header_loader { nullptr };
    std::vector<TileKey> done;
};

// The slot's pixels in the 24-bit form whatever its state, under the tile lock; empty without a
// slot.
Bytes slot_pixels(CPyramidImage& image, std::uint32_t level, std::uint32_t x, std::uint32_t y)
{
    std::lock_guard tiles(image.tile_lock());
    TileSlot* slot
        = image.GetTileForDraw(level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), false);
    if (!slot) return {};
    image.ToDecodeDepth(slot);
    Bytes out(slot->pixels.get(), slot->pixels.get() + image.tile_bytes());
    image.ToScreenDepth(slot);
    return out;
}

// The pixels of a loaded tile in the 24-bit form, under the tile lock; none while the slot
// shows a fallback or its loader is still at work.
Bytes tile_pixels(CPyramidImage& image, std::uint32_t level, std::uint32_t x, std::uint32_t y)
{
    std::lock_guard tiles(image.tile_lock());
    TileSlot* slot
        = image.GetTileForDraw(level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), false);
    // A claimed slot counts as loaded while its loader still fetches it: only an idle slot
    // that shows its own level holds the tile.
    if (!slot || !slot->is_loaded() || slot->is_busy() || slot->shown_level != level) return {};
    image.ToDecodeDepth(slot);
    Bytes out(slot->pixels.get(), slot->pixels.get() + image.tile_bytes());
    image.ToScreenDepth(slot);
    return out;
}

krbtest::Picture const& photograph()
{
    // An eighth of the photograph's size: 705 x 397, three levels of 256-pixel tiles.
    static krbtest::Picture const picture = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 8 });
    return picture;
}

struct CodecCase {
    char const* name;
    CodecId codec;
    std::uint32_t mode;
};

CodecCase const kCodecs[] = {
    { "JPEG files", kCodecRealJpeg, 4 },
    { "ZLib", kCodecZlib, 2 },
    { "SnlZ", kCodecColorPredictive, 2 },
    { "TJS0", kCodecJCompJpeg, 2 },
};

enum class Source { Folder, Container, Http };

TEST(ImageLoading, EveryTileOfAPhotographLoadsThroughThePool)
{
    krbtest::TempDir dir;
    for (auto const& codec : kCodecs) {
        for (Source source : { Source::Folder, Source::Container, Source::Http }) {
            krbtest::PyramidOptions options;
            options.tile_size = 256;
            options.codec = codec.codec;
            options.storage_mode = codec.mode;
            options.store = source == Source::Container ? krbtest::PyramidStore::Container
                                                        : krbtest::PyramidStore::Folder;
            options.name = std::string("photo") + std::to_string(static_cast<int>(source));
            options.threads = 4;
            auto const pyramid = krbtest::build_pyramid(photograph(), dir.path(), options);
            ASSERT_EQ(pyramid.level_count(), 3u);
            ASSERT_EQ(pyramid.lossless, codec.codec == kCodecZlib || codec.codec == kCodecColorPredictive);
            std::unique_ptr<krbtest::PyramidServer> server;
            std::string address = pyramid.info_address();
            if (source == Source::Http) {
                // Connections stay open between the loaders' requests: with the server's
                // short default a loader may reuse a connection the server is closing, and a
                // tile that fails so is not asked for again.
                server = std::make_unique<krbtest::PyramidServer>(
                    pyramid, krbtest::PyramidServer::Source::Files, 5);
                address = server->info_address(pyramid);
            }
            std::string const what = std::string(codec.name) + " from " + address;

            Viewer viewer;
            ASSERT_TRUE(viewer.Open(address)) << what;
            ASSERT_EQ(viewer.image.level_count(), pyramid.level_count()) << what;
            ASSERT_EQ(viewer.image.storage_mode(), codec.mode) << what;
            for (std::uint32_t level = 0; level < pyramid.level_count(); ++level)
                for (std::uint32_t y = 0; y < pyramid.levels[level].rows; ++y)
                    for (std::uint32_t x = 0; x < pyramid.levels[level].columns; ++x)
                        ASSERT_TRUE(viewer.pool.Request(&viewer.image, level, static_cast<std::uint16_t>(x),
                            static_cast<std::uint16_t>(y)));
            ASSERT_TRUE(viewer.WaitForDone(pyramid.tile_count())) << what;
            EXPECT_EQ(viewer.done.size(), pyramid.tile_count()) << what;
            for (std::uint32_t level = 0; level < pyramid.level_count(); ++level)
                for (std::uint32_t y = 0; y < pyramid.levels[level].rows; ++y)
                    for (std::uint32_t x = 0; x < pyramid.levels[level].columns; ++x) {
                        Bytes const rows = tile_pixels(viewer.image, level, x, y);
                        ASSERT_FALSE(rows.empty()) << what << " tile " << level << "/" << x << "/" << y;
                        // What the decoder makes of the file, and for the lossless codecs the
                        // builder's pixels themselves.
                        EXPECT_TRUE(pyramid.tile_matches(level, x, y, rows.data(), pyramid.tile_row_bytes()))
                            << what << " tile " << level << "/" << x << "/" << y;
                        // Within the codec's bound of the builder's pixels: none for the
                        // lossless codecs.
                        int const bound = pyramid.lossless ? 0 : pyramid.max_error;
                        EXPECT_TRUE(
                            pyramid.tile_matches(level, x, y, rows.data(), pyramid.tile_row_bytes(), bound))
                            << what;
                    }
            EXPECT_TRUE(wait_until([&] { return viewer.pool.IsIdle(); })) << what;
        }
    }
}

TEST(ImageLoading, AStalledServerAndAStopEndEveryLoaderPromptly)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(64, 64), dir.path(), options);
    krbtest::PyramidServer server(pyramid);
    Viewer viewer;
    ASSERT_TRUE(viewer.Open(server.info_address(pyramid), 3));
    server.stall_all();
    for (std::uint16_t x = 0; x < 8; ++x)
        viewer.pool.Request(&viewer.image, pyramid.finest(), x, 0);
    ASSERT_TRUE(wait_until([&] { return server.stalled_now() >= 3; }));
    auto const state = viewer.pool.state();
    EXPECT_EQ(state->live_loaders.load(), 3);

    auto const stopped_at = Clock::now();
    viewer.image.Close(CloseMode::Reusable); // stops the pool: its session closes
    EXPECT_TRUE(wait_until([&] { return state->live_loaders.load() == 0; }, 5s))
        << "the loaders left by themselves";
    viewer.group.stop_and_clear(5000);
    EXPECT_LT(Clock::now() - stopped_at, 3s);
    EXPECT_EQ(viewer.memory.slot_count(), 0u) << "the busy slots went with their loaders";
}

TEST(ImageLoading, AbortingTheGroupEndsLoadersInAStalledFetch)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(64, 64), dir.path(), options);
    krbtest::PyramidServer server(pyramid);
    Viewer viewer;
    ASSERT_TRUE(viewer.Open(server.info_address(pyramid), 2));
    server.stall_all();
    for (std::uint16_t x = 0; x < 4; ++x)
        viewer.pool.Request(&viewer.image, pyramid.finest(), x, 1);
    ASSERT_TRUE(wait_until([&] { return server.stalled_now() >= 2; }));
    auto const stopped_at = Clock::now();
    viewer.group.stop_and_clear(5000); // each loader's abort closes the shared session
    EXPECT_LT(Clock::now() - stopped_at, 3s);
    EXPECT_EQ(viewer.group.size(), 0u);
}

TEST(ImageLoading, APausedPoolLeavesRequestsQueuedAndCountsAsIdle)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(64, 64), dir.path(), options);
    Viewer viewer;
    ASSERT_TRUE(viewer.Open(pyramid.info_address(), 2));
    ASSERT_TRUE(wait_until([&] { return viewer.pool.IsIdle(); }));

    viewer.pool.SetDisabled(true);
    std::uint32_t const level = pyramid.finest();
    viewer.pool.Request(&viewer.image, level, 0, 0);
    viewer.pool.Request(&viewer.image, level, 1, 0);
    ASSERT_TRUE(viewer.WaitForDone(2));
    auto const state = viewer.pool.state();
    ASSERT_TRUE(wait_until([&] { return state->paused_loaders.load() == 2; }));
    EXPECT_TRUE(viewer.pool.IsIdle()) << "paused loaders with an empty queue are idle";

    for (std::uint16_t x = 2; x < 6; ++x)
        viewer.pool.Request(&viewer.image, level, x, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(viewer.pool.QueuedRequests().size(), 4u) << "pausing leaves queued requests in place";
    EXPECT_FALSE(viewer.pool.IsIdle());

    viewer.pool.SetDisabled(false);
    ASSERT_TRUE(viewer.WaitForDone(6));
    EXPECT_TRUE(wait_until([&] { return viewer.pool.IsIdle(); }));
}

TEST(ImageLoading, AbortingTheHeaderLoaderDuringASlowReadReturnsPromptly)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), options);
    krbtest::PyramidServer server(pyramid);
    std::string const header = pyramid.served_path(pyramid.header_name());
    server.trickle(header, 1, 2s);
    Viewer viewer;
    ASSERT_TRUE(
        viewer.image.Open(&viewer.memory, &viewer.pool, 0, CnString(server.info_address(pyramid).c_str())));
    auto loader = std::make_unique<CHeaderLoader>();
    CHeaderLoader* header_loader = loader.get();
    std::unique_ptr<XnThread> thread = std::move(loader);
    ASSERT_TRUE(viewer.group.add(1, thread));
    ASSERT_TRUE(viewer.group.start(2, 0));
    ASSERT_TRUE(viewer.image.RequestHeader(*header_loader));
    ASSERT_TRUE(wait_until([&] { return server.request_count(header) == 1; }));
    std::this_thread::sleep_for(100ms);
    auto const aborted_at = Clock::now();
    viewer.group.stop_and_clear(5000);
    EXPECT_LT(Clock::now() - aborted_at, 2s);
}

TEST(ImageLoading, AnEndlessHeaderGivesZeroLevels)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    options.write_info = true;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(20, 20), dir.path(), options);
    krbtest::PyramidServer server(pyramid);
    Bytes head(pyramid.header_file().begin(), pyramid.header_file().begin() + 8);
    server.endless(pyramid.served_path(pyramid.header_name()), head);
    Viewer viewer;
    auto const started = Clock::now();
    ASSERT_TRUE(viewer.Open(server.info_address(pyramid)));
    EXPECT_EQ(viewer.image.level_count(), 0u) << "not the info file: the header file opened";
    EXPECT_LT(Clock::now() - started, 20s);
}

// A claimed tile is in load state 0 from the claim on, but holds its fallback picture until its
// loader stores the decoded pixels: only a slot that is loaded and no longer busy holds the
// tile's own pixels.
TEST(ImageLoading, ATileBeingLoadedIsNotLoadedUntilItsLoaderLetsGo)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(29, 19), dir.path(), options);
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::uint32_t const finest = pyramid.finest();
    std::string const path = pyramid.served_path(pyramid.tile_path(finest, 1, 1));
    server.delay(path, 300ms);
    Viewer viewer(24);
    ASSERT_TRUE(viewer.Open(server.info_address(pyramid), 1));
    viewer.pool.Request(&viewer.image, finest, 1, 1);
    ASSERT_TRUE(wait_until([&] { return server.request_count(path) == 1; }));
    {
        // The loader has claimed the slot and waits for the file.
        std::lock_guard tiles(viewer.image.tile_lock());
        TileSlot* slot = viewer.image.GetTileForDraw(finest, 1, 1, false);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(slot->is_loaded()) << "state 0: being loaded";
        EXPECT_TRUE(slot->is_busy());
        EXPECT_FALSE(viewer.image.HasTile(finest, 1, 1));
        Bytes const fallback = slot_pixels(viewer.image, finest, 1, 1);
        ASSERT_FALSE(fallback.empty());
        EXPECT_FALSE(pyramid.tile_matches(finest, 1, 1, fallback.data(), pyramid.tile_row_bytes()))
            << "the fallback picture, not the tile";
        EXPECT_TRUE(tile_pixels(viewer.image, finest, 1, 1).empty()) << "not a loaded tile yet";
    }
    ASSERT_TRUE(viewer.WaitForDone(1));
    EXPECT_TRUE(viewer.image.HasTile(finest, 1, 1));
    Bytes const rows = tile_pixels(viewer.image, finest, 1, 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(pyramid.tile_matches(finest, 1, 1, rows.data(), pyramid.tile_row_bytes()));
}

TEST(ImageLoading, ATileClosedUnderItsLoaderIsLetGo)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(29, 19), dir.path(), options);
    krbtest::PyramidServer server(pyramid, krbtest::PyramidServer::Source::Memory);
    std::string const path = pyramid.served_path(pyramid.tile_path(1, 0, 0));
    server.delay(path, 300ms);
    Viewer viewer(24);
    ASSERT_TRUE(viewer.Open(server.info_address(pyramid), 1));
    viewer.pool.Request(&viewer.image, 1, 0, 0);
    ASSERT_TRUE(wait_until([&] { return server.request_count(path) == 1; }));
    {
        std::lock_guard tiles(viewer.image.tile_lock());
        viewer.memory.Reset(); // the loader holds the slot busy meanwhile
    }
    EXPECT_EQ(viewer.memory.slot_count(), 0u);
    ASSERT_TRUE(viewer.WaitForDone(1)) << "the load completes into the orphaned slot";
    EXPECT_FALSE(viewer.image.HasTile(1, 0, 0)) << "the slot is gone from the image";
}

// Several loaders, a painting thread and eviction pressure at once: a paint over a window
// that moves across the finest level, refilling the queue each time, a prefetch pool, and a
// budget far below the pyramid.
TEST(ImageLoading, LoadersPaintingAndEvictionTogether)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    options.codec = kCodecZlib;
    options.threads = 4;
    auto const pyramid = krbtest::build_synthetic_pyramid(1024, 1024, dir.path(), options, 8);
    platform::base::set_screen_size({ 64, 64 });
    Viewer viewer(32, 1); // 1 MB: about 990 slots of 16 x 16 at 32 bits
    CLevelPrefetchPool prefetch;
    ASSERT_TRUE(viewer.Open(pyramid.info_address(), 3));
    ASSERT_TRUE(prefetch.Start(viewer.group, 2));
    for (int id : { 20, 21 })
        ASSERT_TRUE(viewer.group.find(id)->start(2, 0));

    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> painted { 0 };
    std::uint32_t const finest = pyramid.finest();
    std::uint32_t const columns = pyramid.levels[finest].columns;
    std::thread painter([&] {
        std::uint32_t step = 0;
        while (!stop.load()) {
            std::uint32_t const level = finest - (step / 40) % 3;
            std::uint32_t const span = columns >> (finest - level);
            std::uint32_t const left = (step * 3) % (span > 8 ? span - 8 : 1);
            {
                std::lock_guard tiles(viewer.image.tile_lock());
                viewer.image.ClearPending();
                for (std::uint32_t y = 0; y < 8 && y < span; ++y)
                    for (std::uint32_t x = left; x < left + 8 && x < span; ++x) {
                        TileSlot* slot = viewer.image.GetTileForDraw(
                            level, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true);
                        if (!slot) continue;
                        // Reads the pixels as a renderer does.
                        std::uint64_t sum = 0;
                        for (std::uint32_t i = 0; i < slot->pixel_bytes; i += 97)
                            sum += slot->pixels[i];
                        painted.fetch_add(sum > 0 ? 1 : 1);
                    }
            }
            viewer.image.SubmitPending(2);
            prefetch.RequestLevels(&viewer.image, level);
            std::vector<TileKey> done;
            prefetch.TakeDone(done);
            ++step;
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(viewer.WaitForDone(300, 60s));
    std::this_thread::sleep_for(300ms);
    stop = true;
    painter.join();
    EXPECT_GT(painted.load(), 0u);
    EXPECT_LE(viewer.memory.used(), viewer.memory.budget() + 64 * 1060)
        << "pinned slots only beyond the budget";

    // Loaded tiles hold their own pixels, the finest level's first (the loaders still run:
    // tiles they hold busy are skipped, as they still show their fallback pictures). Eviction
    // may have taken every finest tile: the coarser levels that were painted and prefetched
    // are checked too.
    int checked = 0;
    for (std::uint32_t level = finest + 1; level-- > 0 && checked < 40;)
        for (std::uint32_t y = 0; y < pyramid.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < pyramid.levels[level].columns && checked < 40; ++x) {
                Bytes const rows = tile_pixels(viewer.image, level, x, y);
                if (rows.empty()) continue;
                EXPECT_TRUE(pyramid.tile_matches(level, x, y, rows.data(), pyramid.tile_row_bytes()))
                    << "tile " << level << "/" << x << "/" << y;
                ++checked;
            }
    EXPECT_GT(checked, 0) << "the loads left loaded tiles in memory";
    // Closing while the loaders still run orphans their busy slots.
    viewer.image.Close(CloseMode::Reusable);
    prefetch.Stop();
    viewer.group.stop_and_clear(5000);
    platform::base::reset_system_facts();
}

} // namespace

namespace {

// A slot that cannot be allocated (here: a screen depth whose slots cannot be counted) throws
// "no memory" out of a paint with the tile lock released, and a loader that meets it fails the
// tile and goes on.
TEST(ImageLoading, ASlotAllocationFailureLeavesTheLockFreeAndTheLoaderRunning)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(29, 19), dir.path(), options);
    Viewer viewer(0x40000000, 64);
    ASSERT_TRUE(viewer.Open(pyramid.info_address(), 1));
    ASSERT_EQ(viewer.image.level_count(), pyramid.level_count());
    EXPECT_THROW(viewer.image.GetTileForDraw(1, 0, 0, true), TileMemoryError);
    std::thread other([&] {
        std::unique_lock tiles(viewer.image.tile_lock(), std::try_to_lock);
        EXPECT_TRUE(tiles.owns_lock()) << "the lock went with the exception";
    });
    other.join();

    viewer.pool.Request(&viewer.image, 1, 0, 0);
    viewer.pool.Request(&viewer.image, 1, 1, 0);
    EXPECT_TRUE(wait_until([&] { return viewer.pool.IsIdle(); }, 10s))
        << "the loader took both requests and waits";
    EXPECT_EQ(viewer.pool.state()->live_loaders.load(), 1);
}

} // namespace
