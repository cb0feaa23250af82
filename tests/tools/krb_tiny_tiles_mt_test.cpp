// Images cut into tiles of one pixel: far more tiles than a view fetches in a few seconds. The
// viewer commands end at their --timeout, saying the picture was not complete in time.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/isolated_settings.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// A 1000 x 700 image of one-pixel tiles (700,000 at its finest level) viewed whole at scale 1:
// view and exec end with status 1 and "the picture was not complete in time", near their
// time-out of 5 s. The work of each look at the picture grew with the square of the tiles that
// had arrived, the tile memory walked its slots at each new one, and a paint of all the tiles
// ran on past the time-out: the commands ended 20 to 30 s after it. A run still going after
// 25 s, five times the time-out, is killed (status -1): the bound is a hang, not a speed.
TEST(KrbTinyTiles, OnePixelTilesEndAtTheTimeout)
{
    tooltest::IsolatedSettings settings;
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.store = krbtest::PyramidStore::Memory;
    options.tile_size = 1;
    options.verify = false;
    auto const p = krbtest::build_synthetic_pyramid(1000, 700, dir.path(), options, 4);
    ASSERT_EQ(p.levels[p.finest()].columns, 1000u);
    krbtest::PyramidServer server(p);
    std::string const address = server.url("pic/");
    std::string const png = (dir.path() / "v.png").string();
    std::vector<std::string> const common { "--size", "1000x700", "--scale", "1", "--timeout", "5" };
    struct Case {
        char const* name;
        std::vector<std::string> args;
    };
    std::vector<Case> cases {
        { "view", { "view", address, "-o", png } },
        { "exec", { "exec", address, "sys get mouseevent" } },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.args.insert(c.args.end(), common.begin(), common.end());
        double seconds = 0;
        auto const run = tooltest::run_krb_within(c.args, dir.path(), 25s, seconds);
        EXPECT_EQ(run.status, 1) << "after " << seconds << " s: " << run.err;
        EXPECT_NE(run.err.find("the picture was not complete in time"), std::string::npos) << run.err;
    }
}
