// krb tile against a server that sends one tile slower than the loader's low-speed rule allows:
// the read fails as timed out, as `krb tile --help` says, decoded or raw, and is not asked for
// again (its transfer has had its whole time). That holds also when the decoder got far enough
// to take part of the tile: a payload past its gzip header, a JPEG past its first 64 KiB.
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tooltest::IsolatedSettings;
using tooltest::run_krb;

struct SlowTile {
    std::string label;
    CodecId codec;
    std::uint32_t tile_size;
    int quality;
    // The first bytes of the tile, sent at once before the two bytes a second: the tile's head
    // and more than one 64 KiB read of the decoder.
    std::size_t at_once;
};

} // namespace

TEST(KrbSlowTile, ATileSentTooSlowlyTimesOut)
{
    IsolatedSettings settings;
    constexpr std::size_t kPastFirstRead = 20 + 65536 + 4096;
    std::vector<SlowTile> const cases {
        { "raw", kCodecRaw, 64, 90, 0 },
        { "jpeg", kCodecRealJpeg, 64, 90, 0 },
        { "zlib past its gzip header", kCodecZlib, 256, 90, kPastFirstRead },
        { "jpeg past its first read", kCodecRealJpeg, 512, 100, kPastFirstRead },
    };
    // The cases side by side, each with its own server: each waits for the whole time-out.
    std::mutex lock;
    std::vector<std::thread> threads;
    for (auto const& c : cases) {
        threads.emplace_back([&settings, &lock, c] {
            krbtest::PyramidOptions options;
            options.tile_size = c.tile_size;
            options.codec = c.codec;
            options.quality = c.quality;
            options.threads = 2;
            auto const root = settings.dir.path() / std::to_string(c.tile_size) / c.codec.text();
            std::filesystem::create_directories(root);
            auto const p = krbtest::build_pyramid(krbtest::gradient_picture(1200, 800), root, options);
            std::string const level = std::to_string(p.finest());
            std::string const name = p.tile_path(p.finest(), 1, 1);
            std::string const tile = p.served_path(name);
            std::size_t const size = krbtest::read_pyramid_file(p, name).size();
            krbtest::PyramidServer server(p);
            // Two bytes a second, the head of the answer at once.
            server.trickle(tile, 1, 500ms, c.at_once);
            std::string const address = server.url("pic");
            // The decoded and the raw read side by side.
            std::vector<tooltest::ToolRun> runs(2);
            std::vector<std::thread> reads;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                auto const scratch = root / ("run" + std::to_string(i));
                std::filesystem::create_directory(scratch);
                std::vector<std::string> args { "tile", address, level, "1", "1", "-o",
                    (scratch / "t.png").string() };
                if (i == 1) args.push_back("--raw");
                reads.emplace_back([&runs, i, args, scratch] { runs[i] = run_krb(args, scratch); });
            }
            for (auto& read : reads)
                read.join();
            std::lock_guard guard(lock);
            SCOPED_TRACE(c.label);
            EXPECT_GT(size, c.at_once + 1000) << "the tile goes on past what is sent at once";
            for (auto const& run : runs) {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err,
                    "krb tile: cannot read tile " + level + " 1 1 of " + address
                        + " (result 8: timed out)\n");
            }
            EXPECT_EQ(server.request_count(tile), 2u) << "once by each";
        });
    }
    for (auto& thread : threads)
        thread.join();
}
