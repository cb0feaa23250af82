// What krb print says when a tiled print is not whole: tiles that could not be read, a level
// no page can take, an output that cannot be written.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "foundation/values/xn_value.h"
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

using tooltest::IsolatedSettings;
using tooltest::run_krb;

krbtest::BuiltPyramid small_pyramid(std::filesystem::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

// krb print of a 64 x 64 picture in `tile_size` tiles whose header `edit` changed, to page.pdf
// in `settings`' folder.
struct HeaderPrint {
    krbtest::BuiltPyramid pyramid;
    std::filesystem::path pdf;
    tooltest::ToolRun run;
};

HeaderPrint print_with_header(
    IsolatedSettings const& settings, std::uint32_t tile_size, std::function<void(XnPropertySet&)> edit)
{
    krbtest::PyramidOptions options;
    options.tile_size = tile_size;
    options.edit_header = std::move(edit);
    HeaderPrint print { krbtest::build_pyramid(
                            krbtest::gradient_picture(64, 64), settings.dir.path() / "p", options),
        settings.dir.path() / "page.pdf", {} };
    print.run
        = run_krb({ "print", print.pyramid.folder.string(), "-o", print.pdf.string() }, settings.dir.path());
    return print;
}

// The 300 x 200 level fits an A4 page: all 5 x 4 meshes are printed.
constexpr char kAllTwentyFailed[] = "20 of 20 tiles could not be read";

TEST(KrbPrintReport, TilesThatCannotBeReadGiveStatus1AndTheirCount)
{
    IsolatedSettings settings;
    auto const pyramid = small_pyramid(settings.dir.path() / "p");
    for (std::uint32_t l = 0; l < pyramid.level_count(); ++l)
        std::filesystem::remove_all(pyramid.folder / std::to_string(l));
    auto const pdf = settings.dir.path() / "page.pdf";
    auto const run = run_krb({ "print", pyramid.folder.string(), "-o", pdf.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(kAllTwentyFailed), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(pdf)); // the page is written, white where tiles failed
}

TEST(KrbPrintReport, TilesWhoseRequestsLoopOnRedirectsGiveStatus1AndTheirCount)
{
    IsolatedSettings settings;
    auto const pyramid = small_pyramid(settings.dir.path() / "p");
    krbtest::HttpServer server;
    std::string const header(pyramid.header_file().begin(), pyramid.header_file().end());
    std::string const header_path = "/" + pyramid.served_path(pyramid.header_name());
    server.server().Get(".*", [&](httplib::Request const& req, httplib::Response& res) {
        if (req.path == header_path) return res.set_content(header, "application/octet-stream");
        // Every tile sends the client back to itself.
        if (req.path.find("/0/") != std::string::npos || req.path.find("/1/") != std::string::npos
            || req.path.find("/2/") != std::string::npos || req.path.find("/3/") != std::string::npos)
            return res.set_redirect(req.path);
        res.status = 404;
    });
    auto const pdf = settings.dir.path() / "page.pdf";
    auto const address = server.url("/" + pyramid.served_path(""));
    auto const run = run_krb(
        { "print", address.substr(0, address.size() - 1), "-o", pdf.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(kAllTwentyFailed), std::string::npos) << run.err;
}

TEST(KrbPrintReport, ALevelNoPageCanTakeIsRefusedAtOnce)
{
    IsolatedSettings settings;
    // A header of one level of 15,360,000 pixels a side in 60000 x 60000 tiles.
    auto const [pyramid, pdf, run] = print_with_header(settings, 256, [](XnPropertySet& set) {
        XnValue value;
        value.set_uint32(1);
        set.set(ImageHeaderId::kLevelCount, value);
        value.set_size(15360000, 15360000);
        set.set(ImageHeaderId::kImageSize, value);
        set.set(ImageHeaderId::level_size(0), value);
        value.set_size(60000, 60000);
        set.set(ImageHeaderId::level_grid(0), value);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("15360000 x 15360000 pixels is too large for one page"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

// The hidden viewer refuses a header of more levels than it holds (its event 404) before the
// print could: the message says so, not that the download failed. view says the same.
TEST(KrbPrintReport, MoreThan64LevelsAreNamed)
{
    IsolatedSettings settings;
    auto [pyramid, pdf, run]
        = print_with_header(settings, 64, [](XnPropertySet& set) { krbtest::claim_levels(set, 65); });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + pyramid.folder.string()
        + ": the image has 65 levels; at most 64 can be shown or printed\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(pdf));
    run = run_krb({ "view", pyramid.folder.string(), "-o", (settings.dir.path() / "v.png").string() },
        settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb view: " + pyramid.folder.string()
        + ": the image has 65 levels; at most 64 can be shown or printed"))
        << run.err;
}

// A header the loader reads but the hidden viewer refuses: the message says why, not that the
// download failed.
TEST(KrbPrintReport, AHeaderTheViewerRefusesIsNamed)
{
    IsolatedSettings settings;
    auto const [pyramid, pdf, run] = print_with_header(settings, 64, [](XnPropertySet& set) {
        XnValue value;
        value.set_uint32(4097);
        set.set(ImageHeaderId::kTileSize, value);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("krb print: cannot print " + pyramid.folder.string()
        + ": the viewer refuses its header: tile size 4097 above 4096\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST(KrbPrintReport, AnOutputThatCannotBeWrittenIsNamed)
{
    IsolatedSettings settings;
    auto const pyramid = small_pyramid(settings.dir.path() / "p");
    // A missing folder.
    auto pdf = settings.dir.path() / "no" / "such" / "folder" / "page.pdf";
    auto run = run_krb({ "print", pyramid.folder.string(), "-o", pdf.string() }, settings.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot create " + pdf.string() + ": " + std::strerror(ENOENT)), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("画像のダウンロードに失敗しました。"), std::string::npos) << run.err;

    // A file that cannot grow (as on a full disk): the child's file size limit, its signal
    // ignored, cuts the PDF short.
    pdf = settings.dir.path() / "page.pdf";
    {
        auto const previous_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 20000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        run = run_krb({ "print", pyramid.folder.string(), "-o", pdf.string() }, settings.dir.path());
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous_signal);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + pdf.string() + ": " + std::strerror(EFBIG)), std::string::npos)
        << run.err;
}

} // namespace
