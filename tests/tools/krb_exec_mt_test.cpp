// krb exec (the command language on a loaded image) and krb view's style options, whose
// elements the saved picture shows where their styles place them. The host program runs as a
// child process on pyramids of the test builder.
#include "run_tool.h"
#include "tests/support/faulty_server.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/socket.h>

namespace fs = std::filesystem;
using krbtest::read_png;
using tooltest::run_krb;

namespace {

// The child processes register the viewer in a settings store of their own: the environment
// of krb_view_mt_test.cpp, in the same program, sets it up.

krbtest::BuiltPyramid make_pyramid(
    fs::path const& parent, std::uint32_t width = 300, std::uint32_t height = 200)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(width, height), parent, options);
}

// Every line, empty ones included.
std::vector<std::string> all_lines(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

struct Picture {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const
    {
        auto const* p = &rgb[(std::size_t(y) * width + x) * 3];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

Picture load_png(fs::path const& path)
{
    Picture p;
    p.rgb = read_png(path, p.width, p.height);
    return p;
}

} // namespace

TEST(KrbExec, PrintsEachReplyOnItsOwnLine)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto run = run_krb({ "exec", p.folder.string(), "sys get mouseevent;bogus", "scroller to 10,10,*,1",
                           "SYS set mouseevent on\r\nsys get mouseevent", "scroller frob", "" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(all_lines(run.out),
        (std::vector<std::string> {
            "off;#unknown method: [bogus]", "", ";;on", "#unknown scroller command:[frob]", "" }))
        << run.out;
}

// A command that starts the scroller runs until the script has ended: a finite script ends and
// the next command runs; a looping one still plays at the time-out, which is a failure.
TEST(KrbExec, WaitsForTheScrollerToEnd)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto run = run_krb(
        { "exec", p.folder.string(), "scroller to 100,80,*,0.2;SCROLLER  play TIME", "sys get mouseevent" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(all_lines(run.out), (std::vector<std::string> { ";", "off" })) << run.out;

    run = run_krb(
        { "exec", p.folder.string(), "scroller to 100,80,*,0.2;scroller to 50,50,*,0.2;scroller play loop",
            "sys get mouseevent", "--timeout", "8" },
        dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(all_lines(run.out), (std::vector<std::string> { ";;" })) << run.out;
    EXPECT_NE(run.err.find("the scroller still played when the time-out came"), std::string::npos) << run.err;

    // A play that did not start, or no play at all, is not waited for.
    run = run_krb({ "exec", p.folder.string(), "scroller play", "scroller to 100,80,*,1;scroller Play",
                      "--timeout", "8" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        all_lines(run.out), (std::vector<std::string> { "#no action", ";#unknown scroller command:[Play]" }))
        << run.out;
}

// A blocking play ("play strong") holds the control's thread, yet the time-out ends it as it
// ends a plain play: status 1 with the same message, and the commands after it do not run.
TEST(KrbExec, ABlockingPlayEndsAtTheTimeOut)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    for (char const* script : { "scroller to 100,100,2,1e308;scroller play strong",
             "scroller to 100,100,2,10;scroller play strong" }) {
        SCOPED_TRACE(script);
        double seconds = 0;
        // The limit only keeps a stuck krb from holding the test.
        auto run = tooltest::run_krb_within(
            { "exec", p.folder.string(), script, "sys get mouseevent", "--timeout", "2" }, dir.path(),
            std::chrono::seconds(45), seconds);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("the scroller still played when the time-out came"), std::string::npos)
            << run.err;
        EXPECT_EQ(all_lines(run.out), (std::vector<std::string> { ";" })) << run.out;
    }
}

TEST(KrbExec, UsageAndFailures)
{
    krbtest::TempDir dir;
    auto run = run_krb({ "exec", "--help" }, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: krb exec ADDRESS CMD...", 0), 0u) << run.out;

    run = run_krb({ "exec", "only-an-address" }, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("krb exec"), std::string::npos) << run.err;

    run = run_krb({ "exec", "a", "b", "--size", "0x0" }, dir.path());
    EXPECT_EQ(run.status, 2);

    fs::create_directories(dir.path() / "empty");
    run = run_krb({ "exec", (dir.path() / "empty").string(), "sys get mouseevent" }, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(tooltest::line_count(run.err.substr(0, run.err.find("----"))), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("krb exec: ", 0), 0u) << run.err;
}

TEST(KrbView, StylesPlaceTheLogoAndMessageWhenTheImageIsMissing)
{
    krbtest::TempDir dir;
    fs::create_directories(dir.path() / "empty");
    auto const png = dir.path() / "missing.png";
    auto run = run_krb(
        { "view", (dir.path() / "empty").string(), "-o", png.string(), "--size", "420x300", "--back-style",
            "/background-color=#102030 /logo-color=#E0C020", "--text-style", "/text-color=#00FF00" },
        dir.path());
    EXPECT_EQ(run.status, 1);
    Picture const pic = load_png(png);
    ASSERT_EQ(pic.width, 420u);
    // The view area is 400 x 300 (the zoom bar takes 20 on the right). The logo (285 x 110)
    // is centred in it: its left edge at 58, its top at 95; its rounded frame is in the logo
    // colour, the paper in the background.
    std::uint32_t const logo = 0xE0C020, background = 0x102030;
    EXPECT_EQ(pic.at(58 + 142, 95 + 4), logo); // the frame's top edge, in the middle
    EXPECT_EQ(pic.at(58 + 142, 95 + 12), background);
    EXPECT_EQ(pic.at(56, 150), background);
    EXPECT_EQ(pic.at(58 + 2, 95 + 55), logo); // the frame's left edge
    // The message in its text colour, centred 60 pixels below the middle.
    int green = 0, green_above = 0;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            if (pic.at(x, y) == 0x00FF00) ++(y >= 170 ? green : green_above);
    EXPECT_GT(green, 100);
    EXPECT_EQ(green_above, 0);
}

TEST(KrbView, ProgressStylePlacesTheBarAtTheBottomRightOfAnIncompletePicture)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path(), 600, 400);
    krbtest::PyramidServer server(p);
    server.stall(p.served_path(p.tile_path(p.finest(), 4, 3)));
    auto const png = dir.path() / "partial.png";
    auto run = run_krb(
        { "view", server.url("pic/"), "-o", png.string(), "--size", "340x240", "--scale", "1", "--timeout",
            "3", "--progress-style", "/background-color=#FF0000 /progress-color=#0000FF /alpha=255" },
        dir.path());
    server.release_stalls();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("not complete"), std::string::npos) << run.err;
    Picture const pic = load_png(png);
    ASSERT_EQ(pic.width, 340u);
    // View area 320 x 240: the 120 x 12 bar 3 pixels in from its right and bottom edges, at
    // x 197..316 and y 225..236; its frame and fill in the progress colour, the rest red.
    EXPECT_EQ(pic.at(316, 230), 0x0000FFu);
    EXPECT_EQ(pic.at(314, 230), 0xFF0000u);
    EXPECT_EQ(pic.at(197, 230), 0x0000FFu);
    EXPECT_EQ(pic.at(250, 225), 0x0000FFu);
    EXPECT_NE(pic.at(196, 230), 0x0000FFu);
    EXPECT_NE(pic.at(250, 237), 0x0000FFu);
    EXPECT_NE(pic.at(317, 230), 0x0000FFu);
}

namespace {

fs::path write_script(fs::path const& dir, std::string const& name, std::string const& text)
{
    fs::path const path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

// A click on the zoom bar's shaft and a wheel turn, given as input scripts, zoom the view about
// its centre: the saved pictures are those of the view at the bar position's scale.
TEST(KrbViewInput, ZoomBarClickAndWheelZoomTheView)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    // Six levels: the finest shows 1:1 at magnification 32 (bar position 200); the bar stops
    // at level 6, magnification 64 (position 240, scale 2).
    auto p = krbtest::build_pyramid(krbtest::gradient_picture(1200, 900), dir.path() / "pic", options);
    auto view = [&](std::string const& name, std::string const& scale, std::string const& script) {
        std::vector<std::string> args { "view", p.folder.string(), "-o", (dir.path() / name).string(),
            "--size", "340x240", "--scale", scale, "--x", "600", "--y", "450" };
        if (!script.empty()) {
            args.push_back("--input");
            args.push_back(write_script(dir.path(), name + ".txt", script).string());
        }
        auto run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return load_png(dir.path() / name).rgb;
    };
    auto const unmoved = view("unmoved.png", "1", "");
    // The bar is 20 pixels wide at x 320..339; the bottom of its shaft is the largest zoom.
    auto const clicked = view("clicked.png", "1", "click left 330 226\nwait 300\n");
    auto const at_two = view("two.png", "2", "");
    EXPECT_FALSE(clicked == unmoved);
    EXPECT_TRUE(clicked == at_two);

    // One notch towards the user: 4 positions more, magnification 2^(204 / 40), snapped so that
    // a 64-pixel tile is 69 window pixels: scale 69 / 64.
    auto const wheeled = view("wheeled.png", "1", "wheel -120 160 120\nwait 300\n");
    auto const at_notch = view("notch.png", "1.078125", "");
    EXPECT_FALSE(wheeled == unmoved);
    EXPECT_TRUE(wheeled == at_notch);
    // Half a notch does nothing; two halves make one.
    EXPECT_TRUE(view("half.png", "1", "wheel -60 160 120\nwait 300\n") == unmoved);
    EXPECT_TRUE(view("halves.png", "1", "wheel -60 160 120\nwheel -60 160 120\nwait 300\n") == at_notch);
}

namespace {

using krbtest::Fault;
using krbtest::FaultyServer;

// A 1000 x 700 image in 128-pixel tiles, viewed at scale 1 in a 300 x 240 view area from its
// top-left corner. The commands glide the view to (700, 520), where tile (6, 4) of the finest
// level shows, away to the corner and back there.
krbtest::BuiltPyramid make_panned_pyramid(fs::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 128;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(1000, 700), parent, options);
}

std::vector<std::string> const kThereAwayAndBack {
    "scroller clear;scroller to 700,520,*,0.3;scroller play time",
    "scroller clear;scroller to 160,120,*,0.3;scroller play time",
    "scroller clear;scroller to 700,520,*,0.3;scroller play time"
};

std::vector<std::string> exec_args(std::string const& address, std::vector<std::string> const& commands,
    std::string const& x, std::string const& y, std::string const& timeout)
{
    std::vector<std::string> args { "exec", address };
    args.insert(args.end(), commands.begin(), commands.end());
    args.insert(
        args.end(), { "--size", "320x240", "--scale", "1", "--x", x, "--y", y, "--timeout", timeout });
    return args;
}

} // namespace

// After its last command krb exec waits for the picture the commands left, as krb view waits
// for its own, and judges it: a tile the commands scrolled onto that the server answers with a
// fault is asked for, and the run ends with status 1 saying so.
TEST(KrbExec, JudgesThePictureItsCommandsLeave)
{
    struct Case {
        char const* name;
        Fault fault;
        char const* says;
    };
    // A tile that hangs stays on its way past krb's own time-out of 10 s (the loaders' fetch
    // time-out is longer), so that picture is never final.
    Case const cases[] = {
        { "404", Fault::NotFound, "1 of " },
        { "500", Fault::ServerError, "1 of " },
        { "503", Fault::Unavailable, "1 of " },
        { "reset", Fault::Reset, "1 of " },
        { "cut", Fault::Cut, "1 of " },
        { "empty", Fault::Empty, "1 of " },
        { "hanging", Fault::Hang, "the picture was not complete in time" },
    };
    krbtest::TempDir dir;
    auto const p = make_panned_pyramid(dir.path());
    std::string const tile = p.served_path(p.tile_path(p.finest(), 6, 4));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyServer server(p, tile, c.fault);
        std::string const address = server.url("pic/");
        auto const run = run_krb(
            exec_args(address, kThereAwayAndBack, "160", "120", c.fault == Fault::Hang ? "10" : "60"),
            dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(all_lines(run.out), (std::vector<std::string> { ";;", ";;", ";;" })) << run.out;
        EXPECT_TRUE(run.err.starts_with("krb exec: " + address + ": " + c.says)) << run.err;
        if (c.fault != Fault::Hang) {
            EXPECT_NE(run.err.find(" tiles could not be read"), std::string::npos) << run.err;
        }
        EXPECT_GE(server.requests(tile), 1u) << "the tile was asked for";
    }
    // Unspoiled, the same commands end well.
    FaultyServer server(p, "", Fault::NotFound);
    auto const run
        = run_krb(exec_args(server.url("pic/"), kThereAwayAndBack, "160", "120", "60"), dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(server.requests(tile), 1u);
}

// A tile that failed in the first picture does not keep krb exec from running its commands:
// they run, and the picture they leave is judged. The tile is answered 503 until the commands
// have moved the view away (a tile that only the corner shows is asked for): asked for again
// when the view comes back, it shows and the run ends well. Answered 503 always, the commands
// still run and the run ends with status 1. A tile that timed out in the first picture waits
// for its next try (15 s later) when the view comes back: that picture is not whole, and the
// run ends with "a tile timed out" and status 1 after its commands ran.
TEST(KrbExec, RunsItsCommandsWhateverTheFirstPictureHeld)
{
    krbtest::TempDir dir;
    auto const p = make_panned_pyramid(dir.path());
    std::string const tile = p.served_path(p.tile_path(p.finest(), 6, 4));
    std::string const corner = p.served_path(p.tile_path(p.finest(), 0, 0));
    // From (700, 520) away to the corner and back.
    std::vector<std::string> const commands(kThereAwayAndBack.begin() + 1, kThereAwayAndBack.end());
    struct Case {
        char const* name;
        bool until_moved;
        bool hang; // the tile's answer never comes (the loaders' time-out), else 503
    };
    for (auto const& c : { Case { "503 until the view moved", true, false },
             Case { "503 always", false, false }, Case { "no answer until the view moved", true, true } }) {
        SCOPED_TRACE(c.name);
        bool const until_moved = c.until_moved;
        krbtest::PyramidServer server(p);
        if (c.hang)
            server.stall(tile, std::chrono::minutes(5));
        else
            server.fail(tile, 503);
        if (until_moved)
            server.on_request([&](std::string const& requested) {
                if (requested == corner) server.clear_hooks(); // stalls released too
            });
        std::string const address = server.url("pic/");
        // A tile that times out is given up after the loaders' time-out, twice.
        auto const run
            = run_krb(exec_args(address, commands, "700", "520", c.hang ? "180" : "60"), dir.path());
        server.on_request(nullptr);
        EXPECT_EQ(all_lines(run.out), (std::vector<std::string> { ";;", ";;" })) << run.out;
        EXPECT_GE(server.request_count(corner), 1u) << "the commands moved the view";
        if (c.hang) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb exec: " + address + ": a tile timed out")) << run.err;
        } else if (until_moved) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb exec: " + address + ": 1 of ")) << run.err;
        }
    }
}

// A tile of the first picture that the server never answers and that stays in view: every
// viewer command judges the picture as krb view judges it, "a tile timed out" with status 1,
// whether or not commands or a script came after the first picture, and whether or not they
// moved the view a little (the tile then waits for its next try, which is not a whole picture).
// The runs go side by side: each waits out the loaders' time-outs.
TEST(KrbExec, ATileThatNeverAnswersFailsEveryCommandAsKrbViewFailsIt)
{
    krbtest::TempDir dir;
    auto const p = make_panned_pyramid(dir.path());
    std::string const tile = p.served_path(p.tile_path(p.finest(), 6, 4));
    FaultyServer server(p, tile, Fault::Hang);
    std::string const address = server.url("pic/");
    auto const script = dir.path() / "nudge.txt";
    std::ofstream(script) << "mode left 3\nmove 100 100\ndrag left 100 100 104 102 2\nwait 200\n";
    std::vector<std::string> const view_at { "--size", "320x240", "--scale", "1", "--x", "700", "--y", "520",
        "--timeout", "150" };
    struct Case {
        char const* name;
        std::vector<std::string> args;
    };
    std::vector<Case> cases {
        { "view", { "view", address, "-o", (dir.path() / "view.png").string() } },
        { "view",
            { "view", address, "-o", (dir.path() / "input.png").string(), "--input", script.string() } },
        { "exec", { "exec", address, "sys get mouseevent" } },
        { "exec", { "exec", address, "scroller clear;scroller to 704,522,*,0.3;scroller play time" } },
        { "events", { "events", address, "--input", script.string() } },
    };
    std::vector<std::future<tooltest::ToolRun>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto args = cases[i].args;
        args.insert(args.end(), view_at.begin(), view_at.end());
        fs::path const scratch = dir.path() / ("run" + std::to_string(i));
        fs::create_directories(scratch);
        runs.push_back(std::async(std::launch::async, [args, scratch] { return run_krb(args, scratch); }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const run = runs[i].get();
        SCOPED_TRACE(testing::PrintToString(cases[i].args));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(std::string("krb ") + cases[i].name + ": " + address
                      + ": a tile timed out: the server sends too slowly"),
            std::string::npos)
            << run.err;
    }
    EXPECT_GE(server.requests(tile), 1u);
}
