// Tiles a server failed once: krb view asks for them again and shows them, instead of counting
// them unread for good.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tooltest::run_krb;

namespace {

// A 1000 x 700 image in 128-pixel tiles viewed from its top-left corner in a 320 x 240 window,
// and a script of drags that bring tile (6, 4) of the finest level into the view, take it out
// in one step and bring it back.
struct PanFixture {
    explicit PanFixture(fs::path const& dir)
    {
        krbtest::PyramidOptions options;
        options.tile_size = 128;
        options.codec = kCodecRaw;
        pyramid = krbtest::build_pyramid(krbtest::gradient_picture(1000, 700), dir, options);
        script = (dir / "pan.txt").string();
        std::ofstream(script, std::ios::binary) << "mode left 3\n"
                                                   "move 280 220\n"
                                                   "drag left 280 220 10 20 5\n"
                                                   "wait 300\n"
                                                   "drag left 280 220 10 20 5\n"
                                                   "wait 300\n"
                                                   "drag left 10 20 280 220 1\n"
                                                   "drag left 280 220 10 20 1\n"
                                                   "wait 300\n";
    }
    krbtest::BuiltPyramid pyramid;
    std::string script;
};

} // namespace

// A 1000 x 700 image in 128-pixel tiles viewed from its top-left corner; two drags bring tile
// (6, 4) of the finest level into the view, one drag in one step takes it out and one brings it
// back. That tile fails its first request: answered 503 (asked for again once the view moved
// away and back), or cut short (fetched again after a pause, without a move). Either way the
// picture ends whole: status 0, the same picture as a view opened there at once.
TEST(KrbTileRetry, ATileFailedOnceShowsAfterTheRetryOrAMoveAwayAndBack)
{
    struct Case {
        char const* name;
        std::function<void(krbtest::PyramidServer&, krbtest::BuiltPyramid const&, std::string const&)> spoil;
    };
    Case const cases[] = {
        { "503 once",
            [](krbtest::PyramidServer& server, krbtest::BuiltPyramid const&, std::string const& path) {
                server.fail(path, 503);
            } },
        { "cut short once",
            [](krbtest::PyramidServer& server, krbtest::BuiltPyramid const& p, std::string const& path) {
                auto bytes = p.tile_file(p.finest(), 6, 4);
                bytes.resize(bytes.size() / 2);
                server.replace(path, bytes);
            } },
    };
    krbtest::TempDir dir;
    PanFixture const f(dir.path());
    auto const& p = f.pyramid;
    std::string const& script = f.script;
    auto const expected = dir.path() / "expected.png";
    {
        krbtest::PyramidServer server(p);
        auto const run = run_krb({ "view", server.url("pic/"), "-o", expected.string(), "--size", "320x240",
                                     "--scale", "1", "--x", "700", "--y", "520" },
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::uint32_t ew = 0, eh = 0;
    auto const want = krbtest::read_png(expected, ew, eh);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        krbtest::PyramidServer server(p);
        std::string const path = p.served_path(p.tile_path(p.finest(), 6, 4));
        c.spoil(server, p, path);
        // From the second request on the tile comes whole.
        server.on_request([&](std::string const& requested) {
            if (requested == path) server.clear_hooks();
        });
        auto const png = dir.path() / "panned.png";
        auto const run
            = run_krb({ "view", server.url("pic/"), "-o", png.string(), "--size", "320x240", "--scale", "1",
                          "--x", "160", "--y", "120", "--input", script, "--timeout", "60" },
                dir.path());
        server.on_request(nullptr);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_GE(server.request_count(path), 2u) << "asked for again";
        std::uint32_t w = 0, h = 0;
        auto const got = krbtest::read_png(png, w, h);
        EXPECT_EQ(w, ew);
        EXPECT_EQ(h, eh);
        EXPECT_TRUE(got == want) << "the tile shows where it belongs";
    }
}

// A tile the server does not have (404) settles with its fallback: krb view asks for it once,
// in a still view and across drags that take it out of the view and back, and says it could not
// be read.
TEST(KrbTileRetry, ATileTheServerDoesNotHaveIsAskedForOnce)
{
    krbtest::TempDir dir;
    PanFixture const f(dir.path());
    auto const& p = f.pyramid;
    std::string const path = p.served_path(p.tile_path(p.finest(), 6, 4));
    std::vector<std::string> const still { "--x", "700", "--y", "520" };
    std::vector<std::string> const panned { "--x", "160", "--y", "120", "--input", f.script };
    for (auto const& view : { still, panned }) {
        SCOPED_TRACE(view.size() == still.size() ? "still" : "panned");
        krbtest::PyramidServer server(p);
        server.fail(path, 404);
        std::vector<std::string> args { "view", server.url("pic/"), "-o", (dir.path() / "v.png").string(),
            "--size", "320x240", "--scale", "1", "--timeout", "60" };
        args.insert(args.end(), view.begin(), view.end());
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("1 of "), std::string::npos) << run.err;
        EXPECT_EQ(server.request_count(path), 1u);
    }
}

// A local pyramid whose 20 tiles on screen do not decode: each is fetched again after pauses of
// a quarter, a half and a whole second, but the loader serves the other tiles during those
// pauses, so the view ends with the count once the pauses of one tile are over, not after the
// pauses of all twenty one after the other (35 s of waiting).
TEST(KrbTileRetry, TilesThatDoNotDecodeSettleTogether)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    auto const p = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir.path(), options);
    for (std::uint32_t y = 0; y < p.levels[p.finest()].rows; ++y)
        for (std::uint32_t x = 0; x < p.levels[p.finest()].columns; ++x) {
            auto bytes = p.tile_file(p.finest(), x, y);
            bytes.resize(bytes.size() / 2);
            krbtest::write_pyramid_file(p, p.tile_path(p.finest(), x, y), bytes);
        }
    auto const started = std::chrono::steady_clock::now();
    auto const run = run_krb({ "view", p.folder.string(), "-o", (dir.path() / "v.png").string(), "--size",
                                 "320x200", "--scale", "1", "--timeout", "120" },
        dir.path());
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": 20 of 20 tiles could not be read"), std::string::npos) << run.err;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the pauses of the twenty tiles overlap";
}
