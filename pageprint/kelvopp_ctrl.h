#pragma once

#include "pageprint/dialogs.h"
#include "pageprint/job_manager.h"
#include "pageprint/kelvopp_ids.h"
#include "platform/com/control.h"
#include "platform/com/control_container.h"
#include "platform/print/printer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The page-print control: a host gives it an image address in ImageURL, a print mode, and
// calls DoPrint; the control prints that image on one page. A plain image file (".bmp",
// ".jpg", ".png", ".imp") is downloaded over HTTP into a temporary file and printed through the
// raster library; any other address is loaded by a hidden viewer child, whose ImageLoaded
// event starts the tiled print through the image loader.
namespace platform::base {
class PrivateTempFile;
}

namespace kelvopp {

// One mesh the tiled print needs; the control's list holds them in drawing order.
struct TileRequest {
    std::uint32_t level { 0 };
    std::uint32_t column { 0 };
    std::uint32_t row { 0 };
    std::shared_ptr<std::vector<std::byte>> mesh;
    bool claimed { false };
    bool done { false };
    bool failed { false }; // done, but the mesh could not be read
};

// What FetchTile finds: the mesh, not yet read, read and failed (it prints white), or no such
// request.
enum class TileState { Ready, Pending, Failed, Missing };

// What a fetcher's claim finds: a request, none it may take yet (it reads no further ahead of
// the drawing than the read-ahead allows), or none left.
enum class ClaimResult { Claimed, Later, NoneLeft };

// What the last tiled print came to, for a host that reports it: the meshes the page needed,
// how many of them could not be read (they print white), and why an image was not printed
// at all.
struct TiledPrintReport {
    std::uint32_t levels { 0 };
    std::uint64_t tiles { 0 };
    std::uint64_t failed_tiles { 0 };
    bool too_many_levels { false }; // more levels than kMaxPrintLevels
    bool too_large { false }; // meshes or a level beyond what one page can take
    bool tile_timed_out { false }; // a mesh read timed out: the print was given up
    // When the hosted viewer reported the image not found: why it could not read the header
    // (its stream error, IPictureState::GetHeaderError; 0: the header was read).
    // kNoHeaderError otherwise.
    static constexpr std::int32_t kNoHeaderError = -1;
    std::int32_t header_error { kNoHeaderError };
    // With header_error: the status of the HTTP answer at fault (503...), or 0.
    std::int32_t header_http_status { 0 };
    // When the hosted viewer reported the image not found for a header it refused: why
    // (IPictureState::GetHeaderRefusal, "tile size 4097 above 4096"). Empty otherwise.
    std::string header_refusal;
    std::uint32_t level_width { 0 }; // the level chosen (with too_large: the one refused)
    std::uint32_t level_height { 0 };
};

class CKelvoPPCtrl final : public platform::com::Dispatchable<CKelvoPPCtrl,
                               platform::com::Extend<platform::com::Control, _DKelvoPP>> {
public:
    static platform::com::DispatchTable<CKelvoPPCtrl> dispatch_table();

    // _DKelvoPP
    HRESULT get_ImageURL(BSTR* value) override;
    HRESULT put_ImageURL(BSTR value) override;
    HRESULT DoPrint() override;
    HRESULT SetMode(std::int32_t mode) override;
    HRESULT get_PrintMode(std::int32_t* value) override;
    HRESULT put_PrintMode(std::int32_t value) override;

    // The print paths (on the control's thread).
    void LoadInViewer();
    // Gives the print up when the viewer's tile reads time out before the image has loaded.
    void CheckViewerTimeouts();
    void StartFileDownload();
    void PrintFile();
    void StartTiledPrint();
    void QueueTileRequest(std::uint32_t column, std::uint32_t row, std::uint32_t level);
    // The print job's look-up: a done mesh's bytes (moved out of the request). Meshes are
    // fetched in list order; a fetch lets the fetchers read further ahead.
    TileState FetchTile(std::uint32_t column, std::uint32_t row, std::uint32_t level,
        std::shared_ptr<std::vector<std::byte>>& out);
    // A worker's claim: the first unclaimed request in list order.
    ClaimResult ClaimTileRequest(std::shared_ptr<TileRequest>& out);
    // A worker's result: the mesh, or null when it could not be read.
    void CompleteTileRequest(TileRequest& request, std::shared_ptr<std::vector<std::byte>> mesh);
    // A worker's mesh read timed out: the server sends too slowly, and every other read would
    // time out in turn, so the print gives up.
    void NoteTileTimedOut() { m_tile_timed_out.store(true); }
    bool TileTimedOut() const { return m_tile_timed_out.load(); }
    TiledPrintReport tiled_print_report() const;

    bool done() const { return m_done.load(); }
    void set_done() { m_done.store(true); }
    // A print begins (DoPrint does this; a host that starts a path itself, too).
    void clear_done() { m_done.store(false); }
    std::string const& image_url() const { return m_url; }
    std::int32_t print_mode() const { return m_mode; }
    std::string const& temp_file() const { return m_temp_file; }
    bool has_viewer() const { return m_viewer != nullptr; }
    CDownloadProgress& download_dialog() { return m_download_dialog; }
    CProgressDlg& print_dialog() { return m_print_dialog; }

protected:
    bool ProcessWindowMessage(platform::ui::Hwnd window, platform::ui::UINT message,
        platform::ui::WPARAM wparam, platform::ui::LPARAM lparam, platform::ui::LRESULT& result) override;
    HRESULT OnDraw(platform::com::DrawInfo& info) override;
    std::span<platform::com::PropertyMapEntry const> property_map() const override;

private:
    friend struct platform::com::ObjectAccess;
    CKelvoPPCtrl();
    ~CKelvoPPCtrl() override;

    void OnCreate(platform::ui::Hwnd window);
    void OnTimer(std::uintptr_t id);
    platform::com::HRESULT OnViewerEvent(platform::com::EventCall const& call);
    void ReportFailure();
    void EndTiledPrint();
    void ClearTileRequests();
    void StopJobs();

    std::unique_ptr<platform::com::ControlContainer> m_viewer;
    // The last download's copy, and its name (which opens it while the copy is kept).
    std::shared_ptr<platform::base::PrivateTempFile> m_temp_copy;
    std::string m_temp_file;
    CJobManager m_download_jobs;
    int m_download_job { -1 };
    CDownloadProgress m_download_dialog;
    std::atomic<std::int32_t> m_download_result { -1 };
    CJobManager m_print_jobs;
    int m_print_job { -1 };
    std::unique_ptr<platform::print::PrinterDC> m_printer;
    std::atomic<bool> m_print_failed { false };
    CProgressDlg m_print_dialog;
    mutable std::mutex m_lock;
    // The tile-request list, in queue order, with each request's place in it; the next request
    // to claim; the requests the print job has fetched (they all come before the first one it
    // has not); how far past those the fetchers may claim.
    std::vector<std::shared_ptr<TileRequest>> m_requests;
    std::unordered_map<std::uint64_t, std::size_t> m_request_places;
    std::size_t m_next_claim { 0 };
    std::size_t m_fetched { 0 };
    std::size_t m_read_ahead { SIZE_MAX };
    TiledPrintReport m_report;
    std::atomic<std::uint64_t> m_failed_tiles { 0 };
    std::atomic<bool> m_tile_timed_out { false };
    std::string m_url;
    std::atomic<bool> m_done { true };
    std::int32_t m_mode { 0 };
};

// The plain-image test of an address: its last four characters (the whole address when
// shorter) are ".bmp", ".jpg", ".png" or ".imp" in any case.
bool IsPlainImageAddress(std::string_view url);

// Printer set-up shared by both paths: the default printer with `orientation` preset, then the
// set-up dialog through the host. Null when there is no printer or the dialog was cancelled.
std::unique_ptr<platform::print::PrinterDC> SetUpPrinter(platform::ui::Hwnd owner, std::int16_t orientation);

// The page fit of a source of `width` x `height` pixels: the smaller of the horizontal and the
// (resolution-corrected) vertical scale.
double FitScale(platform::print::PrinterDC const& printer, double width, double height);

// Registers the control's class object in this process (for hosts that link the library); the
// cookie for revoking it.
std::uint32_t register_class_objects();

} // namespace kelvopp
