// krb layer and krb widget: the windowless image objects hosted by the host program over a
// plain window, run as child processes on pyramids of the test builder, compared with krb view.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using krbtest::read_png;
using tooltest::run_krb;

namespace {

// The child processes register the viewer module in a settings store of their own: the
// environment that krb_view_mt_test.cpp adds to this program sets it up.

// A photograph, 704 x 392, in tiles of 64 of a lossless codec.
krbtest::BuiltPyramid make_pyramid(fs::path const& parent, krbtest::PyramidStore store)
{
    krbtest::PyramidOptions options;
    options.store = store;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(
        krbtest::crop_picture(krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 8 }), 0, 0, 704, 392),
        parent, options);
}

struct Png {
    std::uint32_t width { 0 }, height { 0 };
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const
    {
        auto const* p = &rgb[(std::size_t(y) * width + x) * 3];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

Png png(fs::path const& path)
{
    Png out;
    out.rgb = read_png(path, out.width, out.height);
    return out;
}

// The zoom bar's width along the viewer's right edge.
constexpr std::uint32_t kBar = 20;

// Runs `command` on `address` with `options`, into `name`.png; its picture, 240 x 180. For krb
// view: its view area, which a window 240 + the zoom bar wide shows.
Png picture(fs::path const& dir, std::string const& command, std::string const& address,
    std::vector<std::string> const& options, std::string const& name)
{
    auto const path = dir / (name + ".png");
    bool const viewer = command == "view";
    std::vector<std::string> args { command, address, "-o", path.string(), "--size",
        viewer ? std::to_string(240 + kBar) + "x180" : "240x180" };
    args.insert(args.end(), options.begin(), options.end());
    auto const run = run_krb(args, dir);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    Png out = png(path);
    if (viewer && out.width == 240 + kBar) {
        Png area;
        area.width = 240;
        area.height = out.height;
        for (std::uint32_t y = 0; y < out.height; ++y)
            area.rgb.insert(area.rgb.end(), out.rgb.begin() + std::ptrdiff_t(y * out.width * 3),
                out.rgb.begin() + std::ptrdiff_t((y * out.width + 240) * 3));
        return area;
    }
    return out;
}

} // namespace

// At every scale that shows a level 1:1, and with the viewer's own choice of view, the layer and
// the widget draw exactly the picture krb view saves.
TEST(KrbLayer, SamePictureAsTheViewer)
{
    krbtest::TempDir dir;
    for (auto store : { krbtest::PyramidStore::Folder, krbtest::PyramidStore::Container }) {
        bool const folder = store == krbtest::PyramidStore::Folder;
        auto p = make_pyramid(dir.path() / (folder ? "f" : "c"), store);
        std::string const address = folder ? p.folder.string() : p.folder.string() + "|";
        struct Case {
            std::vector<std::string> options;
            bool layer; // the layer stretches between levels; the widget resamples as the viewer
        };
        std::vector<Case> const cases {
            { { "--scale", "1", "--x", "300", "--y", "200" }, true },
            { { "--scale", "0.5" }, true },
            { { "--scale", "0.25" }, true },
            { {}, false }, // the viewer's fit: a scale between levels
            { { "--scale", "0.75", "--x", "400", "--y", "150" }, false },
        };
        int n = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << address << " case " << n);
            std::string const name = std::to_string(n++);
            Png const view = picture(dir.path(), "view", address, c.options, "v" + name);
            ASSERT_EQ(view.width, 240u);
            ASSERT_EQ(view.height, 180u);
            EXPECT_EQ(picture(dir.path(), "widget", address, c.options, "w" + name).rgb, view.rgb);
            if (c.layer) {
                EXPECT_EQ(picture(dir.path(), "layer", address, c.options, "l" + name).rgb, view.rgb);
            }
        }
    }
}

// Transparent, the objects leave the host window's own colour around the image.
TEST(KrbLayer, TransparentShowsTheHostWindow)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder);
    std::string const address = p.folder.string();
    // A quarter of 704 x 392 is 176 x 98, centred in 240 x 180: (32, 41)-(208, 139).
    Png const view = picture(dir.path(), "view", address, { "--scale", "0.25" }, "v");
    for (std::string const command : { "layer", "widget" }) {
        SCOPED_TRACE(command);
        Png const got = picture(dir.path(), command, address,
            { "--scale", "0.25", "--transparent", "--background", "#00FF00" }, command);
        ASSERT_EQ(got.width, 240u);
        int inside = 0;
        for (std::uint32_t y = 0; y < 180; ++y)
            for (std::uint32_t x = 0; x < 240; ++x) {
                if (x >= 32 && x < 208 && y >= 41 && y < 139) {
                    ASSERT_EQ(got.at(x, y), view.at(x, y)) << x << "," << y;
                    ++inside;
                } else {
                    ASSERT_EQ(got.at(x, y), 0x00FF00u) << x << "," << y;
                }
            }
        EXPECT_EQ(inside, 176 * 98);
    }
}

TEST(KrbLayer, HelpAndCommandLineErrors)
{
    krbtest::TempDir dir;
    for (char const* name : { "layer", "widget" }) {
        SCOPED_TRACE(name);
        auto run = run_krb({ name, "--help" }, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(std::string("usage: krb ") + name + " ADDRESS -o FILE")) << run.out;
        run = run_krb({ name, "a" }, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with(std::string("krb ") + name + ": expected -o FILE")) << run.err;
        run = run_krb({ name, "a", "-o", "x.png", "--background", "green" }, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with(std::string("krb ") + name + ": --background must be")) << run.err;
        run = run_krb({ name, "a", "-o", "x.png", "--size", "0x5" }, dir.path());
        EXPECT_EQ(run.status, 2);
        run = run_krb({ name, "-o", "x.png" }, dir.path());
        EXPECT_EQ(run.status, 2);
        run = run_krb({ name, (dir.path() / "none").string(), "-o", (dir.path() / "x.png").string(),
                          "--timeout", "20" },
            dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("not found"), std::string::npos) << run.err;
    }
    auto const help = run_krb({ "--help" }, dir.path());
    EXPECT_NE(help.out.find("layer"), std::string::npos);
    EXPECT_NE(help.out.find("widget"), std::string::npos);
}

// A picture that cannot be saved is named with the reason, in one line; an earlier file stays.
TEST(KrbLayer, AnOutputThatCannotBeWrittenIsNamedWithTheReason)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder);
    auto const out = dir.path() / "out";
    fs::create_directory(out);
    for (std::string const command : { "layer", "widget" }) {
        SCOPED_TRACE(command);
        auto const path = out / (command + ".png");
        std::vector<std::string> args { command, p.folder.string(), "-o", path.string(), "--size", "240x180",
            "--scale", "0.25" };
        // A first save, which also registers the viewer in the settings store.
        auto run = run_krb(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        std::string const earlier = tooltest::slurp(path);
        // Files limited to 3000 bytes, as on a full disk.
        run = tooltest::run_krb_with_file_limit(args, dir.path(), 3000);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with(
            "krb " + command + ": cannot write " + path.string() + ": " + std::strerror(EFBIG) + "\n"))
            << run.err;
        EXPECT_EQ(tooltest::slurp(path), earlier);
        // A folder in place of the file.
        args[3] = out.string();
        run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(
            run.err.starts_with("krb " + command + ": cannot write " + out.string() + ": it is a folder\n"))
            << run.err;
    }
    EXPECT_EQ(tooltest::names_in(out), (std::vector<std::string> { "layer.png", "widget.png" }));
}
