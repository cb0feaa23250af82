#pragma once

#include "platform/gdi/device_context.h"
#include "platform/ui/message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Printers and the spooler. Printers come from the settings store (current user, key
// "Software\Krb\Printers": a value "Default" naming the default printer and one sub-key per
// printer with the values "Output" (the PDF file it writes), "PaperWidth" and "PaperLength"
// (tenths of a millimetre), "DpiX", "DpiY" and "Orientation"); with none configured there is
// one printer, "PDF", on A4 paper at 300 dpi, portrait. A printer context draws each page
// into a raster at the printer's resolution; cairo writes the finished pages into a PDF file.
// The print dialog is a question to the host hook, which may change the device mode or
// cancel. One thread per printer context.
namespace platform::print {

constexpr std::int16_t DMORIENT_PORTRAIT = 1;
constexpr std::int16_t DMORIENT_LANDSCAPE = 2;

constexpr std::string_view kPrintersKey = "Software\\Krb\\Printers";
constexpr std::string_view kBuiltinPrinter = "PDF";

// The device mode: what a print dialog hands back and a printer context is made from.
struct DevMode {
    std::string device_name;
    std::int16_t orientation { DMORIENT_PORTRAIT };
    std::int32_t paper_width { 2100 }; // tenths of a millimetre, portrait
    std::int32_t paper_length { 2970 };
    std::int32_t dpi_x { 300 };
    std::int32_t dpi_y { 300 };
};

struct DevNames {
    std::string driver { "krbpdf" };
    std::string device;
    std::string output; // the file the printer writes; empty: chosen at the document's start
};

struct Printer {
    DevMode mode;
    DevNames names;
};

// The configured printers (the built-in one when none is configured) and the default one.
std::vector<Printer> printers();
std::optional<Printer> default_printer();

// PRINTDLG flags the system uses.
constexpr std::uint32_t PD_NOSELECTION = 0x00000004;
constexpr std::uint32_t PD_NOPAGENUMS = 0x00000008;
constexpr std::uint32_t PD_PRINTSETUP = 0x00000040;
constexpr std::uint32_t PD_RETURNDC = 0x00000100;
constexpr std::uint32_t PD_RETURNDEFAULT = 0x00000400;
constexpr std::uint32_t PD_USEDEVMODECOPIESANDCOLLATE = 0x00040000;
constexpr std::uint32_t PD_HIDEPRINTTOFILE = 0x00100000;

class PrinterDC;

struct PrintDlg {
    ui::Hwnd owner { ui::Hwnd::null };
    std::uint32_t flags { 0 };
    std::optional<DevMode> dev_mode; // in: the preset (else the default printer's); out: the choice
    std::optional<DevNames> dev_names;
    std::unique_ptr<PrinterDC> dc; // out, with PD_RETURNDC
};

// What the host sees of a print dialog; it may change `mode` and answer true to print, false
// to cancel.
struct PrintDialogRequest {
    ui::Hwnd owner;
    std::uint32_t flags;
    DevMode& mode;
    std::vector<Printer> const& printers;
};
using PrintDialogHook = std::function<bool(PrintDialogRequest&)>;
PrintDialogHook set_print_dialog_hook(PrintDialogHook hook);

// PrintDlgA. With PD_RETURNDEFAULT: the default printer's device mode and names, no dialog.
// Otherwise the hook is asked (no hook: the preset is accepted). With PD_RETURNDC the chosen
// printer's context comes back in `dc`. False when there is no printer or the dialog was
// cancelled.
bool print_dlg(PrintDlg& dialog);

// The file the next document goes to when neither the document information nor the printer
// names one (a host's choice); empty: none.
void set_output_path(std::string path);
std::string output_path();

// Ended documents, as the host sees them: at every EndDoc, also a failed one, and at an
// AbortDoc of a document whose PDF could not be written.
struct PrintedDocument {
    std::string name;
    std::string path; // the PDF written; empty when none was (no pages, or a failure)
    int pages { 0 };
    std::string error; // why the PDF could not be written, naming the file; empty on success
};
using DocumentHook = std::function<void(PrintedDocument const&)>;
DocumentHook set_document_hook(DocumentHook hook);

struct DocInfo {
    std::string doc_name;
    std::string output; // empty: the host's path, then the printer's, then a temporary file
};

// A printer context: page size and resolution as device capabilities (HORZRES, VERTRES,
// LOGPIXELSX, LOGPIXELSY, PHYSICALWIDTH, ...), the document and its pages.
class PrinterDC {
public:
    static std::unique_ptr<PrinterDC> create(DevMode const& mode, DevNames const& names);
    ~PrinterDC();
    PrinterDC(PrinterDC const&) = delete;
    PrinterDC& operator=(PrinterDC const&) = delete;

    gdi::DeviceContext& dc() { return *m_dc; }
    int device_caps(int index) const { return m_dc->device_caps(index); }
    DevMode const& mode() const { return m_mode; }

    // StartDoc: a job number above 0, or -1 (a document already open, no output file).
    int start_doc(DocInfo const& info);
    // StartPage: a white page; > 0, or <= 0 outside a document or inside a page.
    int start_page();
    // EndPage: the page goes into the PDF; <= 0 when no page is open or writing failed.
    int end_page();
    // EndDoc: the PDF is finished (nothing is written for a document without pages); <= 0 on
    // a failure.
    int end_doc();
    // AbortDoc: the document is dropped. The PDF is written beside its path and put in place
    // only by a successful EndDoc, so a dropped or failed document leaves the path as it was.
    int abort_doc();
    std::string const& output_file() const { return m_output; }
    // Why the PDF could not be written (naming the file), after a failed EndPage or EndDoc.
    std::string const& output_error() const { return m_error; }
    int pages() const { return m_pages; }

private:
    PrinterDC() = default;
    struct Pdf;
    DevMode m_mode;
    DevNames m_names;
    gdi::BitmapPtr m_page;
    std::unique_ptr<gdi::DeviceContext> m_dc;
    std::unique_ptr<Pdf> m_pdf;
    std::string m_doc_name;
    std::string m_output;
    std::string m_error;
    bool m_in_doc { false };
    bool m_in_page { false };
    bool m_failed { false };
    int m_pages { 0 };
};

} // namespace platform::print
