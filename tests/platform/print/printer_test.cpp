#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/print/printer.h"
#include "platform/registry/settings_store.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

using namespace platform::print;
namespace gdi = platform::gdi;
namespace registry = platform::registry;

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override { registry::set_store_path(m_dir.file("settings.reg")); }
    void TearDown() override
    {
        set_print_dialog_hook({});
        set_output_path("");
        registry::set_store_path("");
    }
    // A printer of the settings store at a low resolution, so that pages stay small.
    void add_printer(std::string const& name, int dpi_x, int dpi_y, bool make_default)
    {
        auto key
            = registry::Key::create(registry::Hive::CurrentUser, std::string(kPrintersKey) + "\\" + name);
        ASSERT_TRUE(key);
        key->set_dword("DpiX", dpi_x);
        key->set_dword("DpiY", dpi_y);
        key->set_string("Output", m_dir.file(name + ".pdf"));
        if (make_default) {
            auto top = registry::Key::create(registry::Hive::CurrentUser, kPrintersKey);
            top->set_string("Default", name);
        }
    }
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
    gdi::fill_rect(dc->dc(), { 0, 0, w / 2, h / 2 }, *gdi::Brush::solid(gdi::COLORREF(0x0000FF)));
    ASSERT_GT(dc->end_page(), 0);
    ASSERT_GT(dc->start_page(), 0); // a second page starts white
    ASSERT_GT(dc->end_page(), 0);
    ASSERT_GT(dc->end_doc(), 0);
    EXPECT_EQ(dc->output_file(), m_dir.file("Low.pdf"));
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
    set_output_path(m_dir.file("host.pdf"));
    ASSERT_GT(dc->start_doc({ "Doc", "" }), 0);
    EXPECT_EQ(dc->output_file(), m_dir.file("host.pdf")); // the host's choice goes first
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    // The PDF is written aside: the path gets it only when the document ends.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("host.pdf")));
    EXPECT_GT(dc->abort_doc(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("host.pdf")));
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
    std::ofstream(path) << "earlier PDF";
    std::vector<PrintedDocument> ended;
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
    ASSERT_GT(dc->start_doc({ "Doc", "/dev/null" }), 0);
    ASSERT_GT(dc->start_page(), 0);
    ASSERT_GT(dc->end_page(), 0);
    EXPECT_GT(dc->end_doc(), 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(PrinterTest, AnUnwritableOutputFailsThePage)
{
    add_printer("Low", 50, 50, true);
    std::vector<PrintedDocument> ended;
    set_document_hook([&ended](PrintedDocument const& d) { ended.push_back(d); });
    auto dc = setup_dc();
    ASSERT_TRUE(dc);
    std::string const path = m_dir.file("no/such/folder/x.pdf");
    ASSERT_GT(dc->start_doc({ "Doc", path }), 0);
    ASSERT_GT(dc->start_page(), 0);
    EXPECT_EQ(dc->end_page(), 0);
    EXPECT_EQ(dc->end_doc(), 0);
    EXPECT_NE(dc->output_error().find(path), std::string::npos) << dc->output_error();
    ASSERT_EQ(ended.size(), 1u) << "the host hears of the failure";
    EXPECT_EQ(ended[0].error, dc->output_error());
    EXPECT_TRUE(ended[0].path.empty());
    set_document_hook({});
}

} // namespace
