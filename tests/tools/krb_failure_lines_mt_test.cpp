// The line krb info, tile and copy end with when an image's header cannot be had: a server
// whose answer is broken or refused, or header bytes that are damaged, is named by what
// failed, in words, the same way by every command.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tooltest::IsolatedSettings;
using tooltest::run_krb;

namespace {

// The caller's options keep their name and header edits, but tile size and codec are always forced
// to 64 and raw, and the picture is always the 300 x 200 gradient.
krbtest::BuiltPyramid make_pyramid(fs::path const& parent, krbtest::PyramidOptions options = {})
{
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

// The offset of the first record of property `id` in header data "KRbiMH0\n..." (its id).
std::size_t record_of(std::vector<std::uint8_t> const& header, std::uint32_t id)
{
    // The id's four bytes in little-endian order, so the search finds the id as the header stores
    // it.
    std::uint8_t const bytes[4]
        = { std::uint8_t(id), std::uint8_t(id >> 8), std::uint8_t(id >> 16), std::uint8_t(id >> 24) };
    // The search starts at offset 16, so the first 16 bytes of the header are never matched; the
    // first later occurrence of the four bytes wins.
    auto const at = std::search(header.begin() + 16, header.end(), bytes, bytes + 4);
    // Throwing makes a test that edits a missing property fail at once instead of damaging some
    // other offset.
    if (at == header.end()) throw std::runtime_error("no such property");
    return std::size_t(at - header.begin());
}

} // namespace

TEST(KrbFailureLines, EachHeaderFaultIsNamedByEveryCommand)
{
    IsolatedSettings settings;
    auto const dir = settings.dir.path();
    // Every canned server answers with this text and then holds the connection for 0 ms.
    auto reply = [](std::string text) { return krbtest::RawServer::reply_then_hold(std::move(text), 0ms); };
    // A status line followed by filler header lines of 1012 bytes each (10 + 1000 + 2), added
    // until the text reaches 200 KiB (204800 bytes), about 203 lines, with no blank line ending
    // the headers; that is far past the 64 KiB the expected message names.
    std::string const endless_lines = [] {
        std::string lines = "HTTP/1.1 200 OK\r\n";
        while (lines.size() < (200u << 10))
            lines += "X-Filler: " + std::string(1000, 'f') + "\r\n";
        return lines;
    }();

    // Damaged headers of local pyramids, each from a sound one.
    auto damaged = [&](std::string const& name, auto const& damage) {
        krbtest::PyramidOptions options;
        options.name = name;
        auto const p = make_pyramid(dir / name, options);
        std::vector<std::uint8_t> bytes = p.header_file();
        damage(bytes);
        krbtest::write_pyramid_file(p, p.header_name(), bytes);
        return p.folder.string();
    };
    // The level count is written through edit_header while the pyramid is built, so only that one
    // value is out of range and the rest of the header stays well formed.
    auto with_levels = [&](std::string const& name, std::uint32_t count) {
        krbtest::PyramidOptions options;
        options.name = name;
        options.edit_header = [count](XnPropertySet& set) {
            XnValue value;
            value.set_uint32(count);
            set.set(ImageHeaderId::kLevelCount, value);
        };
        return make_pyramid(dir / name, options).folder.string();
    };
    // Halving the bytes ends the data inside a property, which is the expected reason.
    std::string const cut = damaged("cut", [](auto& bytes) { bytes.resize(bytes.size() / 2); });
    std::string const unknown_type = damaged("unknown", [](auto& bytes) {
        // The two bytes 4 past the tile size record's id are set to 99 and 0; the expected message
        // shows the reader takes them as the value type, read as 99.
        std::size_t const at = record_of(bytes, ImageHeaderId::kTileSize) + 4;
        bytes[at] = 99;
        bytes[at + 1] = 0;
    });
    std::string const huge_text = damaged("huge", [](auto& bytes) {
        // Six bytes past the location record's id, 0xFFFFFF00 is written in host byte order as a
        // block length, far more than the bytes that remain.
        std::size_t const at = record_of(bytes, ImageHeaderId::kLocation) + 6;
        std::uint32_t const huge = 0xFFFFFF00u;
        std::memcpy(bytes.data() + at, &huge, 4);
    });
    // Dropping only the last 4 bytes leaves every property whole and removes the end marker.
    std::string const unterminated = damaged("open", [](auto& bytes) { bytes.resize(bytes.size() - 4); });
    std::string const no_levels = with_levels("none", 0);
    // 0xFFFFFFFF is refused as above 1024 levels, not taken as a count to loop over.
    std::string const endless_levels = with_levels("endless", 0xFFFFFFFFu);

    struct Case {
        char const* what;
        // An empty handler marks a case that reads a local header, so its address field is used
        // instead of a server.
        krbtest::RawServer::Handler server; // answers every request; none for a local header
        std::string address;
        std::string reason; // after "ADDRESS: "
    };
    std::string const unreadable = "its header cannot be read: ";
    std::vector<Case> const cases {
        { "HTTP status 503", reply("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"), {},
            unreadable + "the server answered HTTP status 503" },
        { "a reset connection",
            [](int fd, std::atomic<bool> const&) {
                // The request is read first, so the reset comes after the client has sent it.
                krbtest::read_request(fd);
                // Lingering on with a time of 0 makes closing the socket send a reset instead of
                // an orderly end.
                linger const reset { 1, 0 };
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            },
            {}, unreadable + "the server reset the connection" },
        { "a cut body", reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nKRbiMH0\n"), {},
            unreadable + "the server's answer was cut short (the connection ended before the body did)" },
        { "a redirect loop", reply("HTTP/1.1 302 Found\r\nLocation: /loop\r\nConnection: close\r\n\r\n"), {},
            unreadable + "the server's redirects do not end (a loop, or more than 10)" },
        { "a redirect to a file: address",
            reply("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nConnection: close\r\n\r\n"), {},
            unreadable
                + "the server redirected it to an address that is not http or https, which is not followed" },
        { "an endless header", reply(endless_lines), {},
            unreadable + "the server's header lines do not end (more than 64 KiB)" },
        { "a garbage status line", reply("garbage\r\n\r\n"), {},
            unreadable + "the server's answer does not begin with an HTTP status line" },
        { "a bad Content-Length", reply("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nKRbi"), {},
            unreadable + "the server's Content-Length is not a length (a number of at most 64 bits)" },
        { "two Content-Lengths",
            reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nKRbi"), {},
            unreadable + "the server sent Content-Length headers that disagree" },
        { "a bad chunk",
            reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\nZZ\r\nKRbi\r\n"),
            {}, unreadable + "the server's chunked body is malformed" },
        { "a cut header", {}, cut, "its header is cut short (it ends inside a property)" },
        { "0 levels", {}, no_levels, "its header has 0 levels" },
        { "a level count of 0xFFFFFFFF", {}, endless_levels, "its header has a level count above 1024" },
        { "a huge text length", {}, huge_text,
            "its header holds a text or byte block whose length runs past the end of the header" },
        { "an unknown value type", {}, unknown_type, "its header holds a value of unknown type 99" },
        { "no end marker", {}, unterminated,
            "its header ends without its end marker (cut short between two properties)" },
    };
    for (auto const& c : cases) {
        std::unique_ptr<krbtest::RawServer> server;
        // A fresh server for each case, shared by the three commands of that case.
        if (c.server) server = std::make_unique<krbtest::RawServer>(c.server);
        std::string const address = server ? server->url("/pic/") : c.address;
        std::string const line = address + ": " + c.reason + "\n";
        // The same reason must appear from each command, after a lead that only tile and copy add.
        for (std::string const command : { "info", "tile", "copy" }) {
            SCOPED_TRACE(std::string(c.what) + ", krb " + command);
            std::vector<std::string> args { command, address };
            // tile needs a level and a column and row, here 0 0 0, and an output file.
            if (command == "tile") args.insert(args.end(), { "0", "0", "0", "-o", (dir / "t.png").string() });
            // The trailing "/" makes the destination a folder to copy into.
            if (command == "copy") args.push_back((dir / "out").string() + "/");
            auto const run = run_krb(args, dir);
            EXPECT_EQ(run.status, 1);
            std::string const lead = command == "info" ? ""
                : command == "tile"                    ? "cannot open "
                                                       : "cannot copy ";
            // The whole error output must be exactly this one line, with nothing before or after
            // it.
            EXPECT_EQ(run.err, "krb " + command + ": " + lead + line);
        }
    }
}

// A copy whose destination cannot be made (a file stands where its folder goes) names the path
// it could not write as the user writes paths, with "/", and says so in words.
TEST(KrbFailureLines, ACopyNamesWhatItCouldNotWriteAsAPath)
{
    IsolatedSettings settings;
    auto const dir = settings.dir.path();
    auto const p = make_pyramid(dir / "src");
    fs::create_directories(dir / "out");
    {
        // The scope closes the stream, so an empty file already stands at out/pic when krb runs.
        std::ofstream blocker(dir / "out" / "pic");
    }
    // Copying into out/pic/ puts the image at out/pic/pic, which cannot be made because out/pic is
    // a file.
    auto const run = run_krb({ "copy", p.folder.string(), (dir / "out" / "pic").string() + "/" }, dir);
    EXPECT_EQ(run.status, 1);
    // The path in the message is the one the copy could not write, out/pic/pic, written as the
    // path's string.
    EXPECT_EQ(run.err,
        "krb copy: cannot copy " + p.folder.string() + ": " + (dir / "out" / "pic" / "pic").string()
            + " could not be written\n");
}
