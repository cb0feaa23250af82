// krb print, run as a child process against a loopback server.
#include "flat_png.h"
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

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
    tooltest::KrbArgv command(args);
    auto const out_path = scratch / "krb.out";
    auto const err_path = scratch / "krb.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    peak_bytes = 0;
    if (posix_spawn(&pid, KRB_TOOL_PATH, &actions, nullptr, command.argv.data(), environ) == 0) {
        int wstatus = 0;
        rusage usage {};
        if (wait4(pid, &wstatus, 0, &usage) == pid) {
            if (WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
            peak_bytes = std::uint64_t(usage.ru_maxrss) * 1024;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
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
    EXPECT_NE(run.err.find("画像のダウンロードに失敗しました。"), std::string::npos) << run.err;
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

} // namespace
