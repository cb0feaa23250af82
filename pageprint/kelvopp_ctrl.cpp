/*
 * A COM control that prints one image on one page. DoPrint runs a modal dialog whose
 * initialisation picks a path by address. A plain image address is downloaded by a job into a
 * temporary file, polled on the control's timer 101, then decoded and stretched onto a printer
 * page. Any other address is loaded by the hidden viewer child, whose image-loaded event starts
 * the tiled print, which ends on the control's timer 100. The dialog's one-second tick hides it,
 * checks the viewer for tile timeouts and closes it once m_done is set, which both success and
 * ReportFailure do.
 */
#include "pageprint/kelvopp_ctrl.h"

#include "pageprint/http_download.h"
#include "platform/base/codepage.h"
#include "platform/base/temp_file.h"
#include "platform/base/utf8.h"
#include "platform/com/bstr.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "raster/kx_image.h"
#include "viewer/site/picture_state.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace kelvopp {

namespace com = platform::com;
namespace gdi = platform::gdi;
namespace print = platform::print;
namespace ui = platform::ui;

namespace {

// This tick and the tiled-print timer share the value 100. They are set on different windows (the
// dialog and the control), so each WM_TIMER reaches a different handler.
constexpr std::uintptr_t kMainTimer = 100; // the preparation dialog's tick
constexpr std::uintptr_t kTiledTimer = 100; // the control's: the tiled print ended
constexpr std::uintptr_t kDownloadTimer = 101; // the control's: the download ended

using D = com::Dispatch<CKelvoPPCtrl>;
// ImageURL and PrintMode keep the same ids, 1 and 4, in the property map below.
constexpr std::array<com::DispatchMember<CKelvoPPCtrl>, 4> kTable {
    D::property<&CKelvoPPCtrl::get_ImageURL, &CKelvoPPCtrl::put_ImageURL>(1, u"ImageURL"),
    D::method<&CKelvoPPCtrl::DoPrint>(2, u"DoPrint"),
    D::method<&CKelvoPPCtrl::SetMode>(3, u"SetMode"),
    D::property<&CKelvoPPCtrl::get_PrintMode, &CKelvoPPCtrl::put_PrintMode>(4, u"PrintMode"),
};
constexpr std::array<com::PropertyMapEntry, 4> kMap {
    com::kExtentX,
    com::kExtentY,
    com::persisted(u"ImageURL", 1, com::VT_BSTR),
    com::persisted(u"PrintMode", 4, com::VT_I4),
};

// The source columns a mode prints: the left half, the right half (with the last column of an
// odd width) or all of them; never empty.
std::pair<int, int> source_columns(int width, std::int32_t mode)
{
    // For width 7, mode 1 gives columns 0 to 2 and mode 2 gives columns 3 to 6. For width 1, both
    // modes give column 0. Any other mode prints the whole width.
    if (mode == 1) return { 0, std::max(1, width / 2) };
    if (mode == 2) return { width / 2, std::max(1, width - width / 2) };
    return { 0, width };
}

// How a decoded image's pixels are laid out, described as a device-independent bitmap.
gdi::BitmapInfo image_layout(KxImage const& image)
{
    gdi::BitmapInfo info;
    info.header = image.GetHeader();
    // biSize is set to the plain header's size, whatever the decoder left there.
    info.header.biSize = sizeof(gdi::BITMAPINFOHEADER);
    if (auto const* palette = image.GetPalette()) info.colors.assign(palette, palette + image.GetNumColors());
    return info;
}

// A decoded image's pixel rows, bottom-up.
std::span<std::byte const> image_bits(KxImage const& image)
{
    return { reinterpret_cast<std::byte const*>(image.GetBits()), image.GetHeader().biSizeImage };
}

} // namespace

bool IsPlainImageAddress(std::string_view url)
{
    // Addresses of four characters or fewer are compared whole. "a.PNG" is plain; "a.png?x=1" ends
    // in "?x=1", so it goes to the viewer.
    std::string tail(url.size() > 4 ? url.substr(url.size() - 4) : url);
    for (auto& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".bmp" || tail == ".jpg" || tail == ".png" || tail == ".imp";
}

com::DispatchTable<CKelvoPPCtrl> CKelvoPPCtrl::dispatch_table()
{
    return kTable;
}

std::span<com::PropertyMapEntry const> CKelvoPPCtrl::property_map() const
{
    return kMap;
}

CKelvoPPCtrl::CKelvoPPCtrl()
    : Dispatchable(CLSID_KelvoPP)
{
    module();
    // A job id of -1 means no job of that kind exists, so a cancel then does nothing.
    m_download_dialog.on_cancel = [this] {
        if (m_download_job >= 0) m_download_jobs.signal(m_download_job);
    };
    m_print_dialog.on_cancel = [this] {
        if (m_print_job >= 0) m_print_jobs.signal(m_print_job);
    };
}

CKelvoPPCtrl::~CKelvoPPCtrl()
{
    // The jobs use the lock, the list and the dialogs' fields: they stop before any of it goes.
    StopJobs();
    // An open printer document is aborted before the printer object goes.
    if (m_printer) m_printer->abort_doc();
    m_temp_copy.reset();
    std::lock_guard lock(m_lock);
    m_requests.clear();
}

void CKelvoPPCtrl::StopJobs()
{
    m_download_jobs.signal_all();
    m_print_jobs.signal_all();
    // With a 24-hour timeout, these waits in effect last until each job's run has returned after
    // the signals above.
    m_download_jobs.wait_all(std::chrono::hours(24));
    m_print_jobs.wait_all(std::chrono::hours(24));
}

HRESULT CKelvoPPCtrl::get_ImageURL(BSTR* value)
{
    if (!value) return com::E_POINTER;
    auto const wide = platform::base::codepage::to_wide(m_url);
    *value = com::alloc_string_len(wide.data(), static_cast<std::uint32_t>(wide.size()));
    // alloc_string_len answers null when allocation fails.
    return *value ? com::S_OK : com::E_OUTOFMEMORY;
}

HRESULT CKelvoPPCtrl::put_ImageURL(BSTR value)
{
    m_url = platform::base::codepage::to_narrow(com::string_view(value));
    // Marked dirty so the host persists the address.
    set_dirty(true);
    return com::S_OK;
}

HRESULT CKelvoPPCtrl::SetMode(std::int32_t mode)
{
    // The same mode as PrintMode, but not marked dirty, so this call alone does not make the host
    // save it.
    m_mode = mode;
    return com::S_OK;
}

HRESULT CKelvoPPCtrl::get_PrintMode(std::int32_t* value)
{
    if (!value) return com::E_POINTER;
    *value = m_mode;
    return com::S_OK;
}

HRESULT CKelvoPPCtrl::put_PrintMode(std::int32_t value)
{
    m_mode = value;
    set_dirty(true);
    return com::S_OK;
}

HRESULT CKelvoPPCtrl::DoPrint()
{
    // The paths run on the control window's timers; without a window nothing could end them.
    if (window() == ui::Hwnd::null) return com::E_UNEXPECTED;
    // Cleared here; ReportFailure, a quiet cancel and a finished print set it again.
    m_done = false;
    m_tile_timed_out = false;
    ui::dialog_box(module(), IDD_MAIN, window(),
        [this](ui::Hwnd dialog, ui::UINT message, ui::WPARAM wparam, ui::LPARAM) {
            if (message == ui::WM_INITDIALOG) {
                ui::set_timer(dialog, kMainTimer, 1000);
                if (IsPlainImageAddress(m_url))
                    StartFileDownload();
                else
                    LoadInViewer();
                // A path that ended at once closes the dialog without waiting for a tick.
                if (m_done) ui::end_dialog(dialog, ui::IDC_CANCEL);
                return true;
            }
            if (message == ui::WM_TIMER && wparam == kMainTimer) {
                // The first tick hides the dialog, so it shows for about a second while a path
                // starts.
                ui::show_window(dialog, ui::SW_HIDE);
                if (!m_done) CheckViewerTimeouts();
                if (m_done) ui::end_dialog(dialog, ui::IDC_CANCEL);
                return true;
            }
            return false;
        });
    // Runs after the modal loop returns, whichever path ran.
    m_print_dialog.DestroyWindow();
    return com::S_OK;
}

bool CKelvoPPCtrl::ProcessWindowMessage(
    ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM, ui::LRESULT&)
{
    // Every message answers false below, so the base handling still runs after these.
    if (message == ui::WM_CREATE) OnCreate(window);
    if (message == ui::WM_TIMER) OnTimer(wparam);
    if (message == ui::WM_DESTROY) {
        // Once the viewer is gone, LoadInViewer reports failure and CheckViewerTimeouts returns at
        // once.
        if (m_viewer) m_viewer->close();
        m_viewer.reset();
    }
    return false;
}

HRESULT CKelvoPPCtrl::OnDraw(com::DrawInfo& info)
{
    gdi::fill_rect(info.dc, info.bounds, *gdi::Brush::solid(gdi::COLORREF(0xFFFFFF)));
    return com::S_OK;
}

void CKelvoPPCtrl::OnCreate(ui::Hwnd window)
{
    // An empty rectangle at -100, -100 keeps the viewer child out of view.
    com::ControlContainer::Placement placement { window, { -100, -100, -100, -100 }, kViewerChildId };
    HRESULT hr = com::S_OK;
    m_viewer = com::ControlContainer::create(CLSID_KaViewer, placement, &hr);
    if (m_viewer)
        m_viewer->sink_events(
            DIID_IKaViewerEvents, [this](com::EventCall const& call) { return OnViewerEvent(call); });
}

HRESULT CKelvoPPCtrl::OnViewerEvent(com::EventCall const& call)
{
    if (call.id == kViewerImageLoaded) {
        // A load that ends after the print is already done does not start a second print.
        if (!m_done) StartTiledPrint();
    } else if (call.id == kViewerEvent && call.args.size() >= 2) {
        com::Variant id;
        // The event's second argument, converted to a 32-bit integer, says which viewer event this
        // is; only not-found is handled.
        if (com::SUCCEEDED(com::variant_change_type(id.get(), call.args[1], 0, com::VT_I4))
            && id.get().lVal == kViewerEventNotFound && !m_done) {
            std::int32_t error = 0;
            com::Ptr<pexo::IPictureState> state;
            if (m_viewer) state = m_viewer->query<pexo::IPictureState>();
            std::int32_t http_status = 0;
            // The status is kept only with a header error the viewer could answer; a failed status
            // read stores 0. Both are written under m_lock, which guards the report.
            if (state && com::SUCCEEDED(state->GetHeaderError(&error))) {
                if (com::FAILED(state->GetHeaderHttpStatus(&http_status))) http_status = 0;
                std::lock_guard lock(m_lock);
                m_report.header_error = error;
                m_report.header_http_status = http_status;
            }
            com::BSTR refusal = nullptr;
            if (state && com::SUCCEEDED(state->GetHeaderRefusal(&refusal)) && refusal) {
                com::Bstr owned(refusal);
                std::lock_guard lock(m_lock);
                m_report.header_refusal = platform::base::utf8::from_utf16(owned.view());
            }
            ReportFailure();
        }
    }
    return com::S_OK;
}

void CKelvoPPCtrl::ReportFailure()
{
    ui::message_box(window(),
        platform::base::codepage::to_narrow(platform::base::utf8::to_utf16(kDownloadFailed)), kCaption,
        ui::MB_ICONHAND);
    // Set only once the box returns; the dialog's next tick then closes.
    set_done();
}

void CKelvoPPCtrl::CheckViewerTimeouts()
{
    // Only while the viewer reads the image for the print: the tiled print's own fetchers
    // watch their reads.
    if (!m_viewer || m_print_job != -1 || m_download_job != -1) return;
    auto const state = m_viewer->query<pexo::IPictureState>();
    std::int32_t timeouts = 0;
    // Any positive count of timed-out tiles gives the print up.
    if (!state || com::FAILED(state->GetTileTimeouts(&timeouts)) || timeouts <= 0) return;
    // The server sends too slowly for the viewer's loaders: asked again, each tile would time
    // out in turn and the image would never load.
    NoteTileTimedOut();
    ReportFailure();
}

void CKelvoPPCtrl::LoadInViewer()
{
    // Without a viewer, or when it refuses the address, no event would ever end the print.
    if (!m_viewer) return ReportFailure();
    {
        std::lock_guard lock(m_lock);
        // -1 is kNoHeaderError, so an earlier load's header error is not reported for this one.
        m_report.header_error = -1;
    }
    // The viewer is first pointed at an empty address and updated, then at the real one, so each
    // print loads from a cleared viewer.
    m_viewer->put_property(kViewerImageURL, com::Variant::text(u""));
    m_viewer->call_method(kViewerUpdateImage);
    HRESULT const hr = m_viewer->put_property(
        kViewerImageURL, com::Variant::text(platform::base::codepage::to_wide(m_url)));
    if (com::FAILED(hr)) return ReportFailure();
    if (com::FAILED(m_viewer->call_method(kViewerUpdateImage))) return ReportFailure();
}

void CKelvoPPCtrl::StartFileDownload()
{
    // The earlier copy is released before a new one is made.
    m_temp_copy.reset();
    m_temp_file.clear();
    m_temp_copy = MakeTempFile("KPP");
    if (!m_temp_copy) return ReportFailure();
    m_temp_file = m_temp_copy->name();
    m_download_result = -1; // a job that never starts leaves a failure, not an empty file
    m_download_dialog.Show(ui::Hwnd::null);
    // The job gets the dialog's percent, the result slot and a shared reference to the copy. If
    // its thread cannot start, the first tick sees it not running and PrintFile finds -1, a
    // failure.
    m_download_job = m_download_jobs.create<CDownloadJob>(true,
        CDownloadJob::Args {
            m_url, m_temp_file, &m_download_dialog.percent, &m_download_result, m_temp_copy });
    // Polled every 100 ms until the job's run returns.
    ui::set_timer(window(), kDownloadTimer, 100);
}

void CKelvoPPCtrl::OnTimer(std::uintptr_t id)
{
    if (id == kDownloadTimer) {
        if (m_download_jobs.is_running(m_download_job)) return;
        ui::kill_timer(window(), kDownloadTimer);
        m_download_dialog.DestroyWindow();
        // remove joins the thread, so m_download_result is final before PrintFile reads it.
        m_download_jobs.remove(m_download_job);
        m_download_job = -1;
        PrintFile();
    } else if (id == kTiledTimer) {
        if (m_print_jobs.is_running(m_print_job)) return;
        ui::kill_timer(window(), kTiledTimer);
        EndTiledPrint();
    }
}

std::unique_ptr<print::PrinterDC> SetUpPrinter(ui::Hwnd owner, std::int16_t orientation)
{
    print::PrintDlg defaults;
    defaults.owner = owner;
    // PD_RETURNDEFAULT fetches the default printer's settings without showing a dialog.
    defaults.flags = print::PD_RETURNDEFAULT | print::PD_USEDEVMODECOPIESANDCOLLATE;
    if (!print::print_dlg(defaults) || !defaults.dev_mode) return nullptr;
    // The preset orientation carries into the set-up dialog, which opens with those settings.
    defaults.dev_mode->orientation = orientation;
    print::PrintDlg setup;
    setup.owner = owner;
    setup.flags = print::PD_HIDEPRINTTOFILE | print::PD_USEDEVMODECOPIESANDCOLLATE | print::PD_RETURNDC
        | print::PD_PRINTSETUP | print::PD_NOPAGENUMS | print::PD_NOSELECTION;
    setup.dev_mode = defaults.dev_mode;
    setup.dev_names = defaults.dev_names;
    if (!print::print_dlg(setup)) return nullptr;
    return std::move(setup.dc);
}

double FitScale(print::PrinterDC const& printer, double width, double height)
{
    // Horizontal over vertical dots per inch: 600 by 300 dpi gives 2.
    double const ratio = double(printer.device_caps(gdi::LOGPIXELSX)) / printer.device_caps(gdi::LOGPIXELSY);
    // A 4800 by 6600 page at 600 by 600 dpi and a 1200 by 1500 source give min(4, 4.4) = 4.
    return std::min(
        printer.device_caps(gdi::HORZRES) / width, ratio * printer.device_caps(gdi::VERTRES) / height);
}

void CKelvoPPCtrl::PrintFile()
{
    // Any nonzero result ends the print; the dialog's cancel flag decides between a quiet end and
    // a message.
    if (m_download_result != 0) {
        // Cancelled by the user: the print ends quietly.
        if (m_download_dialog.cancel) return set_done();
        return ReportFailure();
    }
    KxImage image(0);
    if (!image.Load(m_temp_file.c_str(), 0) || image.GetWidth() == 0 || image.GetHeight() == 0)
        return ReportFailure();
    int const width = static_cast<int>(image.GetWidth());
    int const height = static_cast<int>(image.GetHeight());
    auto const [source_x, source_width] = source_columns(width, m_mode);

    auto printer = SetUpPrinter(window(), print::DMORIENT_PORTRAIT);
    if (!printer) return set_done();
    double const ratio
        = double(printer->device_caps(gdi::LOGPIXELSX)) / printer->device_caps(gdi::LOGPIXELSY);
    double const scale = FitScale(*printer, source_width, height);
    // An image that exists covers at least one device pixel each way, however thin it is.
    int const drawn_width = std::max(1, int(source_width * scale));
    // Dividing by the ratio keeps the shape: at 600 by 300 dpi, 1000 rows at scale 1 cover 500
    // device rows.
    int const drawn_height = std::max(1, int(height / ratio * scale));
    // The page is started only after the document starts, and either failure reports.
    if (printer->start_doc({ kDocumentName, "" }) <= 0 || printer->start_page() <= 0) return ReportFailure();
    {
        // The scope times the stretch and writes its line when the block ends, early return
        // included.
        CTraceScope trace("Load and Write", true);
        // Straight from the decoded pixels: a bitmap copy of a large image would double what the
        // print holds.
        if (gdi::stretch_dib_bits(printer->dc(), 0, 0, drawn_width, drawn_height, source_x, 0, source_width,
                height, image_bits(image), image_layout(image), gdi::SRCCOPY)
            <= 0)
            return ReportFailure();
    }
    // end_doc runs only after end_page succeeded.
    bool const printed = printer->end_page() > 0 && printer->end_doc() > 0;
    if (!printed) return ReportFailure();
    set_done();
}

} // namespace kelvopp
