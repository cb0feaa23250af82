// krb print and krb tile against a server that spoils one tile: a fault that passes heals (the
// tile is read again after a pause), a fault that stays ends the run with status 1 and a line
// that names it, and the tile is asked for a bounded number of times.
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/faulty_server.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using krbtest::Fault;
using krbtest::FaultyServer;
using tooltest::IsolatedSettings;
using tooltest::run_krb;

// A 300 x 200 picture in 64-pixel tiles: its finest level (5 x 4 tiles) fits an A4 page, so
// the print reads all 20 of its tiles. Tile (2, 1) of that level is the one spoiled.
struct Fixture {
    IsolatedSettings settings;
    krbtest::BuiltPyramid pyramid = [this] {
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        options.codec = kCodecRaw;
        return krbtest::build_pyramid(
            krbtest::gradient_picture(300, 200), settings.dir.path() / "src", options);
    }();
    std::string spoiled = pyramid.served_path(pyramid.tile_path(pyramid.finest(), 2, 1));
};

enum class Command { Print, Tile, RawTile };

char const* command_name(Command command)
{
    switch (command) {
    case Command::Print:
        return "print";
    case Command::Tile:
        return "tile";
    case Command::RawTile:
        return "tile --raw";
    }
    return "?";
}

// The address a command is given.
std::string address_of(FaultyServer const& server, Command command)
{
    return server.url(command == Command::Print ? "pic/" : "pic");
}

// Runs `command` against `server`, writing into `out`.
tooltest::ToolRun run_command(
    Command command, FaultyServer const& server, Fixture const& f, std::string const& out)
{
    std::string const address = address_of(server, command);
    if (command == Command::Print)
        return run_krb({ "print", address, "-o", out, "--timeout", "60" }, f.settings.dir.path());
    std::vector<std::string> args { "tile", address, std::to_string(f.pyramid.finest()), "2", "1", "-o",
        out };
    if (command == Command::RawTile) args.push_back("--raw");
    return run_krb(args, f.settings.dir.path());
}

// What a run wrote: the bytes of the tile file, or the pixels of the PDF's images (a PDF's own
// bytes hold its date).
std::vector<std::uint8_t> written(Command command, std::string const& out)
{
    if (command != Command::Print) {
        std::string const bytes = tooltest::slurp(out);
        return { bytes.begin(), bytes.end() };
    }
    std::vector<std::uint8_t> pixels;
    if (auto const images = krbtest::pdf_images(out))
        for (auto const& image : *images) {
            for (int side : { image.width, image.height })
                pixels.push_back(std::uint8_t(side));
            pixels.insert(pixels.end(), image.rgb.begin(), image.rgb.end());
        }
    return pixels;
}

// Whether `command` can see `fault`: a tile's stored bytes are taken as they come, so only a
// failed transfer fails a raw read.
bool sees(Command command, Fault fault)
{
    return command != Command::RawTile || (fault != Fault::Empty && fault != Fault::Damaged);
}

constexpr Command kCommands[] = { Command::Print, Command::Tile, Command::RawTile };

} // namespace

// Each fault once: the tile is read again after a pause and the run ends well, its output the
// same as from a clean server, the tile asked for twice.
TEST(KrbPassingFaults, AFaultThatPassesHeals)
{
    Fixture f;
    Fault const faults[]
        = { Fault::Cut, Fault::Empty, Fault::Damaged, Fault::ServerError, Fault::Unavailable, Fault::Reset };
    for (Command const command : kCommands) {
        SCOPED_TRACE(command_name(command));
        std::string const out
            = (f.settings.dir.path() / (command == Command::Print ? "p.pdf" : "t.png")).string();
        std::vector<std::uint8_t> clean;
        {
            FaultyServer server(f.pyramid, "", Fault::NotFound);
            auto const run = run_command(command, server, f, out);
            ASSERT_EQ(run.status, 0) << run.err;
            clean = written(command, out);
            ASSERT_FALSE(clean.empty());
        }
        for (Fault const fault : faults) {
            if (!sees(command, fault)) continue;
            SCOPED_TRACE(krbtest::fault_name(fault));
            FaultyServer server(f.pyramid, f.spoiled, fault, 1);
            auto const run = run_command(command, server, f, out);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(written(command, out) == clean) << "the tile is in its place";
            EXPECT_EQ(server.requests(f.spoiled), 2u);
        }
    }
}

// A fault that stays: the tile is read five times (a reset connection is asked for once more
// at each, a 404 once) and the run ends with status 1, the print with the tile white and the
// count, krb tile with what the server did.
TEST(KrbPassingFaults, AFaultThatStaysEndsWithItsLine)
{
    Fixture f;
    struct Case {
        Fault fault;
        std::size_t requests;
        std::string tile_says; // after "cannot read tile L 2 1 of ADDRESS"
    };
    Case const cases[] = {
        { Fault::Cut, 5, ": the server's answer was cut short (the connection ended before the body did)" },
        { Fault::Empty, 5, " (result 12: tile does not decode)" },
        { Fault::Damaged, 5, " (result 12: tile does not decode)" },
        { Fault::ServerError, 5, ": the server answered HTTP status 500" },
        { Fault::Unavailable, 5, ": the server answered HTTP status 503" },
        { Fault::Reset, 10, ": the server reset the connection" },
        { Fault::NotFound, 1, " (result 6: not found)" },
    };
    for (Command const command : kCommands) {
        SCOPED_TRACE(command_name(command));
        std::string const out
            = (f.settings.dir.path() / (command == Command::Print ? "p.pdf" : "t.png")).string();
        for (auto const& c : cases) {
            if (!sees(command, c.fault)) continue;
            SCOPED_TRACE(krbtest::fault_name(c.fault));
            FaultyServer server(f.pyramid, f.spoiled, c.fault);
            auto const run = run_command(command, server, f, out);
            std::string const address = address_of(server, command);
            EXPECT_EQ(run.status, 1);
            if (command == Command::Print)
                EXPECT_EQ(run.err,
                    "krb print: printed " + address
                        + " incompletely: 1 of 20 tiles could not be read (white in " + out + ")\n");
            else
                EXPECT_EQ(run.err,
                    "krb tile: cannot read tile " + std::to_string(f.pyramid.finest()) + " 2 1 of " + address
                        + c.tile_says + "\n");
            EXPECT_EQ(server.requests(f.spoiled), c.requests);
        }
    }
}
