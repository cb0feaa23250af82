// krb view, info and print against a loopback server that sends a pyramid's files one byte at a
// time: they give up by the loaders' receive time-out and say that the server timed out.
#include "flat_png.h"
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tooltest::IsolatedSettings;
using tooltest::run_krb;

krbtest::BuiltPyramid make_pyramid(std::filesystem::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(600, 400), parent, options);
}

// The loaders' receive time-out is 10 s and the session's 30 s; krb's whole wait is 120 s.
constexpr auto kWellBeforeTheWholeWait = 80s;

// Tiles that trickle slower than the loaders' receive time-out allows end the print with
// "timed out" as they end view and info, rather than each fetch timing out in turn: while the
// hosted viewer reads the image (every tile trickles), and while the print's own fetchers read
// the meshes of the page (the coarsest level, which the viewer reads first, comes at once).
TEST(KrbSlowServer, ThePrintGivesUpWhenATileTimesOut)
{
    IsolatedSettings settings;
    auto const p = make_pyramid(settings.dir.path());
    for (std::uint32_t first_slow_level : { 0u, 1u }) {
        SCOPED_TRACE("trickling from level " + std::to_string(first_slow_level));
        krbtest::PyramidServer server(p);
        for (std::uint32_t l = first_slow_level; l < p.level_count(); ++l)
            for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
                for (std::uint32_t x = 0; x < p.levels[l].columns; ++x)
                    server.trickle(p.served_path(p.tile_path(l, x, y)), 1, 2s);
        auto const pdf = settings.dir.path() / "slow.pdf";
        auto const begin = std::chrono::steady_clock::now();
        auto const run = run_krb({ "print", server.url("pic/"), "-o", pdf.string() }, settings.dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + server.url("pic/")
            + ": a tile timed out: the server sends too slowly\n"))
            << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kWellBeforeTheWholeWait);
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

// A header that trickles times out: the message names the address and says "timed out", not
// that the image was not found or its header is not valid. The header is asked for once: the
// reason is the viewer's own, not that of a second read that would wait as long again.
TEST(KrbSlowServer, ATricklingHeaderTimesOut)
{
    IsolatedSettings settings;
    auto const p = make_pyramid(settings.dir.path());
    krbtest::PyramidServer server(p);
    std::string const header_path = p.served_path(p.header_name());
    server.trickle(header_path, 1, 2s);
    std::string const address = server.url("pic/");
    std::vector<std::vector<std::string>> const commands {
        { "view", address, "-o", (settings.dir.path() / "slow.png").string(), "--size", "200x150" },
        { "info", address },
        { "print", address, "-o", (settings.dir.path() / "slow.pdf").string() },
    };
    for (auto const& args : commands) {
        server.reset_counts();
        auto const begin = std::chrono::steady_clock::now();
        auto const run = run_krb(args, settings.dir.path());
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("krb " + args[0] + ": " + (args[0] == "print" ? "cannot print " : "")
            + address + ": its header cannot be read: timed out (result 8)"))
            << args[0] << ": " << run.err;
        EXPECT_EQ(server.request_count(header_path), 1u) << args[0];
        EXPECT_EQ(run.err.find("not found"), std::string::npos) << args[0] << ": " << run.err;
        EXPECT_EQ(run.err.find("not a valid"), std::string::npos) << args[0] << ": " << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kWellBeforeTheWholeWait) << args[0];
    }
}

// A side file of the image (the ".jpg" preview) that trickles slower than the session allows
// ends krb copy with the file's address and "timed out", not a bare failure, and the copy is
// removed.
TEST(KrbSlowServer, ATricklingSideFileOfACopyTimesOut)
{
    IsolatedSettings settings;
    auto const p = make_pyramid(settings.dir.path());
    std::ofstream(p.folder / "pic.jpg") << std::string(4096, 'j');
    krbtest::PyramidServer server(p);
    std::string const preview = p.served_path("pic.jpg");
    server.trickle(preview, 1, 2s);
    auto const dest = settings.dir.path() / "out";
    auto const run = run_krb({ "copy", server.loader_location(p), dest.string() + "/" }, settings.dir.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(server.url(preview) + " could not be read: timed out"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dest));
}

// A server that takes the connection but never answers the TLS handshake ends krb tile and krb
// copy by the session's receive time-out, which their help says bounds every transfer, as a
// silent answer would: the handshake gets no time of its own (the connect time-out's 60 s).
// Should they wait longer, they are killed well before that, and their status is not 1.
TEST(KrbSlowServer, AnUnansweredTlsHandshakeTimesOut)
{
    IsolatedSettings settings;
    krbtest::RawServer silent([](int, std::atomic<bool> const& stop) { krbtest::idle(stop, 120s); });
    std::string const address = "https" + silent.url("/pic").substr(4);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    Case const cases[] = {
        { { "tile", address, "0", "0", "0", "-o", (settings.dir.path() / "t.png").string() },
            "krb tile: cannot open " + address + " (result 8: timed out)\n" },
        { { "copy", address, (settings.dir.path() / "out").string() + "/" },
            "krb copy: cannot copy " + address + ": timed out (result 8)\n" },
    };
    std::vector<std::thread> runs;
    std::vector<tooltest::ToolRun> results(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const scratch = settings.dir.path() / cases[i].args[0];
        std::filesystem::create_directory(scratch);
        runs.emplace_back([&, i, scratch] {
            double seconds = 0;
            results[i] = tooltest::run_krb_within(cases[i].args, scratch, 50s, seconds);
        });
    }
    for (auto& run : runs)
        run.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(results[i].status, 1) << cases[i].args[0];
        EXPECT_EQ(results[i].err, cases[i].message);
    }
}

// --timeout bounds the whole print as it bounds view and info: a server that holds its
// answers ends the print with a message and no PDF, whether the header, a plain image or the
// meshes the print itself reads are held. (Without it the print would wait for each read's own
// time-out, and say that the download failed.)
TEST(KrbSlowServer, PrintGivesUpAtItsTimeout)
{
    IsolatedSettings settings;
    auto const p = make_pyramid(settings.dir.path());
    std::uint32_t const finest = p.level_count() - 1;
    ASSERT_GE(finest, 2u);
    struct Case {
        char const* what;
        std::string path; // what krb prints, below the server
        std::function<void(krbtest::PyramidServer&)> hold;
    };
    Case const cases[] = {
        { "the header", "pic/", [](krbtest::PyramidServer& server) { server.stall_all(); } },
        { "a plain image", "photo.jpg", [](krbtest::PyramidServer& server) { server.stall_all(); } },
        { "the finest level's meshes", "pic/",
            [&](krbtest::PyramidServer& server) {
                for (std::uint32_t y = 0; y < p.levels[finest].rows; ++y)
                    for (std::uint32_t x = 0; x < p.levels[finest].columns; ++x)
                        server.stall(p.served_path(p.tile_path(finest, x, y)));
            } },
    };
    auto const pdf = settings.dir.path() / "held.pdf";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(pdf) << "earlier PDF";
        krbtest::PyramidServer server(p);
        c.hold(server);
        auto const begin = std::chrono::steady_clock::now();
        auto const run = run_krb(
            { "print", server.url(c.path), "-o", pdf.string(), "--timeout", "2" }, settings.dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + server.url(c.path)
            + ": the print did not end within 2 s (--timeout)\n"))
            << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, kWellBeforeTheWholeWait);
        EXPECT_EQ(tooltest::slurp(pdf), "earlier PDF");
        server.release_stalls();
    }
}

// --timeout bounds the print until its document ends. A document that ends before the deadline
// was printed, although the control returns only at its dialog's next tick, after the deadline:
// FILE is replaced and the status is 0. A deadline that comes first gives the print up before
// FILE is replaced (status 1), although the picture comes later, or comes in time but takes
// past the deadline to decode. A picture is answered a set time after its request, which krb
// makes right after it sets its deadline: for --timeout 2, a small one 0.9 s before the
// deadline (the document ends between the dialog's first tick and the deadline) or 0.7 s after
// it; a large one (some 180 MiB decoded) 0.35 s before it.
TEST(KrbSlowServer, APrintEndsWithItsDocumentOrItsTimeoutWhicheverComesFirst)
{
    IsolatedSettings settings;
    auto const root = settings.dir.path() / "served";
    std::filesystem::create_directory(root);
    ASSERT_TRUE(tooltest::write_flat_png((root / "small.png").c_str(), 64, 48, 0x60, 0x60, 0x60));
    ASSERT_TRUE(tooltest::write_flat_png((root / "large.png").c_str(), 8000, 8000, 0x60, 0x60, 0x60));
    struct Case {
        char const* what;
        char const* picture;
        std::chrono::milliseconds answer_after;
        bool printed;
    };
    Case const cases[] = {
        { "the document ends first", "small.png", 1100ms, true },
        { "the time-out comes first", "small.png", 2700ms, false },
        { "the time-out comes during the decoding", "large.png", 1650ms, false },
    };
    auto const pdf = settings.dir.path() / "page.pdf";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(pdf) << "earlier PDF";
        krbtest::PyramidServer server(root);
        server.delay(c.picture, c.answer_after);
        auto const run = run_krb(
            { "print", server.url(c.picture), "-o", pdf.string(), "--timeout", "2" }, settings.dir.path());
        if (c.printed) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(tooltest::slurp(pdf).starts_with("%PDF-"));
        } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + server.url(c.picture)
                + ": the print did not end within 2 s (--timeout)\n"))
                << run.err;
            EXPECT_TRUE(tooltest::slurp(pdf) == "earlier PDF") << "FILE was replaced";
        }
    }
}

} // namespace
