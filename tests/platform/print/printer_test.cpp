/*
 * Tests the print path from the registry-backed printer list through the print dialog to a printer
 * device context and the PDF it writes. The fixture points the settings store at a file in a
 * temporary folder, adds printers there and gets a context by calling print_dlg twice: once for
 * the default settings, then again with those settings. Each test draws through the gdi calls
 * between start_doc/start_page and end_page/end_doc, then reads the output back by rendering its
 * pages or listing its images. The dialog hook, output path and document hook are process-wide, so
 * each is reset before the next test.
 */
#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/print/printer.h"
#include "platform/registry/settings_store.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <iterator>

namespace {

using namespace platform::print;
namespace gdi = platform::gdi;
namespace registry = platform::registry;

class PrinterTest : public ::testing::Test {
protected:
    // Each test gets a store file of its own in a fresh folder, so it starts with no printers
    // defined.
    void SetUp() override { registry::set_store_path(m_dir.file("settings.reg")); }
    void TearDown() override
    {
        // These settings outlive a test, so they are cleared here; the document hook is reset by
        // the tests that set it.
        set_print_dialog_hook({});
        set_output_path("");
        registry::set_store_path("");
    }
    // A printer of the settings store at a low resolution, so that pages stay small.
    void add_printer(std::string const& name, int dpi_x, int dpi_y, bool make_default)
    {
        // Each printer is a key under kPrintersKey named after it, and its PDF goes to
        // "<name>.pdf" in the test folder.
        auto key
            = registry::Key::create(registry::Hive::CurrentUser, std::string(kPrintersKey) + "\\" + name);
        ASSERT_TRUE(key);
        key->set_dword("DpiX", dpi_x);
        key->set_dword("DpiY", dpi_y);
        key->set_string("Output", m_dir.file(name + ".pdf"));
        if (make_default) {
            // The default printer is named by the "Default" value of the top key.
            auto top = registry::Key::create(registry::Hive::CurrentUser, kPrintersKey);
            top->set_string("Default", name);
        }
    }
    // The first call fetches the default printer's mode and names with no dialog. The second call
    // takes them, with the orientation preset, and yields the context. A failure in either call,
    // such as no printer or a hook that cancels, gives nullptr.
    std::unique_ptr<PrinterDC> setup_dc(std::int16_t orientation = DMORIENT_PORTRAIT)
    {
        PrintDlg first;
        first.flags = PD_RETURNDEFAULT | PD_USEDEVMODECOPIESANDCOLLATE;
        if (!print_dlg(first)) return nullptr;
        first.dev_mode->orientation = orientation;
        PrintDlg second;
        second.flags = 0x14014C;
        second.dev_mode = first.dev_mode;
        second.dev_names = first.dev_names;
        if (!print_dlg(second)) return nullptr;
        return std::move(second.dc);
    }

    // Sorted, so the comparison with an expected list does not depend on directory order.
    std::vector<std::string> names_in_folder() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string slurp(std::string const& path)
    {
        // A missing file gives an empty string, because the stream fails and the iterators are
        // equal at once.
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    krbtest::TempDir m_dir;
};

TEST_F(PrinterTest, WithoutSettingsTheDefaultPrinterWritesPdfOnA4At300DpiPortrait)
{
    auto p = default_printer();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->names.device, "PDF");
    EXPECT_EQ(p->mode.dpi_x, 300);
    EXPECT_EQ(p->mode.paper_width, 2100);
    EXPECT_EQ(p->mode.paper_length, 2970);
    EXPECT_EQ(p->mode.orientation, DMORIENT_PORTRAIT);
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->device_caps(gdi::HORZRES), 2480);
    EXPECT_EQ(dc->device_caps(gdi::VERTRES), 3508);
    EXPECT_EQ(dc->device_caps(gdi::LOGPIXELSX), 300);
    EXPECT_EQ(dc->device_caps(gdi::LOGPIXELSY), 300);
}

TEST_F(PrinterTest, PrintersFromTheStoreWithOrientationAndUnequalResolutions)
{
    add_printer("Low", 50, 25, true);
    add_printer("Other", 72, 72, false);
    EXPECT_EQ(printers().size(), 2u);
    // In landscape the long side runs across and is measured with DpiX: 297 mm at 50 dpi is 584.6,
    // giving 585.
    auto dc = setup_dc(DMORIENT_LANDSCAPE);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->mode().device_name, "Low");
    EXPECT_EQ(dc->device_caps(gdi::HORZRES), 585); // 297 mm at 50 dpi
    EXPECT_EQ(dc->device_caps(gdi::VERTRES), 207); // 210 mm at 25 dpi
    EXPECT_EQ(dc->device_caps(gdi::LOGPIXELSY), 25);
}

TEST_F(PrinterTest, TheHookSeesThePresetAndMayChangeOrCancel)
{
    add_printer("Low", 50, 50, true);
    std::int16_t seen = 0;
    // The hook runs on the second print_dlg call, so it sees the portrait preset. Its change to
    // landscape reaches the context, making the page wider than it is tall.
    set_print_dialog_hook([&](PrintDialogRequest& r) {
        seen = r.mode.orientation;
        r.mode.orientation = DMORIENT_LANDSCAPE;
        return true;
    });
    auto dc = setup_dc(DMORIENT_PORTRAIT);
    ASSERT_TRUE(dc);
    EXPECT_EQ(seen, DMORIENT_PORTRAIT);
    EXPECT_GT(dc->device_caps(gdi::HORZRES), dc->device_caps(gdi::VERTRES));
    set_print_dialog_hook([](PrintDialogRequest&) { return false; });
    EXPECT_FALSE(setup_dc());
}

TEST_F(PrinterTest, NoPrinterWhenTheStoreSaysNone)
{
    auto top = registry::Key::create(registry::Hive::CurrentUser, kPrintersKey);
    // "-" as the default means no printer, so even a request for the default fails.
    top->set_string("Default", "-");
    PrintDlg d;
    d.flags = PD_RETURNDEFAULT;
    EXPECT_FALSE(print_dlg(d));
}

TEST_F(PrinterTest, APageDrawnAtThePrinterResolutionComesBackFromThePdf)
{
    add_printer("Low", 50, 50, true);
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    int const w = dc->device_caps(gdi::HORZRES);
    int const h = dc->device_caps(gdi::VERTRES);
    ASSERT_GT(dc->start_doc({ "Doc", "" }), 0);
    ASSERT_GT(dc->start_page(), 0);
    // The COLORREF holds red in its low byte, while the rendered pixels below hold it in their
    // high byte. The probes sit 2 pixels inside and outside the quarter's edges to stay clear of
    // the boundary.
    gdi::fill_rect(dc->dc(), { 0, 0, w / 2, h / 2 }, *gdi::Brush::solid(gdi::COLORREF(0x0000FF)));
    ASSERT_GT(dc->end_page(), 0);
    ASSERT_GT(dc->start_page(), 0); // a second page starts white
    ASSERT_GT(dc->end_page(), 0);
    ASSERT_GT(dc->end_doc(), 0);
    EXPECT_EQ(dc->output_file(), m_dir.file("Low.pdf"));
    // Rendered at the printer's own 50 dpi, so page pixels match the context's HORZRES by VERTRES.
    auto pages = krbtest::render_pdf_pages(dc->output_file(), 50);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    auto const& p = (*pages)[0];
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    EXPECT_EQ(p.pixel(2, 2), 0xFF0000u);
    EXPECT_EQ(p.pixel(w / 2 - 2, h / 2 - 2), 0xFF0000u);
    EXPECT_EQ(p.pixel(w / 2 + 2, h / 2 - 2), 0xFFFFFFu);
    EXPECT_EQ(p.pixel(w / 2 - 2, h / 2 + 2), 0xFFFFFFu);
    EXPECT_EQ((*pages)[1].pixel(2, 2), 0xFFFFFFu);
}

TEST_F(PrinterTest, AbortedAndEmptyDocumentsWriteNoFile)
{
    add_printer("Low", 50, 50, true);
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    // A path set by the host overrides the printer's Output value.
    set_output_path(m_dir.file("host.pdf"));
    ASSERT_GT(dc->start_doc({ "Doc", "" }), 0);
    EXPECT_EQ(dc->output_file(), m_dir.file("host.pdf")); // the host's choice goes first
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    // The PDF is written aside: the path gets it only when the document ends.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("host.pdf")));
    EXPECT_GT(dc->abort_doc(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("host.pdf")));
    // A document with no pages ends successfully but still writes nothing.
    ASSERT_GT(dc->start_doc({ "Doc", "" }), 0);
    EXPECT_GT(dc->end_doc(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("host.pdf")));
    EXPECT_EQ(dc->end_page(), 0); // no page open
    EXPECT_EQ(names_in_folder(), std::vector<std::string>({ "settings.reg" })) << "no temporary file left";
}

TEST_F(PrinterTest, AnEarlierPdfStaysUntilTheNewDocumentIsComplete)
{
    add_printer("Low", 50, 50, true);
    std::string const path = m_dir.file("kept.pdf");
    // A file is already at the target, so the test can see whether it survives an aborted
    // document.
    std::ofstream(path) << "earlier PDF";
    std::vector<PrintedDocument> ended;
    // The hook is called only for documents that end, not for aborted ones.
    set_document_hook([&ended](PrintedDocument const& d) { ended.push_back(d); });
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    // Dropped after a page: the earlier file is untouched.
    ASSERT_GT(dc->start_doc({ "Doc", path }), 0);
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    EXPECT_EQ(slurp(path), "earlier PDF");
    EXPECT_GT(dc->abort_doc(), 0);
    EXPECT_EQ(slurp(path), "earlier PDF");
    EXPECT_TRUE(ended.empty());
    // Completed: replaced whole.
    ASSERT_GT(dc->start_doc({ "Doc", path }), 0);
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    ASSERT_GT(dc->end_doc(), 0);
    EXPECT_EQ(slurp(path).substr(0, 5), "%PDF-");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].path, path);
    EXPECT_EQ(ended[0].pages, 1);
    EXPECT_TRUE(ended[0].error.empty());
    EXPECT_EQ(names_in_folder(), std::vector<std::string>({ "kept.pdf", "settings.reg" }));
    set_document_hook({});
}

TEST_F(PrinterTest, APdfSentToADeviceLeavesTheDeviceInPlace)
{
    add_printer("Low", 50, 50, true);
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    // A character device is written to as it is, not replaced by a regular file.
    ASSERT_GT(dc->start_doc({ "Doc", "/dev/null" }), 0);
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    EXPECT_GT(dc->end_doc(), 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(PrinterTest, AnUnwritableOutputFailsThePageAndTheHostLearnsWhy)
{
    add_printer("Low", 50, 50, true);
    std::vector<PrintedDocument> ended;
    set_document_hook([&ended](PrintedDocument const& d) { ended.push_back(d); });
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    // The folder does not exist, so writing fails; the failure shows at end_page already, and
    // end_doc fails too.
    std::string const path = m_dir.file("no/such/folder/x.pdf");
    ASSERT_GT(dc->start_doc({ "Doc", path }), 0);
    ASSERT_GT(dc->start_page(), 0);
    EXPECT_EQ(dc->end_page(), 0);
    EXPECT_EQ(dc->end_doc(), 0);
    EXPECT_NE(dc->output_error().find(path), std::string::npos) << dc->output_error();
    ASSERT_EQ(ended.size(), 1u) << "the host hears of the failure";
    EXPECT_EQ(ended[0].error, dc->output_error());
    // On failure the host gets the error text and an empty path.
    EXPECT_TRUE(ended[0].path.empty());
    set_document_hook({});
    EXPECT_NE(ended[0].error.find(std::strerror(ENOENT)), std::string::npos) << ended[0].error;
}

// The PDF holds what was drawn on the page, pixel for pixel and in place, and leaves out the
// white paper around it: rendered at the printer's resolution (where the renderer resamples on
// its own grid, a pixel may blend with a neighbour) the page shows the drawing where it was
// drawn and white everywhere else.
TEST_F(PrinterTest, APageHoldsWhatWasDrawnInPlaceWithoutItsWhiteMargins)
{
    add_printer("Low", 50, 50, true);
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    int const w = dc->device_caps(gdi::HORZRES);
    int const h = dc->device_caps(gdi::VERTRES);
    // A block of noise with a few white pixels in it (never in its first row or column).
    int const bw = 211, bh = 307;
    auto block = gdi::Bitmap::create_section(bw, bh, 24, gdi::Orientation::TopDown);
    auto memory = gdi::DeviceContext::create_memory();
    ASSERT_TRUE(block && memory->select(block));
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            auto* p = reinterpret_cast<std::uint8_t*>(block->row(y)) + 3 * x;
            // (x * 7 + y * 3) % 41 picks scattered white pixels, for example (5, 2), since 35 + 6
            // = 41. Keeping them off row 0 and column 0 means the block's own edge is never white,
            // so trimming white cannot shrink it.
            bool const paper = x > 0 && y > 0 && (x * 7 + y * 3) % 41 == 0;
            for (int c = 0; c < 3; ++c)
                p[c] = paper ? 0xFF : std::uint8_t(random() % 250);
        }
    auto const block_pixel = [&](int x, int y) {
        auto const* b = reinterpret_cast<std::uint8_t const*>(block->row(y)) + 3 * x;
        // Packs the third byte high and the first low, the order in which pixel() reports the
        // PDF's colours.
        return (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[1]) << 8) | b[0];
    };
    // The block off the page's corner, then at the far corner; a third page stays white.
    struct Place {
        int x, y;
    };
    // At 50 dpi the portrait page is 413 by 585, so the second place is (202, 278), flush with the
    // bottom right corner.
    Place const places[] = { { 37, 53 }, { w - bw, h - bh } };
    ASSERT_GT(dc->start_doc({ "Doc", "" }), 0);
    for (auto const& place : places) {
        ASSERT_GT(dc->start_page(), 0);
        ASSERT_TRUE(gdi::bit_blt(dc->dc(), place.x, place.y, bw, bh, memory.get(), 0, 0, gdi::SRCCOPY));
        ASSERT_GT(dc->end_page(), 0);
    }
    // The third page is left open; end_doc closes it, and it still counts as a page below.
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_doc(), 0);

    // The images the PDF holds: the block alone on each of the first two pages.
    auto images = krbtest::pdf_images(dc->output_file());
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 2u);
    for (auto const& image : *images) {
        ASSERT_EQ(image.width, bw);
        ASSERT_EQ(image.height, bh);
        int wrong = 0;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                wrong += image.pixel(x, y) != block_pixel(x, y);
        EXPECT_EQ(wrong, 0);
    }

    auto pages = krbtest::render_pdf_pages(dc->output_file(), 50);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 3u);
    for (std::size_t page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        auto const& p = (*pages)[page];
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        // What the page should show: the block at its place, and white elsewhere and on the blank
        // third page.
        auto const expected = [&](int x, int y) -> std::uint32_t {
            if (page == 2) return 0xFFFFFF;
            int const bx = x - places[page].x, by = y - places[page].y;
            return bx >= 0 && bx < bw && by >= 0 && by < bh ? block_pixel(bx, by) : 0xFFFFFF;
        };
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Each channel within the range of the pixel and its neighbours.
                std::uint32_t const got = p.pixel(x, y);
                // Each channel must lie within 2 of the range its expected 3 by 3 neighbourhood
                // spans. For example, a pixel just left of the block may be anything from the
                // block's edge value up to 255. The break counts a pixel once even if several
                // channels are off.
                for (int shift = 0; shift < 24; shift += 8) {
                    int low = 255, high = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            int const nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                            int const v = int((expected(nx, ny) >> shift) & 0xFF);
                            low = std::min(low, v);
                            high = std::max(high, v);
                        }
                    int const v = int((got >> shift) & 0xFF);
                    if (v < low - 2 || v > high + 2) {
                        ++wrong;
                        break;
                    }
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
