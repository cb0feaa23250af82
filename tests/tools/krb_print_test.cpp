// krb print, run as a child process against a loopback server.
#include "flat_png.h"
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

namespace {

using namespace std::chrono_literals;
using tooltest::run_krb;

// Each test runs krb with its own empty settings store (so the default PDF printer: A4, 300
// dpi).
using tooltest::IsolatedSettings;

TEST(KrbPrint, APhotographOverHttpPrintsToAOnePagePdf)
{
    IsolatedSettings settings;
    krbtest::HttpServer server;
    std::string const jpeg = tooltest::slurp(krbtest::kNaturePhoto);
    server.server().Get("/photo.jpg",
        [&](httplib::Request const&, httplib::Response& res) { res.set_content(jpeg, "image/jpeg"); });
    auto const run = run_krb({ "print", server.url("/photo.jpg"), "-o",
                                 (settings.dir.path() / "page.pdf").string(), "--mode", "1" },
        settings.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The page at the printer's resolution.
    auto const images = krbtest::render_pdf_pages((settings.dir.path() / "page.pdf").string(), 300);
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ((*images)[0].width, 2480);
    EXPECT_EQ((*images)[0].height, 3508);
    EXPECT_NE((*images)[0].pixel(100, 100), 0xFFFFFFu); // the left half starts at the corner
    EXPECT_EQ((*images)[0].pixel(2400, 3450), 0xFFFFFFu);
}

// A local photograph prints as the same photograph served over HTTP does: krb hands it to the
// print control, which downloads plain images over HTTP only. Its name may hold characters that
// an address escapes. A missing one is named.
TEST(KrbPrint, ALocalPhotographPrintsAsOverHttp)
{
    IsolatedSettings settings;
    std::string const jpeg = tooltest::slurp(krbtest::kNaturePhoto);
    auto const local = settings.dir.path() / "storm %41 #1.jpg";
    std::ofstream(local, std::ios::binary) << jpeg;
    krbtest::HttpServer server;
    server.server().Get("/photo.jpg",
        [&](httplib::Request const&, httplib::Response& res) { res.set_content(jpeg, "image/jpeg"); });

    auto const render = [&](std::string const& address, std::string const& name) {
        auto const pdf = (settings.dir.path() / name).string();
        auto const run = run_krb({ "print", address, "-o", pdf }, settings.dir.path());
        EXPECT_EQ(run.status, 0) << address << ": " << run.err;
        auto pages = krbtest::render_pdf_pages(pdf, 40);
        EXPECT_TRUE(pages && pages->size() == 1) << address;
        return pages && pages->size() == 1 ? (*pages)[0] : krbtest::RenderedPage {};
    };
    auto const over_http = render(server.url("/photo.jpg"), "http.pdf");
    ASSERT_GT(over_http.width, 0);
    std::size_t inked = 0;
    for (int y = 0; y < over_http.height; ++y)
        for (int x = 0; x < over_http.width; ++x)
            inked += over_http.pixel(x, y) != 0xFFFFFFu;
    // The photograph fills the page's width.
    EXPECT_GT(inked, std::size_t(over_http.width) * over_http.height / 4);
    for (std::string const& address : { local.string(),
             std::string("file://") + settings.dir.path().string() + "/storm%20%2541%20%231.jpg" }) {
        SCOPED_TRACE(address);
        auto const page = render(address, "local.pdf");
        EXPECT_EQ(page.width, over_http.width);
        EXPECT_EQ(page.height, over_http.height);
        EXPECT_TRUE(page.rgb == over_http.rgb);
    }

    auto const missing = settings.dir.path() / "gone.jpg";
    auto const run = run_krb({ "print", missing.string(), "-o", (settings.dir.path() / "gone.pdf").string() },
        settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        run.err.starts_with("krb print: cannot print " + missing.string() + ": No such file or directory\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(settings.dir.path() / "gone.pdf"));
}

// A tiled image goes through the viewer the print control keeps hidden off-screen: it must load
// there although it is never painted.
TEST(KrbPrint, ATiledPyramidPrintsToAPdf)
{
    IsolatedSettings settings;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    for (auto store : { krbtest::PyramidStore::Folder, krbtest::PyramidStore::Container }) {
        bool const folder = store == krbtest::PyramidStore::Folder;
        SCOPED_TRACE(folder ? "folder" : "container");
        options.store = store;
        auto const p = krbtest::build_pyramid(
            krbtest::gradient_picture(300, 200), settings.dir.path() / (folder ? "f" : "c"), options);
        std::string const address = folder ? p.folder.string() : p.folder.string() + "|";
        auto const pdf = settings.dir.path() / (folder ? "f.pdf" : "c.pdf");
        auto const run = run_krb({ "print", address, "-o", pdf.string() }, settings.dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        auto const images = krbtest::pdf_images(pdf.string());
        ASSERT_TRUE(images);
        ASSERT_FALSE(images->empty());
    }
}

// A print that fails leaves an earlier PDF as it was and no other file; a device is written,
// never replaced.
TEST(KrbPrint, AFailedPrintKeepsAnEarlierPdf)
{
    IsolatedSettings settings;
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    auto const p
        = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), settings.dir.path() / "src", options);
    auto const out = settings.dir.path() / "out";
    std::filesystem::create_directory(out);
    auto const pdf = out / "page.pdf";
    std::ofstream(pdf) << "earlier PDF";

    // The image is missing.
    auto run = run_krb(
        { "print", (settings.dir.path() / "none").string(), "-o", pdf.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(tooltest::slurp(pdf), "earlier PDF");
    EXPECT_EQ(tooltest::names_in(out), std::vector<std::string> { "page.pdf" });

    // The PDF cannot be written whole (files limited to 8000 bytes, as on a full disk). A
    // print to the null device first registers the viewer in the settings store.
    run = run_krb({ "print", p.folder.string(), "-o", "/dev/null" }, settings.dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    run = tooltest::run_krb_with_file_limit(
        { "print", p.folder.string(), "-o", pdf.string() }, settings.dir.path(), 8000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot write " + pdf.string() + ": ")) << run.err;
    EXPECT_EQ(tooltest::slurp(pdf), "earlier PDF");
    EXPECT_EQ(tooltest::names_in(out), std::vector<std::string> { "page.pdf" });

    // A missing folder and a folder in place of the file are named in the message.
    auto const missing = out / "no" / "such" / "page.pdf";
    run = run_krb({ "print", p.folder.string(), "-o", missing.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot create " + missing.string() + ": ")) << run.err;
    run = run_krb({ "print", p.folder.string(), "-o", out.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot write " + out.string() + ": it is a folder"))
        << run.err;
    EXPECT_TRUE(std::filesystem::is_directory(out));

    run = run_krb({ "print", p.folder.string(), "-o", pdf.string() }, settings.dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tooltest::slurp(pdf).starts_with("%PDF-"));
    EXPECT_EQ(tooltest::names_in(out), std::vector<std::string> { "page.pdf" });
}

// Runs krb as run_krb() does; answers its exit status (-1 when it did not exit) and its peak
// resident memory in bytes.
int run_krb_measured(
    std::vector<std::string> const& args, std::filesystem::path const& scratch, std::uint64_t& peak_bytes)
{
    int status = -1;
    peak_bytes = 0;
    pid_t const pid = tooltest::spawn_krb(args, scratch);
    if (pid > 0) {
        int wstatus = 0;
        rusage usage {};
        if (wait4(pid, &wstatus, 0, &usage) == pid) {
            if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
            peak_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
        }
    }
    return status;
}

// A plain print holds the decoded picture once: it is drawn onto the page from where it was
// decoded, not copied into a bitmap of the same size first. Measured as how much more memory
// krb takes at its peak to print a large picture of one colour (a small file) than a small
// one, which holds the same page: at most the decoded picture and its AddressSanitizer shadow
// (an eighth), where a second copy would make it about twice the picture.
TEST(KrbPrint, APlainPrintHoldsTheDecodedPictureOnce)
{
    IsolatedSettings settings;
    constexpr std::uint32_t kSide = 8000;
    constexpr std::uint64_t kDecoded = std::uint64_t(kSide) * kSide * 3;
    auto const peak = [&](std::uint32_t side, std::string const& name) {
        auto const png = settings.dir.path() / (name + ".png");
        auto const pdf = settings.dir.path() / (name + ".pdf");
        EXPECT_TRUE(tooltest::write_flat_png(png.c_str(), side, side, 0x40, 0x80, 0xC0));
        std::uint64_t bytes = 0;
        EXPECT_EQ(
            run_krb_measured({ "print", png.string(), "-o", pdf.string() }, settings.dir.path(), bytes), 0)
            << tooltest::slurp(settings.dir.path() / "krb.err");
        EXPECT_TRUE(tooltest::slurp(pdf).starts_with("%PDF-")) << name;
        return bytes;
    };
    std::uint64_t const small = peak(64, "small");
    std::uint64_t const large = peak(kSide, "large");
    ASSERT_GT(small, 0u);
    ASSERT_GT(large, small);
    EXPECT_LT(large - small, kDecoded * 5 / 4)
        << "peak " << (large >> 20) << " MiB against " << (small >> 20) << " MiB for a small picture; the "
        << "decoded picture takes " << (kDecoded >> 20) << " MiB";
}

TEST(KrbPrint, FailuresGiveAMessageAndAStatus)
{
    IsolatedSettings settings;
    krbtest::HttpServer server;
    server.server().Get(
        "/gone.png", [](httplib::Request const&, httplib::Response& res) { res.status = 500; });
    auto run
        = run_krb({ "print", server.url("/gone.png"), "-o", (settings.dir.path() / "page.pdf").string() },
            settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + server.url("/gone.png")
        + ": the server answered with HTTP status 500\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(settings.dir.path() / "page.pdf"));

    run = run_krb({ "print", server.url("/gone.png") }, settings.dir.path());
    EXPECT_EQ(run.status, 2);
    run = run_krb({ "print", server.url("/gone.png"), "-o", "x.pdf", "--mode", "3" }, settings.dir.path());
    EXPECT_EQ(run.status, 2);
    // --timeout reads as view's and info's: a whole number of seconds above 0.
    for (char const* bad : { "0", "x", "-1", "1.5", "" }) {
        run = run_krb(
            { "print", server.url("/gone.png"), "-o", "x.pdf", "--timeout", bad }, settings.dir.path());
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_TRUE(run.err.starts_with("krb print: --timeout must be a number of seconds")) << run.err;
    }
    run = run_krb({ "print", server.url("/gone.png"), "-o", "x.pdf", "--timeout" }, settings.dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(std::filesystem::exists(settings.dir.path() / "x.pdf"));
}

// A PNG whose header claims `width` x `height` RGB pixels, with the data of one short row.
std::string png_header_only(std::uint32_t width, std::uint32_t height)
{
    auto const chunk = [](std::string const& type, std::string const& data) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((data.size() >> shift) & 0xFF);
        std::string const body = type + data;
        out += body;
        auto const crc = crc32(0, reinterpret_cast<Bytef const*>(body.data()), uInt(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char((crc >> shift) & 0xFF);
        return out;
    };
    std::string ihdr;
    for (std::uint32_t value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr += char((value >> shift) & 0xFF);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string const row(100, '\0');
    std::string idat(compressBound(uLong(row.size())), '\0');
    uLongf idat_size = uLongf(idat.size());
    compress(reinterpret_cast<Bytef*>(idat.data()), &idat_size, reinterpret_cast<Bytef const*>(row.data()),
        uLong(row.size()));
    idat.resize(idat_size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat)
        + chunk("IEND", "");
}

// A plain image that downloads but cannot be printed says why in krb's words, not in the print
// control's Japanese: a file that is no image it can read, and one larger than the raster
// library may hold, locally and over HTTP alike.
TEST(KrbPrint, APlainImageThatCannotBeDecodedIsNamedWithTheReason)
{
    IsolatedSettings settings;
    struct Case {
        char const* name;
        std::string bytes;
        std::string reason;
    };
    Case const cases[] = {
        { "notes.jpg", "these are notes, not a photograph\n",
            "it is not an image krb can read (BMP, JPEG, PNG or WBMP)" },
        { "huge.png", png_header_only(60000, 60000),
            "the image is too large: its pixels need more than the 1024 MiB the raster library may hold" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const local = settings.dir.path() / c.name;
        std::ofstream(local, std::ios::binary) << c.bytes;
        krbtest::HttpServer server;
        server.server().Get("/" + std::string(c.name),
            [&](httplib::Request const&, httplib::Response& res) { res.set_content(c.bytes, "image/png"); });
        for (std::string const& address : { local.string(), server.url("/" + std::string(c.name)) }) {
            auto const run = run_krb(
                { "print", address, "-o", (settings.dir.path() / "page.pdf").string() }, settings.dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + address + ": " + c.reason + "\n"))
                << run.err;
            EXPECT_FALSE(std::filesystem::exists(settings.dir.path() / "page.pdf"));
        }
    }
}

// An address's password never appears in krb's messages: it is shown as "*****".
TEST(KrbPrint, MessagesHideTheAddresssPassword)
{
    IsolatedSettings settings;
    krbtest::HttpServer server;
    server.server().Get(
        "/gone.png", [](httplib::Request const&, httplib::Response& res) { res.status = 404; });
    std::string const plain = server.url("/gone.png");
    std::string const with_login = "http://kelvo:s3cr%3At@" + plain.substr(std::string("http://").size());
    auto const run = run_krb(
        { "print", with_login, "-o", (settings.dir.path() / "page.pdf").string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot print http://kelvo:*****@"
        + plain.substr(std::string("http://").size()) + ": the server answered with HTTP status 404\n"))
        << run.err;
    EXPECT_EQ(run.err.find("s3cr"), std::string::npos) << run.err;
}

} // namespace

namespace {

// Every way a print can fail ends in one English line naming the cause, never in the print
// control's own message: an image that is missing (nothing there, an empty folder, a link to
// nothing as the header or the container), one larger than a page can be drawn from, a header
// the loader refuses, a redirect to a server that cannot be reached (named), and a transfer
// coding the download refuses.
TEST(KrbPrint, EveryFailureIsNamedInEnglish)
{
    IsolatedSettings settings;
    auto const dir = settings.dir.path();
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    auto const grown = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir / "grown", options);
    std::filesystem::resize_file(grown.folder / grown.header_name(), std::uintmax_t(2) << 30);
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_symlink(dir / "nowhere.IMH", dir / "linked" / "linked.IMH");
    std::filesystem::create_directories(dir / "packed");
    std::filesystem::create_symlink(dir / "nowhere.VRK", dir / "packed" / "packed.VRK");
    ASSERT_TRUE(tooltest::write_flat_png((dir / "wide.png").c_str(), 1'000'000, 1, 0x40, 0x80, 0xC0));
    ASSERT_TRUE(tooltest::write_flat_png((dir / "tall.png").c_str(), 1, 1'000'000, 0x40, 0x80, 0xC0));

    int const unreachable = krbtest::closed_port();
    std::string const target = "http://127.0.0.1:" + std::to_string(unreachable) + "/moved.png";
    krbtest::HttpServer server;
    server.server().Get(
        "/moved.png", [&](httplib::Request const&, httplib::Response& res) { res.set_redirect(target); });
    // Refused from the head: what the body holds is never looked at.
    krbtest::RawServer gzip(krbtest::RawServer::reply_then_hold(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n"
        "5\r\nhello\r\n0\r\n\r\n",
        std::chrono::seconds(2)));

    // Broken or unasked-for answers, each named by what is wrong with it.
    auto answer = [](std::string text) {
        return std::make_unique<krbtest::RawServer>(
            krbtest::RawServer::reply_then_hold(std::move(text), 0ms));
    };
    ASSERT_TRUE(tooltest::write_flat_png((dir / "whole.png").c_str(), 64, 64, 0x40, 0x80, 0xC0));
    std::string const whole = tooltest::slurp(dir / "whole.png");
    std::string const half = whole.substr(0, whole.size() / 2);
    auto const looping = answer("HTTP/1.1 302 Found\r\nLocation: /loop.png\r\nConnection: close\r\n\r\n");
    auto const negative = answer("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + whole);
    auto const doubled = answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(whole.size())
        + "\r\nContent-Length: 7\r\n\r\n" + whole);
    auto const overlong
        = answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + whole);
    auto const compressed = answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
        + std::to_string(whole.size()) + "\r\n\r\n" + whole);
    auto const cut
        = answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(half.size()) + "\r\n\r\n" + half);

    struct Case {
        std::string address;
        std::string reason;
    };
    Case const cases[] = {
        { looping->url("/loop.png"), "the server's redirects do not end (a loop, or more than 10)" },
        { negative->url("/n.png"),
            "the server's Content-Length is not a length (a number of at most 64 bits)" },
        { overlong->url("/o.png"),
            "the server's Content-Length is not a length (a number of at most 64 bits)" },
        { doubled->url("/d.png"), "the server sent Content-Length headers that disagree" },
        { compressed->url("/c.png"),
            "the server sent it compressed (content coding \"gzip\"), which the download did not ask for" },
        { cut->url("/cut.png"), "it is a PNG image that is cut short (its end is missing)" },
        { "/nonexistent", "the image was not found" },
        { (dir / "empty").string(), "the image was not found" },
        { (dir / "linked").string(), "the image was not found" },
        { (dir / "packed").string() + "|", "the image was not found" },
        { grown.folder.string(), "the viewer refuses its header: header file above 16777216 bytes" },
        { (dir / "wide.png").string(),
            "the image is too large: 1000000 x 1 pixels, where a side of at most 65536 can be printed" },
        { (dir / "tall.png").string(),
            "the image is too large: 1 x 1000000 pixels, where a side of at most 65536 can be printed" },
        { server.url("/moved.png"), "it was redirected to " + target + ", which could not be reached" },
        { gzip.url("/coded.png"),
            "the server sent it in the transfer coding \"gzip, chunked\", which the download refuses (it "
            "asks for none)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        auto const run = run_krb({ "print", c.address, "-o", (dir / "page.pdf").string() }, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "krb print: cannot print " + c.address + ": " + c.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "page.pdf"));
    }
}

} // namespace
