// What krb's commands make of headers at the edges of what the viewer takes: every level count
// it accepts is shown, levels it cannot draw are refused with the reason in every command, and
// a header that cannot be had is named by its cause. And a copy over another image of the same
// name opens.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tooltest::run_krb;

namespace {

// The child processes register the viewer module in a settings store of their own: the
// environment that krb_view_mt_test.cpp adds to this program sets it up.

krbtest::BuiltPyramid make_pyramid(fs::path const& parent, krbtest::PyramidOptions options = {})
{
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

// The arguments of `command` on `address` with a window of about 300 x 200 and its output
// below `dir`.
std::vector<std::string> command_line(
    std::string const& command, std::string const& address, fs::path const& dir)
{
    std::string const png = (dir / (command + ".png")).string();
    if (command == "tile") return { "tile", address, "0", "0", "0", "-o", png };
    if (command == "print") return { "print", address, "-o", (dir / "p.pdf").string(), "--timeout", "60" };
    std::vector<std::string> args { command, address };
    if (command == "exec") args.emplace_back("sys get mouseevent");
    args.insert(args.end(), { "--size", "320x200", "--timeout", "60" });
    if (command == "view" || command == "layer" || command == "widget")
        args.insert(args.end(), { "-o", png });
    return args;
}

// The colours of a PNG file.
std::set<std::uint32_t> colours_of(fs::path const& path)
{
    std::uint32_t width = 0, height = 0;
    auto const rows = krbtest::read_png(path, width, height);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i + 2 < rows.size(); i += 3)
        colours.insert(std::uint32_t { rows[i] } << 16 | std::uint32_t { rows[i + 1] } << 8 | rows[i + 2]);
    return colours;
}

} // namespace

// A header of 33 or 64 levels (the most the viewer takes), each level one tile that is there:
// every viewer command shows the picture and ends well.
TEST(KrbHeaderCheck, EveryLevelCountTheViewerTakesIsShown)
{
    krbtest::TempDir dir;
    for (std::uint32_t const count : { 33u, 64u }) {
        krbtest::PyramidOptions options;
        options.edit_header = [count](XnPropertySet& set) {
            krbtest::claim_levels(set, count);
            XnValue size;
            size.set_size(std::int32_t(count), std::int32_t(count));
            set.set(ImageHeaderId::kImageSize, size);
        };
        auto const p = make_pyramid(dir.path() / std::to_string(count), options);
        for (std::uint32_t level = 0; level < count; ++level)
            krbtest::write_pyramid_file(p, p.tile_path(level, 0, 0), p.tile_file(0, 0, 0));
        std::string const address = p.folder.string();
        for (std::string const command : { "view", "events", "exec", "layer", "widget" }) {
            SCOPED_TRACE(std::to_string(count) + " levels, krb " + command);
            auto const run = run_krb(command_line(command, address, dir.path()), dir.path());
            EXPECT_EQ(run.status, 0) << run.err;
            if (command == "view" || command == "layer" || command == "widget") {
                EXPECT_GT(colours_of(dir.path() / (command + ".png")).size(), 16u) << "the picture is shown";
            }
        }
    }
}

// A level without pixels, or whose tile grid does not cover it: every command refuses the
// header, naming the level.
TEST(KrbHeaderCheck, LevelsThatCannotBeDrawnAreRefusedByEveryCommand)
{
    auto set_size = [](std::uint32_t id, std::int32_t a, std::int32_t b) {
        return [=](XnPropertySet& set) {
            XnValue value;
            value.set_size(a, b);
            set.set(id, value);
        };
    };
    struct Case {
        char const* name;
        std::function<void(XnPropertySet&)> edit;
        char const* reason;
    };
    // The pyramid: levels of 38 x 25, 75 x 50, 150 x 100 and 300 x 200 pixels in 64-pixel tiles.
    Case const cases[] = {
        { "finest level of 0 x 0 pixels",
            [=](XnPropertySet& set) {
                set_size(ImageHeaderId::level_size(3), 0, 0)(set);
                set_size(ImageHeaderId::kImageSize, 0, 0)(set);
            },
            "level 3 of 0 x 0 pixels, empty" },
        { "grid of 2 x 2 tiles", set_size(ImageHeaderId::level_grid(3), 2, 2),
            "level 3 of 300 x 200 pixels in 2 x 2 tiles of 64 pixels, which do not cover it" },
        { "grid of 0 x 0 tiles", set_size(ImageHeaderId::level_grid(1), 0, 0),
            "level 1 of 75 x 50 pixels in 0 x 0 tiles of 64 pixels, which do not cover it" },
        // Sizes are 32-bit counts: one past 2^31 is named as the number it is.
        { "level of 4000000000 pixels across",
            set_size(ImageHeaderId::level_size(2), std::int32_t(std::uint32_t(4000000000u)), 100),
            "level 2 of 4000000000 x 100 pixels in 3 x 2 tiles of 64 pixels, which do not cover it" },
    };
    krbtest::TempDir dir;
    int n = 0;
    for (auto const& c : cases) {
        krbtest::PyramidOptions options;
        options.edit_header = c.edit;
        auto const p = make_pyramid(dir.path() / std::to_string(n++), options);
        ASSERT_EQ(p.level_count(), 4u);
        std::string const address = p.folder.string();
        std::string const named = address + ": the viewer refuses its header: " + c.reason;
        for (std::string const command : { "view", "widget", "events", "exec", "layer", "print", "tile" }) {
            SCOPED_TRACE(std::string(c.name) + ", krb " + command);
            auto const run = run_krb(command_line(command, address, dir.path()), dir.path());
            EXPECT_EQ(run.status, 1);
            std::string const expected
                = "krb " + command + ": " + (command == "print" ? "cannot print " : "") + named;
            EXPECT_TRUE(run.err.starts_with(expected)) << run.err;
        }
    }
}

// A header answered with an HTTP error names the status; an empty header, an oversized one
// and a tile size of 0 are named as such.
TEST(KrbHeaderCheck, AHeaderThatCannotBeHadIsNamedByItsCause)
{
    krbtest::TempDir dir;
    auto const served = make_pyramid(dir.path() / "served");
    krbtest::PyramidServer server(served);
    server.fail(served.served_path(served.header_name()), 503);
    std::string const web = server.loader_location(served);
    std::string const unavailable = web + ": its header cannot be read: the server answered HTTP status 503";

    auto const empty = make_pyramid(dir.path() / "empty");
    krbtest::write_pyramid_file(empty, empty.header_name(), {});

    // A header followed by 2 GiB of zeros (a sparse file).
    auto const oversized = make_pyramid(dir.path() / "oversized");
    fs::resize_file(oversized.folder / oversized.header_name(), (std::uintmax_t { 2 } << 30) + 8);

    krbtest::PyramidOptions zero;
    zero.edit_header = [](XnPropertySet& set) {
        XnValue value;
        value.set_uint32(0);
        set.set(ImageHeaderId::kTileSize, value);
    };
    auto const tile_size_0 = make_pyramid(dir.path() / "zero", zero);

    auto refused = [](krbtest::BuiltPyramid const& p, std::string const& reason) {
        return p.folder.string() + ": the viewer refuses its header: " + reason;
    };
    struct Case {
        std::string address;
        std::string message;
    };
    Case const cases[] = {
        { web, unavailable },
        { empty.folder.string(), refused(empty, "empty header file") },
        { oversized.folder.string(), refused(oversized, "header file above 16777216 bytes") },
        { tile_size_0.folder.string(), refused(tile_size_0, "tile size 0") },
    };
    for (auto const& c : cases) {
        for (std::string const command : { "view", "info" }) {
            SCOPED_TRACE(c.address + ", krb " + command);
            std::vector<std::string> args { command, c.address, "--timeout", "60" };
            if (command == "view") args.insert(args.end(), { "-o", (dir.path() / "v.png").string() });
            auto const run = run_krb(args, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb " + command + ": " + c.message)) << run.err;
        }
    }
}

// Copied into out/, then the source replaced by another image of the same name (another GUID)
// and copied again: the copy opens as the new image, every tile its own.
TEST(KrbCopy, ACopyOverAnotherImageOfTheSameNameOpens)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions first;
    first.guid = { 1, 2, 3, 4 };
    make_pyramid(dir.path() / "src", first);
    std::string const source = (dir.path() / "src" / "pic").string();
    std::string const out = (dir.path() / "out").string() + "/";
    auto run = run_krb({ "copy", source, out }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string const address = (dir.path() / "out" / "pic" / "pic").string();
    ASSERT_EQ(run.out, address + "\n");

    krbtest::PyramidOptions second;
    second.guid = { 5, 6, 7, 8 };
    second.codec = kCodecRaw;
    second.tile_size = 64;
    auto const replaced
        = krbtest::build_pyramid(krbtest::gradient_picture(300, 200, 7), dir.path() / "src", second);
    run = run_krb({ "copy", source, out }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, address + "\n");

    run = run_krb({ "view", address, "-o", (dir.path() / "copy.png").string(), "--size", "320x200", "--scale",
                      "1", "--timeout", "60" },
        dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Every tile of the copy is the new image's.
    std::size_t foreign = 0;
    for (std::uint32_t level = 0; level < replaced.level_count(); ++level)
        for (std::uint32_t y = 0; y < replaced.levels[level].rows; ++y)
            for (std::uint32_t x = 0; x < replaced.levels[level].columns; ++x) {
                auto const path = dir.path() / "out" / "pic" / "pic" / replaced.tile_path(level, x, y);
                std::ifstream in(path, std::ios::binary);
                std::vector<std::uint8_t> const bytes(
                    (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (bytes != replaced.tile_file(level, x, y)) ++foreign;
            }
    EXPECT_EQ(foreign, 0u) << "of " << replaced.tile_count() << " tiles";
}
