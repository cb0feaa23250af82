// krb print, run as a child process against a loopback server.
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <cstdlib>
#include <gtest/gtest.h>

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
}

} // namespace
