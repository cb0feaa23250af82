// How much krb view keeps of tiles, and how often it asks for them: whatever the tile size the
// process stays within a bound, and a tile on screen is fetched once.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/isolated_settings.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct MeasuredRun {
    tooltest::ToolRun run;
    std::uint64_t peak_bytes { 0 }; // the child's resident high-water mark
};

// The resident high-water mark of process `pid` (VmHWM), 0 when it cannot be read.
std::uint64_t peak_resident(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// Runs krb as run_krb() does, reading the child's resident high-water mark while it runs (its
// own, from its exec on: the spawning test's memory is not in it). The child is killed (status
// -1) once `server` has received more than `request_limit` requests: a view that fetches
// without end fails at once, and no time bound is needed that a busy machine could break.
MeasuredRun run_krb_measured(std::vector<std::string> const& args, fs::path const& scratch,
    krbtest::PyramidServer const& server, std::size_t request_limit)
{
    MeasuredRun measured;
    pid_t const pid = tooltest::spawn_krb(args, scratch);
    if (pid > 0) {
        siginfo_t info {};
        bool ended = false;
        while (server.total_requests() <= request_limit) {
            info.si_pid = 0;
            // Still running, or ended and not yet reaped: its memory stays readable until then.
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                ended = true;
                break;
            }
            measured.peak_bytes = std::max(measured.peak_bytes, peak_resident(pid));
            usleep(5'000);
        }
        if (!ended) kill(pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        if (ended && WIFEXITED(wstatus)) measured.run.status = WEXITSTATUS(wstatus);
    }
    tooltest::read_output(measured.run, scratch);
    return measured;
}

// Runs krb as run_krb() does, bounded by the requests `server` receives as run_krb_measured.
tooltest::ToolRun run_krb_bounded(std::vector<std::string> const& args, fs::path const& scratch,
    krbtest::PyramidServer const& server, std::size_t request_limit)
{
    return run_krb_measured(args, scratch, server, request_limit).run;
}

// A --timeout no machine's load reaches: the runs are bounded by their requests instead.
constexpr char kNoTimeLimit[] = "3600";

// Sets the viewer's tile memory budget in the isolated settings store.
void set_cache_mbyte(tooltest::IsolatedSettings const& settings, std::uint32_t megabytes)
{
    fs::create_directories(settings.dir.path() / "krb");
    std::ofstream out(settings.dir.path() / "krb" / "settings.reg", std::ios::binary);
    char value[16];
    std::snprintf(value, sizeof value, "%08x", megabytes);
    out << "KRB-SETTINGS 1\n[HKEY_CURRENT_USER\\Software\\Brenfold\\VOKA ImageViewer]\n\"CacheMByte\"=dword:"
        << value << "\n";
}

krbtest::BuiltPyramid make_pyramid(
    fs::path const& parent, std::uint32_t width, std::uint32_t height, std::uint32_t tile_size)
{
    krbtest::PyramidOptions options;
    options.store = krbtest::PyramidStore::Memory;
    options.tile_size = tile_size;
    options.codec = kCodecRealJpeg;
    options.verify = false;
    return krbtest::build_synthetic_pyramid(width, height, parent, options, 4);
}

constexpr std::uint64_t kMByte = 1 << 20;

// ThreadSanitizer's shadow memory multiplies what the child keeps resident: there only the
// request counts tell.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

} // namespace

// A view centred where four large tiles meet: the process keeps no more than those tiles,
// the coarse one behind them, one tile per loader at work and a fixed margin, and asks for
// each tile once.
TEST(KrbTileMemory, LargeTilesStayWithinABoundAndAreFetchedOnce)
{
    struct Case {
        std::uint32_t tile;
        std::uint32_t side; // a square image: level 1 is 2 x 2 tiles
    };
    for (Case const c : { Case { 4096, 8192 }, Case { 2048, 4096 } }) {
        SCOPED_TRACE("tiles of " + std::to_string(c.tile));
        tooltest::IsolatedSettings settings;
        krbtest::TempDir dir;
        auto const p = make_pyramid(dir.path(), c.side, c.side, c.tile);
        ASSERT_EQ(p.level_count(), 2u);
        krbtest::PyramidServer server(p);
        std::string const centre = std::to_string(c.side / 2);
        auto const measured = run_krb_measured(
            { "view", server.url("pic/"), "-o", (dir.path() / "v.png").string(), "--size", "1024x768",
                "--scale", "1", "--x", centre, "--y", centre, "--timeout", kNoTimeLimit },
            dir.path(), server, 20);
        EXPECT_EQ(measured.run.status, 0) << measured.run.err;
        // At 32 bits per pixel: the budget, or the four tiles on screen where they alone pass
        // it; then a fixed number of tile-sized buffers: the level-0 tile behind them, one tile
        // for each of the two loaders and the image's four work bitmaps; and a fixed margin for
        // the program itself (sanitizers included) and its window.
        std::uint64_t const slot = std::uint64_t(c.tile) * c.tile * 4;
        std::uint64_t const bound = std::max<std::uint64_t>(40 * kMByte, 4 * slot) + 7 * slot + 384 * kMByte;
        if (kMeasuresMemory) {
            EXPECT_LE(measured.peak_bytes, bound)
                << "peak " << measured.peak_bytes / kMByte << " MB, bound " << bound / kMByte << " MB";
        }
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 2; ++x)
                EXPECT_EQ(server.request_count(p.served_path(p.tile_path(1, x, y))), 1u) << x << "," << y;
        EXPECT_EQ(server.request_count(p.served_path(p.tile_path(0, 0, 0))), 1u);
    }
}

// The lowest budget (10 MB) and four tiles of 1024 pixels on screen (4 MB each): they do not
// push each other out; the view completes with each fetched once.
TEST(KrbTileMemory, TilesOnScreenAreNotEvictedForEachOther)
{
    tooltest::IsolatedSettings settings;
    set_cache_mbyte(settings, 10);
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path(), 3000, 2000, 1024);
    krbtest::PyramidServer server(p);
    auto const run = run_krb_bounded(
        { "view", server.url("pic/"), "-o", (dir.path() / "v.png").string(), "--size", "1024x768", "--scale",
            "2", "--x", "1024", "--y", "1024", "--timeout", kNoTimeLimit },
        dir.path(), server, 100);
    EXPECT_EQ(run.status, 0) << run.err;
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(server.request_count(p.served_path(p.tile_path(p.finest(), x, y))), 1u)
                << x << "," << y;
}

// Small tiles under the lowest budget, over HTTP: the tiles on screen alone pass the budget
// (768 tiles of 64 pixels, 12 MB, in a 2000 x 1500 window), and while they come the view shows
// coarser tiles under them, two and four levels up, which two loaders fetch beside them. Those
// coarse tiles stay as the tiles on screen do: the view completes with every tile fetched about
// once, whatever the tile size, window and budget.
TEST(KrbTileMemory, SmallTilesUnderASmallBudgetAreFetchedAboutOnce)
{
    struct Case {
        std::uint32_t tile;
        std::uint32_t width, height; // the image
        char const* size; // the window
        std::uint32_t budget; // CacheMByte
    };
    krbtest::TempDir dir;
    std::map<std::string, krbtest::BuiltPyramid> pyramids;
    for (Case const c : { Case { 64, 6000, 4000, "2000x1500", 10 }, Case { 64, 6000, 4000, "4000x3000", 40 },
             Case { 32, 3000, 2000, "2000x1500", 10 }, Case { 128, 6000, 4000, "3000x2200", 10 } }) {
        std::string const name = std::to_string(c.tile) + "-" + std::to_string(c.width);
        SCOPED_TRACE(std::to_string(c.tile) + "-pixel tiles in " + c.size + " under "
            + std::to_string(c.budget) + " MB");
        tooltest::IsolatedSettings settings;
        set_cache_mbyte(settings, c.budget);
        if (!pyramids.contains(name))
            pyramids.emplace(name, make_pyramid(dir.path() / name, c.width, c.height, c.tile));
        auto const& p = pyramids.at(name);
        krbtest::PyramidServer server(p);
        auto const run = run_krb_bounded({ "view", server.url("pic/"), "-o", (dir.path() / "v.png").string(),
                                             "--size", c.size, "--scale", "1", "--timeout", kNoTimeLimit },
            dir.path(), server, 20000);
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::size_t> per_path;
        for (auto const& path : server.requests())
            ++per_path[path];
        std::size_t most = 0;
        std::string most_path;
        for (auto const& [path, count] : per_path)
            if (count > most) {
                most = count;
                most_path = path;
            }
        EXPECT_LE(most, 2u) << most_path;
        EXPECT_LE(server.total_requests(), per_path.size() + per_path.size() / 20)
            << per_path.size() << " paths";
    }
}
