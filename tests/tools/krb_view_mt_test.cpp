// krb view, krb events and krb info: the viewer control hosted by the host program, run as a
// child process on pyramids of the test builder in a folder, in a container file and on a
// loopback web server.
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <png.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using krbtest::read_png;
using tooltest::run_krb;

namespace {

// The child processes register the viewer in a settings store of their own.
class ConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<krbtest::TempDir>();
        setenv("XDG_CONFIG_HOME", m_dir->path().c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<krbtest::TempDir> m_dir;
};
::testing::Environment* const kConfig = ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

krbtest::BuiltPyramid make_pyramid(fs::path const& parent, krbtest::PyramidStore store,
    std::uint32_t width = 300, std::uint32_t height = 200)
{
    krbtest::PyramidOptions options;
    options.store = store;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(width, height), parent, options);
}

// The zoom bar's width along the window's right edge.
constexpr int kBar = 20;

// "WxH" of a window whose view area (the window less the zoom bar) is width x height.
std::string window_size(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width + kBar) + "x" + std::to_string(height);
}

// The largest channel difference between the PNG's view area and the finest level's picture
// (which is as large as the view area).
int png_difference(fs::path const& png, krbtest::BuiltPyramid const& p)
{
    std::uint32_t w = 0, h = 0;
    auto rgb = read_png(png, w, h);
    auto const& picture = p.levels.back().picture;
    if (rgb.empty() || w != picture.width + kBar || h != picture.height) return 256;
    int worst = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            auto const* e = picture.at(x, y); // blue, green, red
            auto const* g = &rgb[(std::size_t(y) * w + x) * 3]; // red, green, blue
            worst = std::max({ worst, std::abs(int(g[0]) - e[2]), std::abs(int(g[1]) - e[1]),
                std::abs(int(g[2]) - e[0]) });
        }
    return worst;
}

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> names(std::vector<std::string> const& event_lines)
{
    std::vector<std::string> out;
    for (auto const& line : event_lines) {
        auto const p = line.find(" (");
        out.push_back(line.substr(0, p));
    }
    return out;
}

} // namespace

TEST(KrbView, PictureAtScaleOneFromAFolderAndAContainer)
{
    krbtest::TempDir dir;
    for (auto store : { krbtest::PyramidStore::Folder, krbtest::PyramidStore::Container }) {
        bool const folder = store == krbtest::PyramidStore::Folder;
        auto p = make_pyramid(dir.path() / (folder ? "f" : "c"), store);
        std::string const address = folder ? p.folder.string() : p.folder.string() + "|";
        auto const png = dir.path() / (folder ? "f.png" : "c.png");
        auto run = run_krb(
            { "view", address, "-o", png.string(), "--size", window_size(300, 200), "--scale", "1" },
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(png_difference(png, p), 0) << address;
    }
}

TEST(KrbView, PictureAndEventsFromAWebServer)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    auto const png = dir.path() / "web.png";
    auto run = run_krb(
        { "view", server.url("pic/"), "-o", png.string(), "--size", window_size(600, 400), "--scale", "1" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(png_difference(png, p), 0);

    // A tile in the middle of the view comes late: the loaders are busy, then idle.
    server.delay(p.served_path(p.tile_path(p.finest(), 4, 3)), 700ms);
    run = run_krb({ "events", server.url("pic/"), "--size", "320x240", "--scale", "1" }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names(lines(run.out)),
        (std::vector<std::string> { "Initialized", "ImageLoaded", "ViewChange", "Event 2", "Event 3" }))
        << run.out;
    EXPECT_EQ(lines(run.out).back(), "Event 3 (loaders idle) p1=empty p2=empty");
}

// Tiles that trickle in slower than the viewer's loaders wait for fail by the session's
// low-speed rule: view and info give up once a tile has timed out, as tile and copy do, rather
// than asking for it again until their whole wait (120 s) is spent.
TEST(KrbView, TricklingTilesTimeOutLikeTheOtherCommands)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder, 600, 400);
    krbtest::PyramidServer server(p);
    for (std::uint32_t l = 0; l < p.level_count(); ++l)
        for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < p.levels[l].columns; ++x)
                server.trickle(p.served_path(p.tile_path(l, x, y)), 1, 2s);
    std::vector<std::vector<std::string>> const commands {
        { "view", server.url("pic/"), "-o", (dir.path() / "slow.png").string(), "--size", "200x150" },
        { "info", server.url("pic/") },
    };
    for (auto const& args : commands) {
        auto const begin = std::chrono::steady_clock::now();
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
        EXPECT_NE(run.err.find("timed out"), std::string::npos) << args[0] << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("krb " + args[0] + ": " + server.url("pic/") + ": ")) << run.err;
        // The loaders' receive time-out is 10 s; the whole wait is 120 s.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 80s) << args[0];
    }
}

TEST(KrbView, EventOrderOnAFolder)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder);
    auto run = run_krb({ "events", p.folder.string(), "--size", "200x150" }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto const seen = names(lines(run.out));
    ASSERT_GE(seen.size(), 4u) << run.out;
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
        (std::vector<std::string> { "Initialized", "ImageLoaded", "ViewChange" }));
    EXPECT_EQ(seen.back(), "Event 3");
}

// A failed view never replaces what its output held: the window is saved only where there is
// no file yet.
TEST(KrbView, AFailedViewLeavesAnExistingOutputAsItWas)
{
    krbtest::TempDir dir;
    fs::create_directories(dir.path() / "empty");
    auto const png = dir.path() / "earlier.png";
    std::ofstream(png) << "an earlier picture";
    auto run = run_krb(
        { "view", (dir.path() / "empty").string(), "-o", png.string(), "--size", "400x300" }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(png.string() + " is left as it was"), std::string::npos) << run.err;
    std::ifstream in(png);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier picture");
    for (auto const& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

TEST(KrbView, MissingHeaderShowsTheMessageAndFires404Once)
{
    krbtest::TempDir dir;
    fs::create_directories(dir.path() / "empty");
    auto const png = dir.path() / "missing.png";
    auto run = run_krb(
        { "view", (dir.path() / "empty").string(), "-o", png.string(), "--size", "400x300" }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("event 404"), std::string::npos) << run.err;
    // The message is on screen: text pixels below the middle of an otherwise plain window.
    std::uint32_t w = 0, h = 0;
    auto rgb = read_png(png, w, h);
    ASSERT_EQ(w, 400u);
    std::set<std::uint32_t> colours;
    for (std::uint32_t y = 150; y < 300; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto const* px = &rgb[(std::size_t(y) * w + x) * 3];
            colours.insert(std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2]);
        }
    EXPECT_GT(colours.size(), 2u);

    run = run_krb({ "events", (dir.path() / "empty").string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    auto const seen = lines(run.out);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Event 404 (image header not found) p1=empty p2=empty"), 1)
        << run.out;
}

TEST(KrbView, UnusableAddressIsRefused)
{
    krbtest::TempDir dir;
    auto run = run_krb({ "view", ":/", "-o", (dir.path() / "x.png").string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "krb view: :/: Invalid Mesh Image URL. (0x80040200)");
}

// An empty address names nothing: refused at once as a usage error, not waited for.
TEST(KrbView, AnEmptyAddressIsAUsageError)
{
    krbtest::TempDir dir;
    std::string const png = (dir.path() / "x.png").string();
    std::vector<std::vector<std::string>> const cases = {
        { "info", "" },
        { "view", "", "-o", png },
        { "view", " ", "-o", png },
        { "events", "" },
        { "exec", "", "sys get mouseevent" },
        { "layer", "", "-o", png },
        { "widget", "", "-o", png },
        { "print", "", "-o", (dir.path() / "x.pdf").string() },
        { "tile", "", "0", "0", "0", "-o", png },
        { "copy", "", (dir.path() / "copy").string() },
    };
    for (auto const& args : cases) {
        SCOPED_TRACE(args[0]);
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("krb " + args[0] + ": the address is empty")) << run.err;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
    }
    EXPECT_EQ(tooltest::names_in(dir.path()), (std::vector<std::string> { "krb.err", "krb.out" }));
}

// The saved window replaces an earlier file only when complete: a failed write (files limited
// to 3000 bytes, as on a full disk) leaves the earlier file and no temporary file; a device is
// written in place, never removed.
TEST(KrbView, AFailedSaveKeepsTheEarlierPicture)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path() / "src", krbtest::PyramidStore::Folder);
    fs::create_directory(dir.path() / "out");
    auto const png = dir.path() / "out" / "view.png";
    std::vector<std::string> args { "view", p.folder.string(), "-o", png.string(), "--size",
        window_size(300, 200), "--scale", "1" };
    // A first save, which also registers the viewer in the settings store.
    auto run = run_krb(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(png_difference(png, p), 0);
    std::string const earlier = tooltest::slurp(png);

    run = tooltest::run_krb_with_file_limit(args, dir.path(), 3000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.starts_with("krb view: cannot write " + png.string() + ": " + std::strerror(EFBIG) + "\n"))
        << run.err;
    EXPECT_EQ(tooltest::slurp(png), earlier);
    EXPECT_EQ(tooltest::names_in(dir.path() / "out"), std::vector<std::string> { "view.png" });

    args[3] = "/dev/null";
    run = run_krb(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The viewer's subcommands report a damaged container as damaged, naming it.
TEST(KrbView, ADamagedContainerIsReportedAsDamaged)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Container);
    std::string const container = p.container_path();
    std::string const sound = tooltest::slurp(container);
    std::ofstream(container, std::ios::binary | std::ios::trunc) << sound.substr(0, sound.size() / 3);
    std::string const png = (dir.path() / "x.png").string();
    for (auto const& args : std::vector<std::vector<std::string>> {
             { "info", p.folder.string() + "|" },
             { "view", p.info_address(), "-o", png },
             { "layer", p.folder.string() + "|", "-o", png },
         }) {
        SCOPED_TRACE(args[0]);
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(
            run.err.starts_with("krb " + args[0] + ": " + container + ": the container file is damaged"))
            << run.err;
    }
}

// An image whose header was read but whose first tile cannot be read (the viewer counts it
// as not found, event 404), or whose header is no valid header, says so instead of "not found".
TEST(KrbView, AFailedFirstTileOrABadHeaderIsNamed)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder);
    std::string const png = (dir.path() / "x.png").string();
    krbtest::write_pyramid_file(p, p.tile_path(0, 0, 0), std::vector<std::uint8_t>(30, 0x55));
    std::string const tile_says
        = ": the header was read, but the first tile (level 0, column 0, row 0) cannot be read: ";
    for (auto const& args : std::vector<std::vector<std::string>> {
             { "info", p.folder.string() },
             { "view", p.info_address(), "-o", png },
         }) {
        SCOPED_TRACE(args[0]);
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("krb " + args[0] + ": " + args[1] + tile_says)) << run.err;
    }
    krbtest::write_pyramid_file(p, p.header_name(), std::vector<std::uint8_t>(64, 0x55));
    auto const run = run_krb({ "info", p.folder.string() }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
        "krb info: " + p.folder.string()
            + ": its header is not an image header (it does not begin \"KRbiMH0\" or \"KRbiMH1\")\n");
}

// A FIFO in place of a pyramid's header, a tile or its container is refused at once: krb ends
// with a message and status 1 (well before its time-out), instead of waiting in an open.
TEST(KrbView, AFifoInPlaceOfAPyramidFileIsRefusedAtOnce)
{
    krbtest::TempDir dir;
    std::string const png = (dir.path() / "t.png").string();
    using Pyramid = krbtest::BuiltPyramid;
    struct Case {
        char const* what;
        krbtest::PyramidStore store;
        std::function<std::string(Pyramid const&)> fifo;
        std::function<std::vector<std::string>(Pyramid const&)> args;
        char const* says;
    };
    Case const kCases[] = {
        { "header", krbtest::PyramidStore::Folder,
            [](Pyramid const& p) { return (p.folder / p.header_name()).string(); },
            [](Pyramid const& p) {
                return std::vector<std::string> { "info", p.folder.string(), "--timeout", "10" };
            },
            "not a regular file" },
        { "container", krbtest::PyramidStore::Container, [](Pyramid const& p) { return p.container_path(); },
            [](Pyramid const& p) {
                return std::vector<std::string> { "info", p.folder.string() + "|", "--timeout", "10" };
            },
            "not a regular file" },
        { "tile", krbtest::PyramidStore::Folder,
            [](Pyramid const& p) { return (p.folder / p.tile_path(1, 0, 0)).string(); },
            [&](Pyramid const& p) {
                return std::vector<std::string> { "tile", p.loader_location(), "1", "0", "0", "-o", png };
            },
            "" },
    };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.what);
        auto const p = make_pyramid(dir.path() / c.what, c.store);
        std::string const fifo = c.fifo(p);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto const args = c.args(p);
        double seconds = 0;
        auto const run = tooltest::run_krb_within(args, dir.path(), 20s, seconds);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("krb " + args[0] + ": ")) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_LT(seconds, 10.0);
    }
}

// A FIFO named as the output that nothing reads ends krb with a message (before its
// --timeout), instead of holding it for good.
TEST(KrbView, AnOutputFifoThatNothingReadsEndsWithAMessage)
{
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path() / "pic", krbtest::PyramidStore::Folder);
    std::string const fifo = (dir.path() / "f.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    double seconds = 0;
    auto const run = tooltest::run_krb_within(
        { "view", p.folder.string(), "-o", fifo, "--size", "200x150", "--timeout", "3" }, dir.path(), 60s,
        seconds);
    EXPECT_EQ(run.status, 1) << "held " << seconds << " s";
    EXPECT_EQ(run.err, "krb view: cannot write " + fifo + ": it is a pipe that nothing reads\n");
}

// Several krb started at once on a new settings store each register the viewer there; none
// loses its registration to another's.
TEST(KrbView, InfoRunsStartedTogetherOnANewSettingsStoreAllRegister)
{
    krbtest::TempDir dir;
    auto const p = make_pyramid(dir.path() / "pic", krbtest::PyramidStore::Folder);
    krbtest::ScopedEnv const config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    constexpr int kRuns = 6;
    std::vector<pid_t> runs;
    for (int n = 0; n < kRuns; ++n) {
        fs::create_directory(dir.path() / std::to_string(n));
        runs.push_back(tooltest::spawn_krb({ "info", p.folder.string() }, dir.path() / std::to_string(n)));
    }
    for (int n = 0; n < kRuns; ++n) {
        SCOPED_TRACE(n);
        ASSERT_GT(runs[n], 0);
        int status = 0;
        ASSERT_EQ(::waitpid(runs[n], &status, 0), runs[n]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << tooltest::slurp(dir.path() / std::to_string(n) / "krb.err");
    }
}

TEST(KrbView, RelativeAddressResolvesAgainstTheCurrentFolder)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Folder);
    auto const old = fs::current_path();
    fs::current_path(dir.path());
    auto run = run_krb(
        { "view", "pic", "-o", "rel.png", "--size", window_size(300, 200), "--scale", "1" }, dir.path());
    fs::current_path(old);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(png_difference(dir.path() / "rel.png", p), 0);
}

TEST(KrbView, InfoOfAContainerPyramid)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), krbtest::PyramidStore::Container);
    auto run = run_krb({ "info", p.folder.string() + "|" }, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("width:        300\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("height:       200\n"), std::string::npos);
    EXPECT_NE(run.out.find("levels:       4\n"), std::string::npos);
    EXPECT_NE(run.out.find("tile size:    64x64\n"), std::string::npos);
    EXPECT_NE(run.out.find("level 3      300 x 200 pixels, 5 x 4 tiles\n"), std::string::npos);
}

TEST(KrbView, HelpAndCommandLineErrors)
{
    krbtest::TempDir dir;
    for (char const* name : { "view", "info", "events" }) {
        auto run = run_krb({ name, "--help" }, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(std::string("usage: krb ") + name + " ADDRESS")) << run.out;
    }
    // Every subcommand that waits for the viewer says what --timeout means.
    for (char const* name : { "view", "info", "events", "layer", "widget", "print" }) {
        auto run = run_krb({ name, "--help" }, dir.path());
        EXPECT_NE(run.out.find("--timeout SECONDS is how long krb waits"), std::string::npos) << name;
    }
    // Those that read through the loader alone say which rule ends a transfer from a slow server.
    for (char const* name : { "tile", "copy" }) {
        auto run = run_krb({ name, "--help" }, dir.path());
        EXPECT_NE(run.out.find("receive time-out"), std::string::npos) << name;
        EXPECT_NE(run.out.find("30 s"), std::string::npos) << name;
        EXPECT_NE(run.out.find("fails as timed out"), std::string::npos) << name;
    }
    auto run = run_krb({ "view", "a" }, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("krb view: expected -o FILE")) << run.err;
    run = run_krb({ "view", "a", "-o", "x.png", "--size", "12" }, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("krb view: --size must be WxH")) << run.err;
    run = run_krb({ "view", "a", "-o", "x.png", "--scale", "big" }, dir.path());
    EXPECT_EQ(run.status, 2);
    run = run_krb({ "info" }, dir.path());
    EXPECT_EQ(run.status, 2);
}
