// krb view --input: synthetic mouse and key events played into the viewer control before the
// picture is saved, and the errors of a script. (The settings store of the child processes
// comes from the environment of this program's krb view tests.)
#include "run_tool.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using krbtest::read_png;
using tooltest::run_krb;

namespace {

fs::path write_script(fs::path const& dir, std::string const& name, std::string const& text)
{
    fs::path const path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct BadScript {
    char const* text;
    int line;
    char const* says; // a part of the message
};

BadScript const kBadScripts[] = {
    { "# a drag\n\nfly 1 2\n", 3, "unknown command \"fly\"" }, { "move 10\n", 1, "expected \"move X Y\"" },
    { "move 1 x\n", 1, "coordinates must be whole numbers" },
    { "move 40000 0\n", 1, "coordinates must be whole numbers" },
    { "move 1 2\r\ndown top 1 1\r\n", 2, "the button must be left, right or middle" },
    { "drag left 0 0 10 10 0\n", 1, "STEPS must be a whole number from 1 to 1000" },
    { "drag left 0 0 10\n", 1, "expected \"drag BUTTON X1 Y1 X2 Y2 [STEPS]\"" },
    { "wait -1\n", 1, "MS must be a whole number from 0 to 60000" },
    { "wait 60001\n", 1, "MS must be a whole number from 0 to 60000" },
    { "mode middle 1\n", 1, "the button must be left or right" },
    { "mode left 4\n", 1, "the scroll mode must be 0, 1, 2 or 3" },
    { "key 300\n", 1, "CODE must be a key number from 1 to 254" },
    { "wheel 120 5\n", 1, "expected \"wheel DELTA X Y\"" },
    { "click left 1 2 # fine\nkey escape\nkey q\nwait 0\nmove 1 2 3\n", 5, "expected \"move X Y\"" },
    { "move 1 2\n<NUL>move\n", 2, "unknown command" }, // the NUL is put in below
};

} // namespace

TEST(KrbViewInput, ScriptErrorsGiveOneLineWithFileAndLine)
{
    krbtest::TempDir dir;
    int n = 0;
    for (auto const& c : kBadScripts) {
        std::string text = c.text;
        if (auto nul = text.find("<NUL>"); nul != std::string::npos)
            text.replace(nul, 5, std::string(1, '\0'));
        auto const script = write_script(dir.path(), "bad" + std::to_string(n++) + ".txt", text);
        auto run = run_krb(
            { "view", "no/such/image", "-o", (dir.path() / "x.png").string(), "--input", script.string() },
            dir.path());
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_EQ(tooltest::line_count(run.err), 1u) << run.err;
        std::string const prefix = script.string() + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "x.png"));
    }
    auto run = run_krb({ "view", "no/such/image", "-o", (dir.path() / "x.png").string(), "--input",
                           (dir.path() / "missing.txt").string() },
        dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, (dir.path() / "missing.txt").string() + ": cannot read the input script\n");
}

// A grab drag given by the script moves the view as the pointer moved: the saved picture is the
// one of a view centred where the drag left it.
TEST(KrbViewInput, ADragMovesTheView)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    auto p = krbtest::build_pyramid(krbtest::gradient_picture(1200, 900), dir.path() / "pic", options);
    auto const script = write_script(dir.path(), "drag.txt",
        "# the image follows the pointer\n"
        "mode left 3\n"
        "move 100 100\n"
        "drag left 100 100 150 120 5\n"
        "wait 100\n");
    auto const dragged = dir.path() / "dragged.png";
    auto run = run_krb({ "view", p.folder.string(), "-o", dragged.string(), "--size", "320x240", "--scale",
                           "1", "--x", "600", "--y", "450", "--input", script.string() },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto const expected = dir.path() / "expected.png";
    run = run_krb({ "view", p.folder.string(), "-o", expected.string(), "--size", "320x240", "--scale", "1",
                      "--x", "550", "--y", "430" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    auto const unmoved = dir.path() / "unmoved.png";
    run = run_krb({ "view", p.folder.string(), "-o", unmoved.string(), "--size", "320x240", "--scale", "1",
                      "--x", "600", "--y", "450" },
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;

    std::uint32_t w = 0, h = 0, ew = 0, eh = 0, uw = 0, uh = 0;
    auto const got = read_png(dragged, w, h);
    auto const want = read_png(expected, ew, eh);
    auto const before = read_png(unmoved, uw, uh);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    ASSERT_EQ(ew, w);
    ASSERT_EQ(eh, h);
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(got == before);
}

// A tile that failed in the first picture does not keep krb view or krb events from playing
// their script: the script plays, and the picture it leaves is judged. The tile is answered 503
// until the script has moved the view (a tile that only the moved view shows is asked for):
// then it is asked for again when the view comes back, and it shows where it belongs (the
// picture of a view opened there at once). Answered 503 always, the script still plays and the
// command ends with status 1.
TEST(KrbViewInput, TheScriptPlaysWhateverTheFirstPictureHeld)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 128;
    options.codec = kCodecRaw;
    auto const p = krbtest::build_pyramid(krbtest::gradient_picture(1000, 700), dir.path(), options);
    // Centred on (700, 520) in a 300 x 240 view area, the finest level's columns 4 to 6 show,
    // tile (6, 4) among them; a grab drag of 200 pixels to the right shows columns 2 to 5
    // instead, and the drag back returns.
    auto const script = write_script(dir.path(), "away-and-back.txt",
        "mode left 3\n"
        "move 50 100\n"
        "drag left 50 100 250 100 5\n"
        "wait 300\n"
        "drag left 250 100 50 100 5\n"
        "wait 300\n");
    std::string const tile = p.served_path(p.tile_path(p.finest(), 6, 4));
    std::string const moved = p.served_path(p.tile_path(p.finest(), 3, 4));
    auto run_command
        = [&](std::string const& command, std::string const& address, fs::path const& png, bool with_script) {
              std::vector<std::string> args { command, address, "--size", "320x240", "--scale", "1", "--x",
                  "700", "--y", "520", "--timeout", "60" };
              if (command == "view") args.insert(args.end(), { "-o", png.string() });
              if (with_script) args.insert(args.end(), { "--input", script.string() });
              return run_krb(args, dir.path());
          };
    auto const expected = dir.path() / "expected.png";
    {
        krbtest::PyramidServer server(p);
        auto const run = run_command("view", server.url("pic/"), expected, false);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(server.request_count(moved), 0u) << "only the moved view shows it";
    }
    std::uint32_t ew = 0, eh = 0;
    auto const want = read_png(expected, ew, eh);
    for (std::string const command : { "view", "events" }) {
        for (bool until_moved : { true, false }) {
            SCOPED_TRACE("krb " + command + (until_moved ? ", 503 until the view moved" : ", 503 always"));
            krbtest::PyramidServer server(p);
            server.fail(tile, 503);
            if (until_moved)
                server.on_request([&](std::string const& requested) {
                    if (requested == moved) server.clear_hooks();
                });
            auto const png = dir.path() / (command + (until_moved ? "-mended.png" : "-failed.png"));
            std::string const address = server.url("pic/");
            auto const run = run_command(command, address, png, true);
            server.on_request(nullptr);
            EXPECT_GE(server.request_count(moved), 1u) << "the script moved the view";
            if (until_moved) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                if (command == "view") {
                    std::uint32_t w = 0, h = 0;
                    auto const got = read_png(png, w, h);
                    EXPECT_EQ(w, ew);
                    EXPECT_EQ(h, eh);
                    EXPECT_TRUE(got == want) << "the tile shows where it belongs";
                }
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_TRUE(run.err.starts_with("krb " + command + ": " + address + ": 1 of ")) << run.err;
            }
        }
    }
}

// The script's last event moves the view and nothing follows it: the events still queued when
// the script has been played are handled before the picture counts as final, so the saved
// picture is the moved view's (the picture of a view opened there at once): a drag, and a wheel
// notch towards the user (4 zoom-bar positions: a 64-pixel tile becomes 69 window pixels).
TEST(KrbViewInput, TheLastEventOfTheScriptMovesTheSavedView)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    auto p = krbtest::build_pyramid(krbtest::gradient_picture(1200, 900), dir.path() / "pic", options);
    auto view = [&](std::string const& name, char const* x, char const* y, char const* scale,
                    std::string const& script) {
        fs::path const png = dir.path() / (name + ".png");
        std::vector<std::string> args { "view", p.folder.string(), "-o", png.string(), "--size", "340x240",
            "--scale", scale, "--x", x, "--y", y };
        if (!script.empty())
            args.insert(args.end(), { "--input", write_script(dir.path(), name + ".txt", script).string() });
        auto const run = run_krb(args, dir.path());
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        std::uint32_t w = 0, h = 0;
        auto pixels = read_png(png, w, h);
        EXPECT_EQ(w, 340u) << name;
        EXPECT_EQ(h, 240u) << name;
        return pixels;
    };
    auto const unmoved = view("unmoved", "600", "450", "1", "");
    auto const dragged
        = view("dragged", "600", "450", "1", "mode left 3\nmove 100 100\ndrag left 100 100 150 120 5\n");
    EXPECT_TRUE(dragged == view("there", "550", "430", "1", ""));
    EXPECT_FALSE(dragged == unmoved);
    auto const wheeled = view("wheeled", "600", "450", "1", "wheel -120 160 120\n");
    EXPECT_TRUE(wheeled == view("notch", "600", "450", "1.078125", ""));
    EXPECT_FALSE(wheeled == unmoved);
}

// krb view --input plays its script after a first picture in which a tile timed out, as krb
// exec and krb events do: the tile's server never answers, the script drags the view away from
// it, and the picture the script leaves (without that tile) is complete and saved; it is the
// picture of a view opened there at once.
TEST(KrbViewInput, TheScriptPlaysAfterAFirstPictureWithATimedOutTile)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 128;
    options.codec = kCodecRaw;
    auto const p = krbtest::build_pyramid(krbtest::gradient_picture(1000, 700), dir.path(), options);
    // Centred on (700, 520) in a 300 x 240 view area, the finest level's columns 4 to 6 show,
    // tile (6, 4) among them; a grab drag of 200 pixels to the right centres the view on
    // (500, 520), where columns 2 to 4 show.
    auto const script = write_script(dir.path(), "away.txt",
        "mode left 3\n"
        "move 50 100\n"
        "drag left 50 100 250 100 5\n"
        "wait 300\n");
    std::string const tile = p.served_path(p.tile_path(p.finest(), 6, 4));
    auto const expected = dir.path() / "expected.png";
    {
        krbtest::PyramidServer server(p);
        auto const run = run_krb({ "view", server.url("pic/"), "-o", expected.string(), "--size", "320x240",
                                     "--scale", "1", "--x", "500", "--y", "520" },
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(server.request_count(tile), 0u) << "the moved view does not show the tile";
    }
    krbtest::PyramidServer server(p);
    server.stall(tile, std::chrono::minutes(3));
    auto const png = dir.path() / "played.png";
    auto const run
        = run_krb({ "view", server.url("pic/"), "-o", png.string(), "--size", "320x240", "--scale", "1",
                      "--x", "700", "--y", "520", "--input", script.string(), "--timeout", "150" },
            dir.path());
    EXPECT_GE(server.request_count(tile), 1u);
    server.release_stalls();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::uint32_t w = 0, h = 0, ew = 0, eh = 0;
    auto const got = read_png(png, w, h);
    auto const want = read_png(expected, ew, eh);
    EXPECT_EQ(w, ew);
    EXPECT_EQ(h, eh);
    EXPECT_TRUE(got == want) << "the picture the script left";
}
