// krb tile against a server that sends one tile slower than the loader's low-speed rule allows:
// the read fails as timed out, as `krb tile --help` says, decoded or raw, and is not asked for
// again (its transfer has had its whole time).
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tooltest::IsolatedSettings;
using tooltest::run_krb;

} // namespace

TEST(KrbSlowTile, ATileSentTooSlowlyTimesOut)
{
    IsolatedSettings settings;
    for (CodecId const codec : { kCodecRaw, kCodecRealJpeg }) {
        SCOPED_TRACE(codec.text());
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.codec = codec;
        auto const p = krbtest::build_pyramid(
            krbtest::gradient_picture(300, 200), settings.dir.path() / codec.text(), options);
        std::string const level = std::to_string(p.finest());
        std::string const tile = p.served_path(p.tile_path(p.finest(), 2, 1));
        krbtest::PyramidServer server(p);
        // Two bytes a second, the head of the answer at once.
        server.trickle(tile, 1, 500ms);
        std::string const address = server.url("pic");
        // The decoded and the raw read side by side: each waits for the whole time-out.
        std::vector<tooltest::ToolRun> runs(2);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto const scratch = settings.dir.path() / (codec.text() + std::to_string(i));
            std::filesystem::create_directory(scratch);
            std::vector<std::string> args { "tile", address, level, "2", "1", "-o",
                (scratch / "t.png").string() };
            if (i == 1) args.push_back("--raw");
            threads.emplace_back([&runs, i, args, scratch] { runs[i] = run_krb(args, scratch); });
        }
        for (auto& thread : threads)
            thread.join();
        for (auto const& run : runs) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                "krb tile: cannot read tile " + level + " 2 1 of " + address + " (result 8: timed out)\n");
        }
        EXPECT_EQ(server.request_count(tile), 2u) << "once by each";
    }
}
