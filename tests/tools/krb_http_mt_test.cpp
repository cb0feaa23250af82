// krb copy from a loopback HTTP server, run as a child process.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using tooltest::run_krb;

TEST(KrbHttp, CopyFromAServerAndAServerFailure)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 16;
    options.codec = kCodecRealJpeg;
    auto const pyramid
        = krbtest::build_pyramid(krbtest::gradient_picture(60, 45, 4), dir.path() / "src", options);
    std::ofstream(pyramid.folder / "pic.IMF") << "frame";
    krbtest::PyramidServer server(pyramid);
    auto const dest = dir.path() / "out" / "copy";
    // With --levels 2 only levels 0 and 1 are copied, so the checks below expect a level-1 tile
    // and no level-2 tile.
    auto run
        = run_krb({ "copy", server.loader_location(pyramid), dest.string(), "--levels", "2" }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dest / "copy" / pyramid.tile_path(1, 0, 0)));
    EXPECT_FALSE(fs::exists(dest / "copy" / pyramid.tile_path(2, 0, 0)));

    // Only this one tile of the finest level answers 500, so a copy of every level reaches it and
    // must fail.
    server.fail(pyramid.served_path(pyramid.tile_path(pyramid.finest(), 0, 0)), 500);
    run = run_krb({ "copy", server.loader_location(pyramid), dest.string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb copy: cannot copy")) << run.err;
    // The tile is named, with the server's answer.
    std::string const tile = pyramid.served_path(pyramid.tile_path(pyramid.finest(), 0, 0));
    // The message gives the level, column and row, the full URL and the HTTP status.
    EXPECT_NE(run.err.find(": tile " + std::to_string(pyramid.finest()) + " 0 0 at " + server.url(tile)
                  + " could not be read: the server answered HTTP status 500 (result 18)\n"),
        std::string::npos)
        << run.err;
    // The whole failure is reported in a single line of error output.
    EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
    // The earlier copy of two levels is still whole.
    EXPECT_TRUE(fs::exists(dest / "copy" / pyramid.tile_path(1, 0, 0)));
    EXPECT_FALSE(fs::exists(dest / "copy" / pyramid.tile_path(2, 0, 0)));

    // Only the finest tile was made to fail, so a level-1 tile from the same server still reads
    // and the command ends with status 0.
    run = run_krb(
        { "tile", server.loader_location(pyramid), "1", "0", "0", "-o", (dir.path() / "t.png").string() },
        dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
