#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "pageprint/kelvopp_ctrl.h"
#include "pageprint/tiled_print.h"
#include "platform/ui/message_queue.h"
#include "tests/pageprint/print_host.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

using kelvopp::ChooseLevel;
using kelvopp::TileGeometry;
using krbtest::PrintHost;

TEST(TiledPrintLayout, TheLevelIsTheLargestThatFitsThePage)
{
    std::vector<krbkalod::LevelInfo> const levels { { 200, 150, 1, 1 }, { 400, 300, 2, 2 },
        { 800, 600, 4, 3 }, { 1600, 1200, 7, 5 }, { 3200, 2400, 13, 10 } };
    EXPECT_EQ(ChooseLevel(levels, 2400, 3400), 4u); // none is larger both ways: the last
    EXPECT_EQ(ChooseLevel(levels, 1000, 1400), 3u);
    EXPECT_EQ(ChooseLevel(levels, 100, 100), 0u); // even the first is larger: the first
    EXPECT_EQ(ChooseLevel({ { 10, 10, 1, 1 } }, 5, 5), 0u);
}

TEST(TiledPrintLayout, RowsAndColumnsMeetWithoutSeamsAtUnequalResolutions)
{
    for (double ratio : { 1.0, 2.0, 0.5, 1.5 }) {
        TileGeometry const g(0.37, ratio, 64, 64);
        for (std::uint32_t i = 0; i < 50; ++i) {
            EXPECT_GE(g.x_edge(i + 1), g.x_edge(i));
            EXPECT_GE(g.y_edge(i + 1), g.y_edge(i));
        }
        // The bottom edge of the last row is the scaled height, divided by the ratio.
        EXPECT_EQ(g.y_edge(50), int(50 * 0.37 * 64 / ratio));
    }
}

// A folder pyramid of a real photograph, small enough for a 50 dpi page to take a middle level.
struct Photo {
    Photo()
    {
        krbtest::JpegLoad load;
        load.scale_denominator = 4; // 1410 x 793
        picture = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, load);
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        pyramid = krbtest::build_pyramid(picture, dir.path(), options);
    }
    krbtest::TempDir dir;
    krbtest::Picture picture;
    krbtest::BuiltPyramid pyramid;
};

Photo const& photo()
{
    static Photo const p;
    return p;
}

// Starts the tiled print as the viewer's ImageLoaded would, and runs messages until it ends.
std::chrono::milliseconds run_tiled(PrintHost& host, std::string const& location, std::int32_t mode)
{
    host.set_url(location);
    host.set_mode(mode);
    auto& control = host.control();
    control.clear_done();
    auto const start = std::chrono::steady_clock::now();
    control.StartTiledPrint();
    platform::ui::run_until([&] { return control.done(); }, std::chrono::seconds(120));
    EXPECT_TRUE(control.done());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A page as the PDF holds it: the printed image at the top left of white paper.
struct PaperPage {
    int width { 0 };
    int height { 0 };
    krbtest::RenderedPage printed;
    std::uint32_t pixel(int x, int y) const
    {
        return x < printed.width && y < printed.height ? printed.pixel(x, y) : 0xFFFFFFu;
    }
};

// The one sheet `host` printed, with the one raster its PDF holds: the printed part, from the
// top left corner (the rendered page is the same, resampled on pdftoppm's own grid).
::testing::AssertionResult one_printed_page(PrintHost& host, PaperPage& page)
{
    auto pages = host.pages();
    if (!pages || pages->size() != 1) return ::testing::AssertionFailure() << "not one page";
    auto images = krbtest::pdf_images(host.pdf());
    if (!images || images->size() != 1) return ::testing::AssertionFailure() << "not one raster in the PDF";
    page = PaperPage { (*pages)[0].width, (*pages)[0].height, std::move((*images)[0]) };
    return ::testing::AssertionSuccess();
}

class TiledPrint : public ::testing::TestWithParam<std::int32_t> { };

// The page is the chosen level stretched mesh by mesh: every page pixel comes from the level
// pixel that the mesh edges and the nearest-neighbour rule give, with no seam anywhere.
TEST_P(TiledPrint, PrintsTheLargestLevelThatFitsWithoutSeams)
{
    std::int32_t const mode = GetParam();
    auto const& p = photo();
    PrintHost host;
    run_tiled(host, p.pyramid.loader_location(), mode);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    PaperPage page;
    ASSERT_TRUE(one_printed_page(host, page));
    EXPECT_LE(page.printed.width, page.width);
    EXPECT_LE(page.printed.height, page.height);
    bool const half = mode == 1 || mode == 2;
    // The last level's (halved) width decides the orientation: wider than high is landscape.
    EXPECT_EQ(page.width > page.height,
        p.pyramid.levels.back().height < (half ? p.picture.width / 2 : p.picture.width));

    std::vector<krbkalod::LevelInfo> levels;
    for (auto const& l : p.pyramid.levels)
        levels.push_back({ l.width, l.height, l.columns, l.rows });
    auto const level = ChooseLevel(levels, std::uint32_t(page.width), std::uint32_t(page.height));
    auto const& info = p.pyramid.levels[level];
    ASSERT_LT(level, p.pyramid.finest()); // a middle level: the page is small
    double const scale = std::min(half ? page.width / (info.width * 0.5) : double(page.width) / info.width,
        double(page.height) / info.height);
    TileGeometry const g(scale, 1.0, 64, 64);
    int const shift = mode == 2 ? int(info.width * scale * 0.5) : 0;
    int const clip_w = half ? int(info.width * scale * 0.5) : int(info.width * scale);
    int const clip_h = int(info.height * scale);
    auto const source = [&](int page_x, auto edge, std::uint32_t count, std::uint32_t& out) {
        for (std::uint32_t m = 0; m < count; ++m) {
            int const a = edge(m), b = edge(m + 1);
            if (page_x >= a && page_x < b) {
                out = m * 64 + std::uint32_t(std::int64_t(page_x - a) * 64 / (b - a));
                return true;
            }
        }
        return false;
    };
    int worst = 0, compared = 0;
    for (int y = 0; y < std::min(clip_h, page.height); ++y) {
        for (int x = 0; x < std::min(clip_w, page.width); ++x) {
            std::uint32_t sx = 0, sy = 0;
            if (!source(
                    x + shift, [&](std::uint32_t m) { return g.x_edge(m); }, info.columns, sx)
                || !source(
                    y, [&](std::uint32_t m) { return g.y_edge(m); }, info.rows, sy))
                continue;
            if (sx >= info.width || sy >= info.height) continue;
            std::uint32_t const got = page.pixel(x, y);
            auto const* bgr = info.picture.at(sx, sy);
            int const d = std::max({ std::abs(int(got >> 16) - bgr[2]),
                std::abs(int((got >> 8) & 0xFF) - bgr[1]), std::abs(int(got & 0xFF) - bgr[0]) });
            worst = std::max(worst, d);
            ++compared;
        }
    }
    EXPECT_GT(compared, clip_w * clip_h * 9 / 10);
    EXPECT_LE(worst, 2);
    // Only the printed part is in the PDF: nothing of the white paper beyond the clip.
    EXPECT_LE(page.printed.width, clip_w);
    EXPECT_LE(page.printed.height, clip_h);
    // Nothing outside the clip.
    if (clip_w + 2 < page.width) {
        EXPECT_EQ(page.pixel(clip_w + 1, clip_h / 2), 0xFFFFFFu);
    }
    if (clip_h + 2 < page.height) {
        EXPECT_EQ(page.pixel(clip_w / 2, clip_h + 1), 0xFFFFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TiledPrint, ::testing::Values(0, 1, 2));

// A level thinner than one printer dot still prints: the fit would make it less than one
// device pixel thick, and it is drawn one pixel thick, along the whole of its length.
TEST(TiledPrint, ALevelThinnerThanADotPrintsOneDotThick)
{
    struct Thin {
        std::uint32_t width, height;
    };
    for (auto const c : { Thin { 6000, 1 }, Thin { 1, 6000 } }) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        krbtest::TempDir dir;
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.codec = kCodecZlib;
        auto const pyramid = krbtest::build_pyramid(krbtest::Picture(c.width, c.height), dir.path(), options);
        PrintHost host;
        run_tiled(host, pyramid.loader_location(), 0);
        EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        auto pages = host.pages();
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 1u);
        krbtest::expect_one_dot_band((*pages)[0], c.width > c.height);
    }
}

// A level one pixel high printed where the printer's dots are much taller than wide: the fit
// would make it less than one dot high, and less than one dot even for a whole mesh, yet it is
// drawn one dot high along the whole of its length.
TEST(TiledPrint, ALevelOnePixelHighPrintsOneDotHighAtUnequalResolutions)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecZlib;
    auto const pyramid = krbtest::build_pyramid(krbtest::Picture(12000, 1), dir.path(), options);
    PrintHost host;
    constexpr std::int32_t kDotsDown = 10;
    auto key = platform::registry::Key::create(
        platform::registry::Hive::CurrentUser, std::string(platform::print::kPrintersKey) + "\\Test");
    key->set_dword("DpiX", 100);
    key->set_dword("DpiY", kDotsDown);
    run_tiled(host, pyramid.loader_location(), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    // Rendered at the printer's vertical resolution: one dot is one row.
    auto pages = krbtest::render_pdf_pages(host.pdf(), kDotsDown);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    krbtest::expect_one_dot_band((*pages)[0], true);
}

TEST(TiledPrintFailures, AnAddressTheLoaderCannotOpenEndsQuietly)
{
    PrintHost host;
    auto const took = run_tiled(host, host.dir().file("nothing-here"), 0);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    EXPECT_FALSE(host.printed());
}

TEST(TiledPrintFailures, CancelDuringThePrintEndsPromptlyWithAPartialSheet)
{
    auto const& p = photo();
    krbtest::PyramidServer server(p.pyramid);
    // Every mesh hangs: the print can only end through the cancel button.
    for (std::uint32_t l = 0; l < p.pyramid.level_count(); ++l)
        for (std::uint32_t y = 0; y < p.pyramid.levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < p.pyramid.levels[l].columns; ++x)
                server.stall(p.pyramid.served_path(p.pyramid.tile_path(l, x, y)));
    PrintHost host;
    std::thread canceller;
    host.on_dialog = [&](platform::ui::Hwnd dialog, std::uint32_t id) {
        if (id != kelvopp::IDD_PROGRESS) return;
        canceller = std::thread([dialog] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            platform::ui::post_message(dialog, platform::ui::WM_COMMAND, platform::ui::IDC_CANCEL, 0);
        });
    };
    auto const took = run_tiled(host, server.loader_location(p.pyramid), 0);
    if (canceller.joinable()) canceller.join();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    // The page and the document are still ended: the sheet comes out with what was drawn so
    // far (here nothing).
    auto pages = host.pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].pixel(2, 2), 0xFFFFFFu);
}

// The fetchers' own opens hang on the header: a cancel as soon as the print starts stops them
// at once, whether it finds them before, during or after their open.
TEST(TiledPrintFailures, ACancelRightAfterTheStartEndsFetchersStuckOnTheHeader)
{
    auto const& p = photo();
    krbtest::PyramidServer server(p.pyramid);
    auto const header = p.pyramid.served_path(p.pyramid.header_name());
    PrintHost host;
    host.on_dialog = [&](platform::ui::Hwnd dialog, std::uint32_t id) {
        if (id != kelvopp::IDD_PROGRESS) return;
        server.stall(header);
        platform::ui::post_message(dialog, platform::ui::WM_COMMAND, platform::ui::IDC_CANCEL, 0);
    };
    auto const took = run_tiled(host, server.loader_location(p.pyramid), 0);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
}

// A cancel whose close reaches a fetcher's reader after the fetcher's last look at its stop
// but before its open begins is missed by that open, which would then wait out its header
// time-out on the stalled server. Each round holds the fetchers in that gap until the cancel
// has closed their readers (or, without the hold, lets the cancel land where it may): every
// print still ends promptly, and no fetcher is left running after it.
TEST(TiledPrintFailures, ACancelThatClosesAReaderJustBeforeItsOpenStillEndsThePrint)
{
    auto const& p = photo();
    krbtest::PyramidServer server(p.pyramid);
    auto const header = p.pyramid.served_path(p.pyramid.header_name());
    for (bool const hold : { true, false }) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(testing::Message() << (hold ? "held" : "not held") << ", round " << round);
            PrintHost host;
            std::atomic<platform::ui::Hwnd> progress { platform::ui::Hwnd::null };
            std::atomic<bool> cancel_posted { false };
            std::atomic<int> held { 0 };
            auto cancel = [&] {
                if (!cancel_posted.exchange(true))
                    platform::ui::post_message(
                        progress.load(), platform::ui::WM_COMMAND, platform::ui::IDC_CANCEL, 0);
            };
            host.on_dialog = [&](platform::ui::Hwnd dialog, std::uint32_t id) {
                if (id != kelvopp::IDD_PROGRESS) return;
                server.stall(header);
                progress = dialog;
                if (!hold) cancel();
            };
            kelvopp::FetcherOpenHook previous;
            if (hold) {
                previous = kelvopp::set_fetcher_open_hook([&](std::function<bool()> const& closed) {
                    ++held;
                    cancel();
                    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!closed() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            }
            auto const took = run_tiled(host, server.loader_location(p.pyramid), 0);
            if (hold) kelvopp::set_fetcher_open_hook(std::move(previous));
            EXPECT_LT(took, std::chrono::seconds(5));
            EXPECT_EQ(kelvopp::tile_fetchers_running(), 0u);
            EXPECT_TRUE(host.messages.empty()) << host.messages.front();
            if (hold) {
                EXPECT_GT(held.load(), 0);
            }
            server.release_stalls();
            if (HasFailure()) return;
        }
    }
}

TEST(TiledPrintFailures, WithoutAViewerClassTheViewerPathReportsFailureAndEnds)
{
    PrintHost host;
    EXPECT_FALSE(host.control().has_viewer());
    host.set_url("http://127.0.0.1:1/some/image");
    auto const took = host.print();
    EXPECT_FALSE(host.timed_out);
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], krbtest::failure_text());
    EXPECT_FALSE(host.printed());
}

} // namespace

namespace {

TEST(TiledPrintFailures, AMeshThatCannotBeReadPrintsWhite)
{
    auto const& p = photo();
    krbtest::PyramidServer server(p.pyramid);
    for (std::uint32_t l = 0; l < p.pyramid.level_count(); ++l)
        server.replace(
            p.pyramid.served_path(p.pyramid.tile_path(l, 0, 0)), std::vector<std::uint8_t>(50, 0x5A));
    PrintHost host;
    run_tiled(host, server.loader_location(p.pyramid), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    auto images = krbtest::pdf_images(host.pdf());
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    auto const& page = (*images)[0];
    EXPECT_EQ(page.pixel(2, 2), 0xFFFFFFu); // the first mesh
    int non_white = 0;
    for (int x = 60; x < 200; ++x)
        non_white += page.pixel(x, 20) != 0xFFFFFFu;
    EXPECT_GT(non_white, 100); // the next meshes are the photograph
    // The host learns that one mesh of the page is missing.
    auto const report = host.control().tiled_print_report();
    EXPECT_EQ(report.failed_tiles, 1u);
    EXPECT_GT(report.tiles, 1u);
}

TEST(TiledPrintFailures, WhenNoMeshCanBeReadTheHostLearnsHowManyFailed)
{
    // A pyramid without its tile files: the header opens, every mesh fails.
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir.path(), options);
    for (std::uint32_t l = 0; l < pyramid.level_count(); ++l)
        std::filesystem::remove_all(pyramid.folder / std::to_string(l));
    PrintHost host;
    run_tiled(host, pyramid.loader_location(), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    auto const report = host.control().tiled_print_report();
    auto const& last = pyramid.levels.back(); // smaller than the page: the level printed
    EXPECT_EQ(report.tiles, std::uint64_t(last.columns) * last.rows);
    EXPECT_EQ(report.failed_tiles, report.tiles);
    EXPECT_TRUE(host.printed()); // a white page: the host decides what to make of it
}

// Headers whose grid or level size no page can take: the print reads no more meshes than the
// page shows, and refuses a level that would need more than a page can take.
TEST(TiledPrintHostileHeaders, TheGridIsCheckedAgainstTheLevelAndThePage)
{
    struct Case {
        char const* name;
        bool only_level; // the header's one level (else its last one, with the others kept)
        std::int32_t width, height; // 0: the picture's
        std::int32_t columns, rows;
        bool printed;
    };
    Case const cases[] = {
        { "a grid of 60000 x 60000 on a small level", false, 0, 0, 60000, 60000, true },
        { "one level of 15,360,000 pixels a side", true, 15360000, 15360000, 60000, 60000, false },
        { "one level of 15,360,000 pixels a side in one mesh", true, 15360000, 15360000, 1, 1, true },
        { "one wide level of 2,000,000 x 64 pixels", true, 2000000, 64, 31250, 1, true },
        { "one wide level of more meshes than a mesh reader reads", true, 8000000, 64, 125000, 1, false },
    };
    auto const picture = krbtest::gradient_picture(300, 200);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        krbtest::TempDir dir;
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        std::uint32_t levels = 0;
        options.edit_header = [&](XnPropertySet& set) {
            XnValue value;
            std::uint32_t const level = c.only_level ? 0 : levels - 1;
            if (c.only_level) {
                value.set_uint32(1);
                set.set(ImageHeaderId::kLevelCount, value);
            }
            value.set_size(c.width ? c.width : 300, c.height ? c.height : 200);
            set.set(ImageHeaderId::level_size(level), value);
            value.set_size(c.columns, c.rows);
            set.set(ImageHeaderId::level_grid(level), value);
        };
        // The level count first, from a plain build of the same picture.
        krbtest::PyramidOptions plain;
        plain.tile_size = 64;
        levels = krbtest::build_pyramid(picture, dir.path() / "plain", plain).level_count();
        auto const pyramid = krbtest::build_pyramid(picture, dir.path() / "odd", options);
        PrintHost host;
        auto const took = run_tiled(host, pyramid.loader_location(), 0);
        EXPECT_LT(took, std::chrono::seconds(60));
        EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        EXPECT_EQ(host.printed(), c.printed);
        auto const report = host.control().tiled_print_report();
        EXPECT_EQ(report.too_large, !c.printed);
        EXPECT_LE(report.tiles, kelvopp::kMaxPrintTiles);
        if (c.width == 0) {
            // Only the meshes of the level's own 300 x 200 pixels, all of them there.
            EXPECT_EQ(report.tiles, 5u * 4u);
            EXPECT_EQ(report.failed_tiles, 0u);
        }
    }
}

} // namespace

namespace {

// A level smaller than the page is stretched to fit it, and the progress it shows during the
// print never reaches 100: at most (tiles - 1) x 100 / tiles.
TEST(TiledPrintProgress, ASmallLevelIsScaledUpAndThePercentStaysBelowTheEnd)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 32;
    auto const picture = krbtest::gradient_picture(300, 200); // never white
    auto const pyramid = krbtest::build_pyramid(picture, dir.path(), options);
    PrintHost host;
    std::atomic<bool> printing { true };
    std::atomic<std::int32_t> highest { -1 };
    auto& percent = host.control().print_dialog().percent;
    std::thread watcher([&] {
        while (printing.load()) {
            std::int32_t const now = percent.load();
            if (now > highest.load()) highest = now;
            std::this_thread::yield();
        }
    });
    run_tiled(host, pyramid.loader_location(), 0);
    printing = false;
    watcher.join();
    auto const report = host.control().tiled_print_report();
    auto const& last = pyramid.levels.back();
    ASSERT_EQ(report.tiles, std::uint64_t(last.columns) * last.rows);
    EXPECT_LE(highest.load(), std::int32_t((report.tiles - 1) * 100 / report.tiles));
    EXPECT_EQ(percent.load(), std::int32_t((report.tiles - 1) * 100 / report.tiles));

    PaperPage page;
    ASSERT_TRUE(one_printed_page(host, page));
    ASSERT_GT(page.width, page.height); // wider than high: landscape
    double const scale = std::min(double(page.width) / 300, double(page.height) / 200);
    ASSERT_GT(scale, 1.5);
    int const drawn_w = int(300 * scale), drawn_h = int(200 * scale);
    EXPECT_NE(page.pixel(drawn_w - 1, drawn_h - 1), 0xFFFFFFu); // the level's last pixel, scaled up
    EXPECT_NE(page.pixel(drawn_w - 1, 0), 0xFFFFFFu);
    EXPECT_NE(page.pixel(0, drawn_h - 1), 0xFFFFFFu);
    if (drawn_h + 1 < page.height) {
        EXPECT_EQ(page.pixel(drawn_w / 2, drawn_h + 1), 0xFFFFFFu);
    }
}

} // namespace

namespace {

TEST(TiledPrintHostileHeaders, MoreThan64LevelsAreRefusedAndReported)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.edit_header = [](XnPropertySet& set) { krbtest::claim_levels(set, 65); };
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(64, 64), dir.path(), options);
    PrintHost host;
    run_tiled(host, pyramid.loader_location(), 0);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    EXPECT_FALSE(host.printed());
    auto const report = host.control().tiled_print_report();
    EXPECT_TRUE(report.too_many_levels);
    EXPECT_EQ(report.levels, 65u);
}

} // namespace
