#include "pageprint/kelvopp_ctrl.h"
#include "platform/ui/message_queue.h"
#include "raster/kx_image.h"
#include "tests/pageprint/print_host.h"
#include "tests/support/loopback_servers.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

using krbtest::PrintHost;

// Four vertical bands: red, green, blue, black; far enough apart for any codec.
constexpr std::uint32_t kBands[4] = { 0xFF0000, 0x00FF00, 0x0000FF, 0x000000 };

std::string band_image(
    krbtest::TempDir const& dir, int width, int height, std::uint32_t format, char const* name)
{
    KxImage image(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t const rgb = kBands[std::min(3, x * 4 / width)];
            image.SetPixelColor(x, y,
                platform::gdi::RGBQUAD {
                    std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), 0 });
        }
    std::string const path = dir.file(name);
    EXPECT_TRUE(image.Save(path.c_str(), format));
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 48) return false;
    return true;
}

struct Served {
    Served(std::string body, std::string type)
    {
        server.server().Get("/img",
            [body, type](httplib::Request const&, httplib::Response& res) { res.set_content(body, type); });
    }
    krbtest::HttpServer server;
};

struct FitCase {
    std::uint32_t format;
    char const* name;
    char const* type;
    std::int32_t mode;
};

class PlainPrint : public ::testing::TestWithParam<FitCase> { };

// The page shows the image (or its half) at the top left, scaled by the fit rule: the smaller
// of page width / source width and page height / image height.
TEST_P(PlainPrint, FitsTheImageOnOnePage)
{
    auto const c = GetParam();
    PrintHost host;
    int const w = 200, h = 100;
    Served served(band_image(host.dir(), w, h, c.format, c.name), c.type);
    // The extension decides the path: the name goes last.
    host.set_url(served.server.url("/img?f=") + c.name);
    host.set_mode(c.mode);
    std::vector<std::int16_t> presets;
    platform::print::set_print_dialog_hook([&](platform::print::PrintDialogRequest& r) {
        presets.push_back(r.mode.orientation);
        return true;
    });
    host.print();
    EXPECT_FALSE(host.timed_out);
    // Portrait is preset although the image is wider than high.
    EXPECT_EQ(presets, std::vector<std::int16_t> { platform::print::DMORIENT_PORTRAIT });
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.control().done());
    auto pages = host.pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    auto const& page = (*pages)[0];
    int const page_w = page.width; // 413 x 585 at 50 dpi
    int const source_w = c.mode == 1 || c.mode == 2 ? w / 2 : w;
    double const scale = std::min(double(page_w) / source_w, double(page.height) / h);
    int const drawn_w = int(source_w * scale), drawn_h = int(h * scale);
    int const first_band = c.mode == 2 ? 2 : 0;
    int const bands = c.mode == 1 || c.mode == 2 ? 2 : 4;
    for (int b = 0; b < bands; ++b) {
        int const x = int((b + 0.5) * drawn_w / bands);
        EXPECT_PRED2(near, page.pixel(x, drawn_h / 2), kBands[first_band + b]) << "band " << b;
    }
    if (drawn_h + 3 < page.height) {
        EXPECT_EQ(page.pixel(drawn_w / 2, drawn_h + 3), 0xFFFFFFu);
    }
    EXPECT_EQ(page.pixel(page_w / 2, page.height - 2), 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlainPrint,
    ::testing::Values(FitCase { KxImage::kFormatPng, "a.png", "image/png", 0 },
        FitCase { KxImage::kFormatJpg, "a.jpg", "image/jpeg", 0 },
        FitCase { KxImage::kFormatBmp, "a.bmp", "image/bmp", 0 },
        FitCase { KxImage::kFormatPng, "b.PNG", "image/png", 1 },
        FitCase { KxImage::kFormatPng, "c.png", "image/png", 2 },
        FitCase { KxImage::kFormatJpg, "d.jpg", "image/jpeg", 7 }, // any other mode prints whole
        FitCase { KxImage::kFormatBmp, "e.bmp", "image/bmp", 2 }));

TEST(PlainPrintFailures, AFailingServerGivesTheFailureMessageAndNoPage)
{
    PrintHost host;
    krbtest::HttpServer server;
    server.server().Get(
        "/gone.png", [](httplib::Request const&, httplib::Response& res) { res.status = 404; });
    host.set_url(server.url("/gone.png"));
    host.print();
    EXPECT_FALSE(host.timed_out);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], krbtest::failure_text());
    EXPECT_EQ(host.captions[0], "KELVO");
    EXPECT_FALSE(host.printed());
}

TEST(PlainPrintFailures, AnUndecodableFileGivesTheFailureMessage)
{
    PrintHost host;
    Served served(std::string(300, 'x'), "image/png");
    host.set_url(served.server.url("/img?f=x.png"));
    host.print();
    EXPECT_FALSE(host.timed_out);
    EXPECT_EQ(host.messages.size(), 1u);
    EXPECT_FALSE(host.printed());
}

TEST(PlainPrintFailures, CancelInThePrinterSetUpPrintsNothingAndSaysNothing)
{
    PrintHost host;
    Served served(band_image(host.dir(), 8, 8, KxImage::kFormatPng, "s.png"), "image/png");
    platform::print::set_print_dialog_hook([](platform::print::PrintDialogRequest&) { return false; });
    host.set_url(served.server.url("/img?f=s.png"));
    host.print();
    EXPECT_FALSE(host.timed_out);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(host.printed());
}

TEST(PlainPrintFailures, CancelDuringTheDownloadEndsPromptlyWithNoPage)
{
    PrintHost host;
    // A body that trickles: 100 bytes then silence for far longer than the test.
    krbtest::RawServer server(krbtest::RawServer::reply_then_hold(
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: image/png\r\n\r\n"
            + std::string(100, 'x'),
        std::chrono::seconds(60)));
    // The user presses the download dialog's cancel button a little after it shows.
    std::thread canceller;
    host.on_dialog = [&](platform::ui::Hwnd dialog, std::uint32_t id) {
        if (id != kelvopp::IDD_DOWNLOAD) return;
        canceller = std::thread([dialog] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            platform::ui::post_message(dialog, platform::ui::WM_COMMAND, platform::ui::IDC_CANCEL, 0);
        });
    };
    host.set_url(server.url("/slow.jpg"));
    auto const took = host.print();
    if (canceller.joinable()) canceller.join();
    EXPECT_FALSE(host.timed_out);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(host.printed());
}

// Whether a descriptor of the process other than `except` refers to the file that `except` has
// open.
bool held_elsewhere(int except)
{
    struct stat file { };
    if (::fstat(except, &file) != 0) return false;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (entry.path().filename() == std::to_string(except)) continue;
        struct stat info { };
        if (::stat(entry.path().c_str(), &info) == 0 && info.st_dev == file.st_dev
            && info.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The copy of the first print is let go when the second begins: an unnamed one is closed (its
// name, a descriptor's, may then name the next copy), a named one removed as well. The test
// keeps the first copy open itself, so that the next cannot take its place on the disk.
TEST(PlainPrintFailures, AnotherPrintDeletesTheFirstTemporaryFile)
{
    PrintHost host;
    Served served(band_image(host.dir(), 8, 8, KxImage::kFormatPng, "t.png"), "image/png");
    host.set_url(served.server.url("/img?f=t.png"));
    host.print();
    std::string const first = host.control().temp_file();
    bool const unnamed = first.starts_with("/proc/self/fd/");
    if (!unnamed) {
        EXPECT_NE(first.find("KPP"), std::string::npos);
    }
    int const first_file = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first_file, 0);
    EXPECT_TRUE(held_elsewhere(first_file));
    host.print();
    EXPECT_FALSE(held_elsewhere(first_file));
    ::close(first_file);
    if (!unnamed) {
        EXPECT_FALSE(std::filesystem::exists(first));
    }
    EXPECT_TRUE(std::filesystem::exists(host.control().temp_file()));
}

} // namespace

namespace {

// A picture of solid columns, one colour per column.
std::string column_image(
    krbtest::TempDir const& dir, std::vector<std::uint32_t> const& columns, int height, char const* name)
{
    KxImage image(std::uint32_t(columns.size()), std::uint32_t(height), 24);
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < columns.size(); ++x) {
            auto const rgb = columns[x];
            image.SetPixelColor(int(x), y,
                platform::gdi::RGBQUAD {
                    std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), 0 });
        }
    std::string const path = dir.file(name);
    EXPECT_TRUE(image.Save(path.c_str(), KxImage::kFormatPng));
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(PlainPrintHalves, AOnePixelWideImagePrintsInEitherHalf)
{
    for (std::int32_t mode : { 1, 2 }) {
        PrintHost host;
        Served served(column_image(host.dir(), { 0xFF0000 }, 4, "one.png"), "image/png");
        host.set_url(served.server.url("/img?f=one.png"));
        host.set_mode(mode);
        host.print();
        EXPECT_TRUE(host.messages.empty());
        auto pages = host.pages();
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_EQ((*pages)[0].pixel(10, 10), 0xFF0000u) << "mode " << mode;
    }
}

TEST(PlainPrintHalves, TheRightHalfOfAnOddWidthKeepsItsLastColumn)
{
    PrintHost host;
    Served served(column_image(host.dir(), { 0xFF0000, 0x00FF00, 0x0000FF }, 2, "odd.png"), "image/png");
    host.set_url(served.server.url("/img?f=odd.png"));
    host.set_mode(2);
    host.print();
    auto pages = host.pages();
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    auto const& page = (*pages)[0];
    // Columns 1 and 2 fill the width: green on the left, blue on the right.
    EXPECT_EQ(page.pixel(page.width / 4, 10), 0x00FF00u);
    EXPECT_EQ(page.pixel(page.width * 3 / 4, 10), 0x0000FFu);
}

// A picture thinner than one printer dot still prints: the fit would make it less than one
// device pixel thick, and it is drawn one pixel thick, along the whole of its length.
TEST(PlainPrintHalves, APictureThinnerThanADotPrintsOneDotThick)
{
    struct Thin {
        int width, height;
    };
    for (auto const c : { Thin { 60000, 1 }, Thin { 1, 60000 } }) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        PrintHost host;
        Served served(column_image(host.dir(), std::vector<std::uint32_t>(std::size_t(c.width), 0), c.height,
                          "thin.png"),
            "image/png");
        host.set_url(served.server.url("/img?f=thin.png"));
        host.print();
        EXPECT_TRUE(host.messages.empty());
        auto pages = host.pages();
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 1u);
        krbtest::expect_one_dot_band((*pages)[0], c.width > c.height);
    }
}

TEST(PlainPrintFailures, AnOutputThatCannotBeWrittenGivesTheFailureMessage)
{
    PrintHost host;
    Served served(column_image(host.dir(), { 0xFF0000 }, 4, "w.png"), "image/png");
    platform::print::set_output_path(host.dir().file("no/such/folder/out.pdf"));
    host.set_url(served.server.url("/img?f=w.png"));
    host.print();
    platform::print::set_output_path("");
    EXPECT_FALSE(host.timed_out);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], krbtest::failure_text());
}

TEST(PlainPrintFailures, DestroyingTheControlDuringADownloadStopsIt)
{
    krbtest::RawServer server(krbtest::RawServer::reply_then_hold(
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'x'),
        std::chrono::seconds(60)));
    auto const start = std::chrono::steady_clock::now();
    {
        PrintHost host;
        host.set_url(server.url("/slow.png"));
        host.control().clear_done();
        host.control().StartFileDownload();
        platform::ui::run_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(host.control().done());
        // The host goes away with the download in flight: the job stops before the control's
        // lock, list and dialogs go.
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
