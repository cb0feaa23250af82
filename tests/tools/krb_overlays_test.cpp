// krb with the viewer's figures over the image: a polygon of the markup script given with
// --exec is in the saved picture.
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;
using krbtest::read_png;
using tooltest::run_krb;

namespace {

// The zoom bar's width along the window's right edge.
constexpr int kBar = 20;

// Builds a 300 x 200 gradient pyramid in 64-pixel tiles with kCodecRaw, so the tests can hold
// saved pixels against the last level's picture within a tolerance of 2.
krbtest::BuiltPyramid gradient_pyramid(fs::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

// The channels are ints, so the difference EXPECT_NEAR takes cannot wrap as bytes would.
struct Rgb {
    int r, g, b;
};

// Reads three bytes per pixel from tightly packed rows with no bounds check; for example, width
// 320 and (100, 40) give offset (40 * 320 + 100) * 3 = 38700.
Rgb pixel(std::vector<std::uint8_t> const& rgb, std::uint32_t width, int x, int y)
{
    auto const* p = &rgb[(std::size_t(y) * width + std::size_t(x)) * 3];
    return { p[0], p[1], p[2] };
}

} // namespace

TEST(KrbOverlays, PolygonOfTheMarkupScriptIsInTheSavedPicture)
{
    tooltest::IsolatedSettings settings;
    krbtest::TempDir dir;
    auto p = gradient_pyramid(dir.path());
    auto png = dir.path() / "uf.png";
    // The window is 20 columns wider than the image to leave room for the zoom bar, so at scale 1
    // window and image coordinates agree; frame-size=0 leaves only the fill to test.
    auto run = run_krb({ "view", p.folder.string(), "-o", png.string(), "--size",
                           std::to_string(300 + kBar) + "x200", "--scale", "1", "--exec",
                           "uf polygon; id a1; points 20,20 120,20 120,120; "
                           "style /fill-pattern=1 /fill-color=#FF00FF /frame-size=0; end" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::uint32_t w = 0, h = 0;
    auto rgb = read_png(png, w, h);
    ASSERT_EQ(w, 300u + kBar);
    ASSERT_EQ(h, 200u);
    // Inside the triangle: the fill; outside: the image.
    for (auto [x, y] : { std::pair { 100, 40 }, { 115, 100 }, { 60, 30 } }) {
        Rgb const c = pixel(rgb, w, x, y);
        EXPECT_EQ(c.r, 255) << x << "," << y;
        EXPECT_EQ(c.g, 0) << x << "," << y;
        EXPECT_EQ(c.b, 255) << x << "," << y;
    }
    auto const& picture = p.levels.back().picture;
    for (auto [x, y] : { std::pair { 30, 100 }, { 200, 150 } }) {
        Rgb const c = pixel(rgb, w, x, y);
        // Indexes e[2] for red and e[0] for blue because the picture stores each pixel as blue,
        // green, red.
        auto const* e = picture.at(std::uint32_t(x), std::uint32_t(y)); // blue, green, red
        EXPECT_NEAR(c.r, e[2], 2) << x << "," << y;
        EXPECT_NEAR(c.g, e[1], 2) << x << "," << y;
        EXPECT_NEAR(c.b, e[0], 2) << x << "," << y;
    }
}

TEST(KrbOverlays, RubberBandDragOfAnInputScriptIsReportedByKrbEvents)
{
    tooltest::IsolatedSettings settings;
    krbtest::TempDir dir;
    auto p = gradient_pyramid(dir.path());
    auto script = dir.path() / "drag.txt";
    {
        std::ofstream out(script);
        // The last number is the count of steps; the test expects five RubberChanging lines from
        // it.
        out << "# a rectangle from (50, 50) to (150, 120)\ndrag left 50 50 150 120 5\n";
    }
    auto run = run_krb({ "events", p.folder.string(), "--size", std::to_string(300 + kBar) + "x200",
                           "--scale", "1", "--rubber-band", "--input", script.string() },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> rubber;
    std::istringstream in(run.out);
    // rfind with position 0 only matches at the start, so it works as a prefix test.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Rubber", 0) == 0) rubber.push_back(line);
    // The press starts a drag (0), every move reports the growing rectangle with the edges of a
    // drag to the right and down (2 | 8), the release leaves a rectangle (1).
    ASSERT_GE(rubber.size(), 3u) << run.out;
    EXPECT_EQ(rubber.front(), "RubberStateChange 0");
    EXPECT_EQ(rubber.back(), "RubberStateChange 1");
    std::size_t changing = 0;
    // The loop skips the first and last lines, which hold the state changes checked above.
    for (std::size_t i = 1; i + 1 < rubber.size(); ++i) {
        if (rubber[i].rfind("RubberChanging ", 0) != 0) continue;
        ++changing;
        // Expects 10, which is 2 | 8, the edges of a drag to the right and down; every rectangle
        // starts at the press point 50,50.
        EXPECT_EQ(rubber[i].rfind("RubberChanging 10 50,50,", 0), 0u) << rubber[i];
    }
    EXPECT_EQ(changing, 5u) << run.out;
    // Checks that the final move reaches the drag's end point exactly.
    EXPECT_NE(run.out.find("RubberChanging 10 50,50,150,120\n"), std::string::npos) << run.out;
}

TEST(KrbOverlays, EventsRefusesAnInputScriptThatIsWrong)
{
    tooltest::IsolatedSettings settings;
    krbtest::TempDir dir;
    auto script = dir.path() / "bad.txt";
    {
        std::ofstream out(script);
        // Writes a drag with two coordinates where four and a step count are expected.
        out << "drag left 1 2\n";
    }
    // The image folder does not exist, yet the run must fail with status 2 and name the script's
    // file and line.
    auto run = run_krb({ "events", (dir.path() / "none").string(), "--input", script.string() }, dir.path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("bad.txt:1:"), std::string::npos) << run.err;
}

TEST(KrbOverlays, RubberBandRectangleIsInTheSavedPicture)
{
    tooltest::IsolatedSettings settings;
    krbtest::TempDir dir;
    auto p = gradient_pyramid(dir.path());
    auto script = dir.path() / "drag.txt";
    {
        std::ofstream out(script);
        out << "drag left 50 50 150 120 5\n";
    }
    auto png = dir.path() / "rubber.png";
    auto run = run_krb(
        { "view", p.folder.string(), "-o", png.string(), "--size", std::to_string(300 + kBar) + "x200",
            "--scale", "1", "--rubber-band", "--input", script.string() },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::uint32_t w = 0, h = 0;
    auto rgb = read_png(png, w, h);
    ASSERT_EQ(w, 300u + kBar);
    // The default style: a red frame 2 pixels wide inside the rectangle's edges.
    for (auto [x, y] : { std::pair { 75, 50 }, { 75, 51 }, { 50, 70 }, { 150, 100 }, { 125, 120 } }) {
        Rgb const c = pixel(rgb, w, x, y);
        EXPECT_EQ(c.r, 255) << x << "," << y;
        EXPECT_EQ(c.g, 0) << x << "," << y;
        EXPECT_EQ(c.b, 0) << x << "," << y;
    }
    // Inside and outside: the image.
    auto const& picture = p.levels.back().picture;
    // (100, 85) lies inside the rectangle, which has no fill, so it shows the image just as (200,
    // 150) outside does.
    for (auto [x, y] : { std::pair { 100, 85 }, { 200, 150 } }) {
        Rgb const c = pixel(rgb, w, x, y);
        auto const* e = picture.at(std::uint32_t(x), std::uint32_t(y));
        EXPECT_NEAR(c.r, e[2], 2) << x << "," << y;
        EXPECT_NEAR(c.b, e[0], 2) << x << "," << y;
    }
}
