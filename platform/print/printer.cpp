/*
 * Lists printers from the settings store, runs the print dialog through a host hook, and turns
 * printer contexts into PDF files. The dialog and document hooks and the host's output path are
 * process-wide and guarded by s_mutex; each hook is copied out under the lock and called without
 * it. A PrinterDC draws into a top-down 32-bit raster sized from its clamped device mode.
 * start_doc chooses the output path and start_page whitens the raster. end_page opens the output
 * file and the cairo PDF surface at the first page, then paints the part of the raster that is not
 * white. end_doc finishes and commits the file, while abort_doc drops it. Calls go start_doc, then
 * pairs of start_page and end_page, then end_doc or abort_doc.
 */
#include "platform/print/printer.h"

#include "platform/base/output_file.h"
#include "platform/base/temp_file.h"
#include "platform/registry/settings_store.h"

#include <algorithm>
#include <atomic>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform::print {

namespace {

std::mutex s_mutex;
PrintDialogHook s_dialog_hook;
DocumentHook s_document_hook;
std::string s_output_path;
// Job numbers are shared by every context and count up from 1.
std::atomic<int> s_next_job { 1 };

// Settings hold numbers from anyone: a paper from 1 cm to 2 m, 10 to 2400 dpi.
std::int32_t bounded(
    std::optional<std::uint32_t> value, std::int32_t fallback, std::int32_t low, std::int32_t high)
{
    if (!value) return fallback;
    // The value is read as a signed 32-bit number first, so 0xFFFFFFFF becomes -1 and clamps to
    // `low`. A PaperWidth of 50 likewise becomes 100.
    return std::clamp<std::int64_t>(std::int32_t(*value), low, high);
}

Printer read_printer(std::string const& name)
{
    Printer p;
    p.mode.device_name = name;
    p.names.device = name;
    // Without a sub-key, the printer keeps the DevMode defaults (A4, 300 dpi, portrait) and has no
    // output file.
    auto key = registry::Key::open(registry::Hive::CurrentUser, std::string(kPrintersKey) + "\\" + name);
    if (!key) return p;
    p.names.output = key->query_string("Output").value_or("");
    p.mode.paper_width = bounded(key->query_dword("PaperWidth"), 2100, 100, 20000);
    p.mode.paper_length = bounded(key->query_dword("PaperLength"), 2970, 100, 20000);
    p.mode.dpi_x = bounded(key->query_dword("DpiX"), 300, 10, 2400);
    p.mode.dpi_y = bounded(key->query_dword("DpiY"), 300, 10, 2400);
    // Only the value 2 means landscape; any other value, or none, means portrait.
    p.mode.orientation
        = key->query_dword("Orientation").value_or(1) == 2 ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    return p;
}

// Device pixels of a length in tenths of a millimetre.
int to_pixels(std::int32_t tenth_mm, std::int32_t dpi)
{
    // An inch is 254 tenths of a millimetre: A4 width 2100 at 300 dpi gives 2100*300/254 = 2480.3,
    // which rounds to 2480 pixels.
    return static_cast<int>(std::lround(double(tenth_mm) * dpi / 254.0));
}

struct Box {
    int left { 0 }, top { 0 }, right { 0 }, bottom { 0 };
};

bool white(std::uint32_t pixel)
{
    // The top byte is ignored, so only the colour channels decide.
    return (pixel & 0xFFFFFFu) == 0xFFFFFFu;
}

// The smallest rectangle of a 32-bit page outside of which every pixel is white; empty when
// the whole page is.
Box inked_box(gdi::Bitmap& page)
{
    int const w = page.width(), h = page.height();
    auto const row = [&](int y) {
        return reinterpret_cast<std::uint32_t const*>(page.bits().data() + std::size_t(y) * page.stride());
    };
    auto const blank = [&](int y) {
        auto const* p = row(y);
        for (int x = 0; x < w; ++x)
            if (!white(p[x])) return false;
        return true;
    };
    Box box;
    int top = 0;
    while (top < h && blank(top))
        ++top;
    // A blank page returns the all-zero Box, where right equals left, so nothing is painted.
    if (top == h) return box;
    int bottom = h;
    // This loop stops by row `top` at the latest, since that row is known to hold ink.
    while (blank(bottom - 1))
        --bottom;
    int left = w, right = 0;
    for (int y = top; y < bottom; ++y) {
        auto const* p = row(y);
        int x = 0;
        // Each row is scanned only up to the best left edge found so far, and below for the right
        // edge, since a shorter run cannot widen the box.
        while (x < left && white(p[x]))
            ++x;
        left = std::min(left, x);
        x = w;
        while (x > right && white(p[x - 1]))
            --x;
        right = std::max(right, x);
    }
    // right and bottom are exclusive: a single inked pixel at (5,7) gives {5,7,6,8}.
    return { left, top, right, bottom };
}

} // namespace

std::vector<Printer> printers()
{
    std::vector<Printer> out;
    if (auto key = registry::Key::open(registry::Hive::CurrentUser, kPrintersKey)) {
        for (auto const& name : key->sub_key_names())
            out.push_back(read_printer(name));
    }
    // The built-in printer is read the same way, so `out` is never empty and default_printer can
    // fall back to its front.
    if (out.empty()) out.push_back(read_printer(std::string(kBuiltinPrinter)));
    return out;
}

std::optional<Printer> default_printer()
{
    auto all = printers();
    std::string wanted;
    if (auto key = registry::Key::open(registry::Hive::CurrentUser, kPrintersKey))
        wanted = key->query_string("Default").value_or("");
    if (wanted == "-") return std::nullopt; // a store that says there is no printer
    for (auto& p : all)
        if (p.names.device == wanted) return std::move(p);
    // An empty or unknown "Default" falls back to the first printer.
    return std::move(all.front());
}

PrintDialogHook set_print_dialog_hook(PrintDialogHook hook)
{
    std::lock_guard lock(s_mutex);
    return std::exchange(s_dialog_hook, std::move(hook));
}

DocumentHook set_document_hook(DocumentHook hook)
{
    std::lock_guard lock(s_mutex);
    return std::exchange(s_document_hook, std::move(hook));
}

void set_output_path(std::string path)
{
    std::lock_guard lock(s_mutex);
    s_output_path = std::move(path);
}

std::string output_path()
{
    std::lock_guard lock(s_mutex);
    return s_output_path;
}

bool print_dlg(PrintDlg& dialog)
{
    auto printer = default_printer();
    if (!printer) return false;
    // A preset device name picks the matching printer; with no match, the default printer stays.
    if (dialog.dev_names) {
        for (auto& p : printers())
            if (p.names.device == dialog.dev_names->device) printer = std::move(p);
    }
    // Any preset dev_mode is ignored here; the printer's own mode is returned.
    if (dialog.flags & PD_RETURNDEFAULT) {
        dialog.dev_mode = printer->mode;
        dialog.dev_names = printer->names;
        return true;
    }
    DevMode mode = dialog.dev_mode.value_or(printer->mode);
    PrintDialogHook hook;
    {
        std::lock_guard lock(s_mutex);
        // The hook is copied so it runs outside the lock and may itself call
        // set_print_dialog_hook.
        hook = s_dialog_hook;
    }
    if (hook) {
        auto const all = printers();
        PrintDialogRequest request { dialog.owner, dialog.flags, mode, all };
        if (!hook(request)) return false;
        // The hook may change mode.device_name. The names follow only if the new name matches a
        // known printer; otherwise the earlier printer's names are kept.
        for (auto const& p : all)
            if (p.names.device == mode.device_name) printer = p;
    }
    DevNames names = printer->names;
    dialog.dev_mode = mode;
    dialog.dev_names = names;
    if (dialog.flags & PD_RETURNDC) {
        // dev_mode and dev_names are already filled in when a failed context creation returns
        // false.
        dialog.dc = PrinterDC::create(mode, names);
        if (!dialog.dc) return false;
    }
    return true;
}

// The PDF of one document: cairo writes it through an output file, aside from the document's
// path until the document ends well. The surface goes first: destroying an unfinished one
// still writes into the file, which then drops what it got.
struct PrinterDC::Pdf {
    std::optional<base::OutputFile> file;
    cairo_surface_t* surface { nullptr };
    ~Pdf()
    {
        if (surface) cairo_surface_destroy(surface);
    }
};

namespace {

cairo_status_t write_pdf(void* closure, unsigned char const* data, unsigned int length)
{
    auto* file = static_cast<base::OutputFile*>(closure);
    // A false return puts the cairo surface into an error state, which end_page and end_doc check.
    return file->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

std::unique_ptr<PrinterDC> PrinterDC::create(DevMode const& mode, DevNames const& names)
{
    DevMode m = mode;
    // Clamped again because the mode may come from a caller or a hook rather than from
    // read_printer.
    m.dpi_x = std::clamp(m.dpi_x, 10, 2400);
    m.dpi_y = std::clamp(m.dpi_y, 10, 2400);
    m.paper_width = std::clamp(m.paper_width, 100, 20000);
    m.paper_length = std::clamp(m.paper_length, 100, 20000);
    bool const landscape = m.orientation == DMORIENT_LANDSCAPE;
    // Landscape swaps the sides: A4 at 300 dpi becomes 3508 by 2480 pixels.
    int const width = to_pixels(landscape ? m.paper_length : m.paper_width, m.dpi_x);
    int const height = to_pixels(landscape ? m.paper_width : m.paper_length, m.dpi_y);
    auto page = gdi::Bitmap::create_section(width, height, 32, gdi::Orientation::TopDown);
    if (!page) return nullptr;
    std::unique_ptr<PrinterDC> dc(new PrinterDC);
    dc->m_mode = m;
    dc->m_names = names;
    // m_page keeps the raster that the device context draws into, and end_page reads from it.
    dc->m_page = page;
    gdi::PrinterMetrics metrics;
    metrics.dpi_x = m.dpi_x;
    metrics.dpi_y = m.dpi_y;
    dc->m_dc = gdi::DeviceContext::create_printer(std::move(page), metrics);
    return dc;
}

PrinterDC::~PrinterDC()
{
    // Destroying a context in the middle of a document drops it, as abort_doc does.
    if (m_in_doc) abort_doc();
}

int PrinterDC::start_doc(DocInfo const& info)
{
    if (m_in_doc) return -1;
    std::string path = info.output;
    if (path.empty()) path = output_path();
    if (path.empty()) path = m_names.output;
    if (path.empty()) {
        auto name = base::temp_file_name(base::temp_path(), "PDF");
        if (!name) return -1;
        // The output becomes the temporary name with ".pdf" appended, and the bare name is
        // removed.
        path = *name + ".pdf";
        std::remove(name->c_str());
    }
    m_output = std::move(path);
    m_doc_name = info.doc_name;
    m_in_doc = true;
    m_failed = false;
    m_error.clear();
    m_pages = 0;
    // Post-increment: the first job is 1.
    return s_next_job++;
}

int PrinterDC::start_page()
{
    if (!m_in_doc || m_in_page) return 0;
    auto bits = m_page->bits();
    // Setting every byte to 0xFF makes each pixel 0xFFFFFF in its low 24 bits, which white()
    // counts as white.
    std::memset(bits.data(), 0xFF, bits.size());
    // Resetting the clip keeps a clip region from an earlier page from carrying into this one.
    m_dc->select_clip_region(nullptr);
    m_in_page = true;
    return 1;
}

int PrinterDC::end_page()
{
    if (!m_in_page) return 0;
    m_in_page = false;
    int const w = m_page->width();
    int const h = m_page->height();
    // Device pixels become PDF points: 2480 pixels at 300 dpi give 595.2 pt.
    double const width_pt = w * 72.0 / m_mode.dpi_x;
    double const height_pt = h * 72.0 / m_mode.dpi_y;
    // The file is opened only at the first page that ends, so a document with no pages writes
    // nothing.
    if (!m_pdf) {
        m_pdf = std::make_unique<Pdf>();
        m_pdf->file = base::OutputFile::begin(m_output, m_error);
        // m_pdf stays without a file, so each later end_page returns 0 through m_failed.
        if (!m_pdf->file) {
            m_failed = true;
            return 0;
        }
        m_pdf->surface = cairo_pdf_surface_create_for_stream(write_pdf, &*m_pdf->file, width_pt, height_pt);
        if (cairo_surface_status(m_pdf->surface) != CAIRO_STATUS_SUCCESS) {
            m_failed = true;
            return 0;
        }
        if (!m_doc_name.empty())
            cairo_pdf_surface_set_metadata(m_pdf->surface, CAIRO_PDF_METADATA_TITLE, m_doc_name.c_str());
    }
    if (m_failed) return 0;
    cairo_pdf_surface_set_size(m_pdf->surface, width_pt, height_pt);
    cairo_t* cr = cairo_create(m_pdf->surface);
    // The scale maps raster pixels to points: 72/300 = 0.24 at 300 dpi.
    cairo_scale(cr, 72.0 / m_mode.dpi_x, 72.0 / m_mode.dpi_y);
    // Paper is white: only the part of the page that is not goes into the PDF, in place, pixel
    // for pixel (a page rendered at the printer's resolution is the same).
    auto const box = inked_box(*m_page);
    if (box.right > box.left) {
        auto* const origin = reinterpret_cast<unsigned char*>(m_page->bits().data())
            + std::size_t(box.top) * m_page->stride() + std::size_t(box.left) * 4;
        // RGB24 ignores the top byte, as white() does. Passing the whole page's stride reads the
        // rows of the sub-rectangle in place, with no copy.
        auto* image = cairo_image_surface_create_for_data(origin, CAIRO_FORMAT_RGB24, box.right - box.left,
            box.bottom - box.top, static_cast<int>(m_page->stride()));
        cairo_set_source_surface(cr, image, box.left, box.top);
        // Nearest-pixel filtering keeps the edges of the raster's pixels sharp in the PDF.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_surface_destroy(image);
    }
    cairo_show_page(cr);
    bool const ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (!ok) {
        m_failed = true;
        m_error = m_pdf->file->failure();
        if (m_error.empty()) m_error = "cannot write " + m_output;
        return 0;
    }
    ++m_pages;
    return 1;
}

int PrinterDC::end_doc()
{
    if (!m_in_doc) return 0;
    // An open page is ended first so that its content reaches the PDF.
    if (m_in_page) end_page();
    m_in_doc = false;
    bool ok = !m_failed;
    if (m_pdf) {
        // The file is put in place only when cairo has finished it without a fault and every
        // byte reached the disk; otherwise whatever the path held stays.
        if (m_pdf->surface) {
            // Finishing flushes the rest of the PDF through write_pdf; any write error shows up in
            // the status.
            cairo_surface_finish(m_pdf->surface);
            ok = ok && cairo_surface_status(m_pdf->surface) == CAIRO_STATUS_SUCCESS;
        }
        if (!ok && m_error.empty() && m_pdf->file) m_error = m_pdf->file->failure();
        // commit is tried only when everything before it succeeded; otherwise the reset below
        // drops the file unplaced.
        if (ok && m_pdf->file && !m_pdf->file->commit(m_error)) ok = false;
        if (!ok && m_error.empty()) m_error = "cannot write " + m_output;
        m_pdf.reset();
    }
    DocumentHook hook;
    {
        std::lock_guard lock(s_mutex);
        hook = s_document_hook;
    }
    if (!ok) {
        if (hook) hook({ m_doc_name, std::string(), 0, m_error });
        return 0;
    }
    // With zero pages no file was created, so the path reported is empty.
    if (hook) hook({ m_doc_name, m_pages ? m_output : std::string(), m_pages, {} });
    return 1;
}

int PrinterDC::abort_doc()
{
    if (!m_in_doc) return 0;
    m_in_doc = m_in_page = false;
    // The PDF was written aside: dropping it leaves the path as it was.
    m_pdf.reset();
    m_pages = 0;
    // A document dropped because its PDF could not be written is a failed end for the host.
    if (!m_error.empty()) {
        DocumentHook hook;
        {
            std::lock_guard lock(s_mutex);
            hook = s_document_hook;
        }
        if (hook) hook({ m_doc_name, std::string(), 0, m_error });
    }
    return 1;
}

} // namespace platform::print
