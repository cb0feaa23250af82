// What krb's viewer commands say of a picture that cannot come out whole: tiles that cannot be
// read end the command as soon as the picture is final, with their count; a header the viewer
// refuses is named with why.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tooltest::run_krb;

namespace {

// The child processes register the viewer module in a settings store of their own: the
// environment that krb_view_mt_test.cpp adds to this program sets it up.

// 300 x 200 in 64-pixel tiles: shown at scale 1 in a 300 x 200 view area, the picture is the
// finest level's 5 x 4 tiles.
krbtest::BuiltPyramid make_pyramid(fs::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

} // namespace

// Every tile of the finest level missing, or one tile cut short: krb view, events, layer and
// widget end as soon as the picture is final (long before their time-out), with status 1 and the
// count.
TEST(KrbUnreadTiles, TheViewerCommandsEndAtOnceWithTheCount)
{
    struct Case {
        char const* name;
        std::function<void(krbtest::BuiltPyramid const&)> spoil;
        char const* message;
    };
    Case const cases[] = {
        { "finest level missing",
            [](krbtest::BuiltPyramid const& p) { fs::remove_all(p.folder / std::to_string(p.finest())); },
            ": 20 of 20 tiles could not be read" },
        { "a tile cut short",
            [](krbtest::BuiltPyramid const& p) {
                auto bytes = p.tile_file(p.finest(), 2, 1);
                bytes.resize(bytes.size() / 2);
                krbtest::write_pyramid_file(p, p.tile_path(p.finest(), 2, 1), bytes);
            },
            ": 1 of 20 tiles could not be read" },
    };
    krbtest::TempDir dir;
    int n = 0;
    for (auto const& c : cases) {
        auto const p = make_pyramid(dir.path() / std::to_string(n++));
        c.spoil(p);
        std::string const address = p.folder.string();
        // krb view's and krb events' windows hold the zoom bar (20 pixels) beside the view area.
        for (std::string const command : { "view", "events", "layer", "widget" }) {
            SCOPED_TRACE(std::string(c.name) + ", krb " + command);
            bool const viewer = command == "view" || command == "events";
            std::vector<std::string> args { command, address, "--size", viewer ? "320x200" : "300x200",
                "--scale", "1", "--timeout", "60" };
            if (command != "events")
                args.insert(
                    args.end(), { "-o", (dir.path() / (command + std::to_string(n) + ".png")).string() });
            auto const started = std::chrono::steady_clock::now();
            auto const run = run_krb(args, dir.path());
            auto const took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb " + command + ": " + address + c.message)) << run.err;
            EXPECT_LT(took, 30s) << "ended well before the time-out";
        }
    }
}

// A header the loader reads but the viewer refuses: krb info, view and print name why instead
// of calling the image not found.
TEST(KrbRefusedHeader, TheReasonIsNamed)
{
    struct Case {
        char const* name;
        std::function<void(XnPropertySet&)> edit;
        char const* reason;
    };
    Case const cases[] = {
        { "tiles 4097 pixels wide",
            [](XnPropertySet& set) {
                XnValue value;
                value.set_uint32(4097);
                set.set(ImageHeaderId::kTileSize, value);
            },
            "tile size 4097 above 4096" },
        { "a level 1,080,408,801 pixels wide",
            [](XnPropertySet& set) {
                XnValue value;
                value.set_size(1080408801, 200);
                set.set(ImageHeaderId::kImageSize, value);
                set.set(ImageHeaderId::level_size(3), value);
                value.set_size(16881388, 4); // in 64-pixel tiles
                set.set(ImageHeaderId::level_grid(3), value);
            },
            "level 3 of 1080408801 x 200 pixels in 16881388 x 4 tiles, above 65535" },
    };
    krbtest::TempDir dir;
    int n = 0;
    for (auto const& c : cases) {
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.edit_header = c.edit;
        auto const p = krbtest::build_pyramid(
            krbtest::gradient_picture(300, 200), dir.path() / std::to_string(n++), options);
        ASSERT_EQ(p.level_count(), 4u);
        std::string const address = p.folder.string();
        std::string const named = address + ": the viewer refuses its header: " + c.reason;
        for (std::string const command : { "info", "view" }) {
            SCOPED_TRACE(std::string(c.name) + ", krb " + command);
            std::vector<std::string> args { command, address, "--timeout", "60" };
            if (command == "view") args.insert(args.end(), { "-o", (dir.path() / "v.png").string() });
            auto const run = run_krb(args, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb " + command + ": " + named)) << run.err;
        }
    }
}
