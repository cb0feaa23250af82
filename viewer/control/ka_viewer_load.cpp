// The load cycle and its timers: opening and closing the image, the header and first-tile
// watches, the repaint timer, the loaders' state and priority, and the status messages.
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/image/header_loader.h"
#include "viewer/image/tile_loader.h"
#include "viewer/resources/viewer_resources.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// Scale that the geometry reads as "fit the whole image into the window".
constexpr double kFitWholeImage = -100000000.0;
// Scale a same-image move falls back to when nothing was asked.
constexpr double kDefaultMoveScale = -8.0;
// Loader threads get this long to finish after abort in CloseImage; the stop that follows has no
// limit.
constexpr std::uint32_t kThreadWaitMs = 5000;
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;

std::string format_message(std::string const& format, CnString const& argument)
{
    // The folder address can be of any length: format into a buffer of the right size.
    int const n = std::snprintf(nullptr, 0, format.c_str(), argument.c_str());
    // A format error or an empty result gives empty text.
    if (n <= 0) return {};
    // The buffer has one extra character for snprintf's terminator, which is trimmed afterwards.
    std::string text(std::size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), argument.c_str());
    text.resize(std::size_t(n));
    return text;
}

} // namespace

HRESULT CKaViewerCore::UpdateImage()
{
    return ApplyViewRequest(false);
}

HRESULT CKaViewerCore::ApplyViewRequest(bool keep_view)
{
    // Nothing is applied while closing; S_FALSE tells the caller so.
    if (m_closing) return S_FALSE;
    CnString const open_url = m_image.info_address();
    CnString const wanted = m_request.GetURL();
    if (open_url.view() == wanted.view()) {
        if (!m_renderer.HasImage()) {
            // Still loading: the request stays for the header watch to apply.
            return S_OK;
        }
        double const w = m_image.image_width(), h = m_image.image_height();
        // A missing x or y defaults to the image centre, truncated: a width of 1001 gives x 500.
        double const x = std::trunc(m_request.GetX(std::trunc(w / 2)));
        double const y = std::trunc(m_request.GetY(std::trunc(h / 2)));
        ApplyCentreAndScale(x, y, m_request.GetScale(kDefaultMoveScale));
        m_motion.Touch();
        ThumbFollows();
        ViewChangeNotice();
        NotifyViewChange();
        RequestPrefetch();
        // The request is used up here, so the header watch cannot apply it a second time.
        m_request.Clear();
        // A state of 0 matches neither 1 nor 2, so the next OnRepaint fires LoadersBusy or
        // LoadersIdle afresh.
        m_loader_state = 0;
        return S_OK;
    }
    ReloadImage(keep_view, nullptr);
    return S_OK;
}

void CKaViewerCore::ApplyCentreAndScale(double x, double y, double scale)
{
    auto& g = m_renderer.GetGeometry();
    g.SetCentre(x, y);
    // The magnification is snapped to the tile width only when SetScale returns true.
    if (g.SetScale(scale)) g.SnapMagnification(double(m_image.tile_width()));
}

bool CKaViewerCore::ReloadImage(bool keep_view, CPyramidImage* adopt)
{
    if (!ui::is_window(m_window)) return false;
    // Another image ends a play of this one.
    EndPlay(pexo::PlayEnd::Stopped);
    // EndPlay can fire events whose handlers close the control or the window, so both are checked
    // again.
    if (m_closing || !ui::is_window(m_window)) return false;
    ShowStatusMessage(0);
    m_motion.Reset();
    m_progress.SetVisible(false);
    // A fresh load (no kept view and no adopted image) clears the renderer and paints the empty
    // view at once.
    if (!keep_view && !adopt) {
        m_renderer.Reset();
        ViewChangeNotice();
        ui::update_window(m_window);
    }
    CloseImage();
    CnUrl url;
    url.assign(m_request.GetURL(), CnUrlKind::File);
    // An empty address leaves the image closed and returns false without calling FailLoad.
    if (url.is_empty()) return false;

    std::uint32_t budget = m_settings.CacheMByte;
    // Local files get one loader; other addresses get two.
    std::uint32_t const loaders = url.is_local() ? 1 : 2;
    // Prefetch runs only when bit 0 of m_dmode is set and the address is on the internet, and then
    // the cache budget is 0.
    bool const prefetch = (m_dmode & 1) != 0 && url.is_internet();
    if (prefetch) budget = 0;
    m_renderer.GetGeometry().SetMinLevel(level_code(m_min_view_level));
    m_renderer.GetGeometry().SetMaxLevel(level_code(m_max_view_level));
    // An adopted image keeps the tile memory's current budget.
    if (!adopt) m_tile_memory.SetBudget(budget);

    auto loader = std::make_unique<CHeaderLoader>();
    CHeaderLoader* header_loader = loader.get();
    std::unique_ptr<XnThread> thread(loader.release());
    // m_threads owns the header loader from here; the raw pointer is nulled if the add fails, and
    // the header then counts as not found.
    if (!m_threads.add(1, thread)) header_loader = nullptr;
    m_header_loader = header_loader;
    m_request_pool.Start(m_threads, loaders);
    m_prefetch_pool.Start(m_threads, prefetch ? 1 : 0);
    m_threads.start(2, 0);

    bool const opened = m_image.Open(&m_tile_memory, &m_request_pool, 0, url);
    if (opened) {
        if (adopt) {
            // An adopted image supplies its header directly, with no header request.
            m_image.OnHeaderLoaded(*adopt);
        } else if (!header_loader || !m_image.RequestHeader(*header_loader)) {
            // A header that cannot be asked for is a header that was not found.
            m_image.SetUpFromHeader(nullptr, {}, nullptr, nullptr);
        }
    }
    Invalidate(true);
    if (!opened) {
        // An address the image cannot be opened at is reported as an image not found, rather
        // than leaving the host waiting on a background.
        FailLoad();
        return false;
    }
    // The first-tile retry count starts over; the header watch uses kAdoptWatchMs for an adopted
    // image.
    m_first_tile_retries = 0;
    m_timer_a.start(adopt ? kAdoptWatchMs : kHeaderWatchMs);
    return true;
}

void CKaViewerCore::CloseImage()
{
    // All timers stop first, so no watch runs on a half-closed image. Threads are aborted and
    // stopped before the pools, image and tile memory they work on are released.
    m_timer_b.stop();
    m_timer_a.stop();
    m_timer_c.stop();
    m_timer_d.stop();
    m_timer_f.stop();
    m_scroller.Stop();
    // Its AsDone fired already where the control can fire events (ReloadImage, OnDestroy).
    m_play_active = false;
    m_header_loader = nullptr;
    m_header_error = StreamError::None;
    m_header_http_status = 0;
    m_header_refusal.clear();
    m_unread_tiles = {};
    m_threads.abort();
    m_threads.wait(kThreadWaitMs);
    m_threads.stop_and_clear(kNoTimeLimit);
    m_renderer.Reset();
    // The pools' own stop: the request pool can start again for the next image (its final stop
    // comes at destroy).
    m_request_pool.CTileLoaderPool::Stop();
    m_prefetch_pool.CTileLoaderPool::Stop();
    m_image.Close(CloseMode::Reusable);
    m_tile_memory.Reset();
    // The markup is cleared only when the control is not closing.
    if (!m_closing) {
        CnWString reply;
        m_markup.Run(CnWString(u"clear"), reply);
    }
    m_zoom_bar.ClearTicks(false);
    // A range of 0 to 0 empties the bar until SetUpZoomBar scales it again.
    m_zoom_bar.SetRange(0, 0);
    if (m_child) m_child->Reset();
    m_full_redraw = false;
    m_loader_state = 0;
    m_picture_complete = false;
    m_view_bitmap.Free();
    m_renderer.Reset();
}

void CKaViewerCore::OnTimer(std::uintptr_t id)
{
    // Timer ids are matched in turn; m_timer_e fires Initialized once and stops itself.
    if (m_timer_a.is_timer(id)) {
        OnHeaderWatch();
    } else if (m_timer_b.is_timer(id)) {
        OnFirstTileWatch();
    } else if (m_timer_c.is_timer(id)) {
        OnRepaint();
    } else if (m_timer_d.is_timer(id)) {
        OnScrollerTimer();
    } else if (m_timer_f.is_timer(id)) {
        OnRetryTimer();
    } else if (m_timer_e.is_timer(id)) {
        m_timer_e.stop();
        FireSimple(ka_event_dispid::Initialized);
    }
}

void CKaViewerCore::OnHeaderWatch()
{
    // Until the image reports state 1, each tick only animates the status.
    if (m_image.state() != 1) {
        RefreshStatus();
        return;
    }
    m_timer_a.stop();
    m_status.SetVisible(false);
    // A header with no levels counts as a failed load; the loader's error, HTTP status and refusal
    // are kept first.
    if (m_image.level_count() < 1) {
        if (m_header_loader) {
            m_header_error = m_header_loader->header_error();
            m_header_http_status = m_header_loader->header_http_status();
            m_header_refusal = m_header_loader->header_refusal();
        }
        FailLoad();
        return;
    }
    m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
    // Missing centre values default to half the image size, truncated; a missing scale fits the
    // whole image.
    double const w = m_image.image_width() / 2, h = m_image.image_height() / 2;
    double const x = std::trunc(m_request.GetX(w));
    double const y = std::trunc(m_request.GetY(h));
    double const scale = m_request.GetScale(kFitWholeImage);
    // Only the low 16 bits of m_dmode are passed on.
    m_renderer.SetLoaders(&m_request_pool, &m_prefetch_pool, std::uint32_t(std::uint16_t(m_dmode)));
    m_renderer.AttachImage(&m_image);
    auto& g = m_renderer.GetGeometry();
    g.SetLevelCount(m_image.level_count());
    ApplyCentreAndScale(x, y, scale);
    // The loaders start on the view's tiles now, so that the first paint can be complete.
    m_renderer.RequestView();
    m_request.Clear();
    SetUpZoomBar();
    m_motion.Touch();
    // The first-tile watch now waits for the renderer to have a picture.
    m_timer_b.start(kFirstTileWatchMs);
    m_status.SetVisible(true);
}

void CKaViewerCore::FailLoad()
{
    m_timer_a.stop();
    m_timer_b.stop();
    m_status.SetVisible(false);
    ShowStatusMessage(viewer_res::IDS_NOT_FOUND);
    Invalidate(true);
    FireEvent(ka_event_id::HeaderNotFound, {}, {});
}

void CKaViewerCore::OnFirstTileWatch()
{
    if (!m_renderer.HasImage()) {
        // A first tile that failed or timed out is asked for again a few times; then the image
        // counts as not found.
        if (m_request_pool.IsIdle()) {
            // Retries run only once the request pool is idle, so one round runs at a time. Each
            // round asks for tile 0,0 of level 0, and of level 1 when that level exists; after
            // kFirstTileRetries rounds the load fails.
            if (m_first_tile_retries >= kFirstTileRetries) {
                m_renderer.Reset();
                FailLoad();
                return;
            }
            ++m_first_tile_retries;
            m_request_pool.Request(&m_image, 0, 0, 0);
            if (m_image.level_count() > 1) m_request_pool.Request(&m_image, 1, 0, 0);
        }
        RefreshStatus();
        return;
    }
    m_timer_b.stop();
    // Once the first tile is in, the repaint timer takes over from the watch.
    m_timer_c.start(kRepaintMs);
    m_status.SetVisible(false);
    if (m_child) m_child->Enable();
    m_motion.Touch();
    m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
    FireSimple(ka_event_dispid::ImageLoaded);
    NotifyViewChange();
    Invalidate(true);
    RequestPrefetch();
}

void CKaViewerCore::OnRepaint()
{
    m_motion.SetDirectPaint(true);
    std::optional<gdi::Region> region = m_renderer.TakeDoneRegion();
    // The progress bar's rectangle joins the region, so the bar is redrawn on every tick while it
    // is visible.
    if (auto bar = ProgressRect(GetViewArea())) {
        if (!region) region.emplace();
        region->unite(*bar);
    }
    bool const changed = region && !region->is_empty();
    if (m_scroller.IsPlaying()) {
        // While the scroller plays, finished tiles are invalidated only when the play is not
        // strong; the rest of the repaint waits.
        if (!m_scroller.IsStrong() && changed) {
            ui::invalidate_region(m_window, *region, ui::Erase::No);
            m_view_bitmap.SetState(CViewBitmap::kChanged);
        }
        return;
    }
    if (changed) {
        // A picture resampled as a whole, or a bitmap to be drawn whole, is painted whole.
        if (m_full_redraw || m_view_bitmap.GetState() == CViewBitmap::kFullRedraw)
            Invalidate(false);
        else
            ui::invalidate_region(m_window, *region, ui::Erase::No);
        m_view_bitmap.SetState(CViewBitmap::kChanged);
    }
    // A view painted while it was moving is repainted whole once the motion settles.
    if (m_painted_moving && m_motion.IsSettled()) Invalidate(false);
    // A tile that timed out again waits for the retry timer.
    if (changed) ScheduleRetry();
    // At a scale of kRestRepaintScale or more, a settled view gets one whole repaint; the flag
    // stays set until a zoom or a scroll clears it.
    if (!m_full_redraw && m_renderer.GetGeometry().GetScale() >= kRestRepaintScale && m_motion.IsSettled()) {
        m_full_redraw = true;
        Invalidate(true);
    }
    int const state = GetLoaderState();
    // The loader events fire only when the state changes.
    if (state != m_loader_state) {
        m_loader_state = state;
        FireEvent(state == 2 ? ka_event_id::LoadersBusy : ka_event_id::LoadersIdle, {}, {});
    }
}

void CKaViewerCore::ScheduleRetry()
{
    // Retries are scheduled only while an image is shown; with nothing pending, the retry timer is
    // stopped.
    auto const next = m_closing || !m_renderer.HasImage() ? std::nullopt : m_image.NextRetry();
    if (!next) {
        if (m_timer_f.is_running()) m_timer_f.stop();
        return;
    }
    // Rounding up means a retry due in 0.2 ms waits 1 ms rather than 0. The clamp keeps the wait
    // between 1 ms and kMaxTimeoutPauseMs, and an overdue retry also waits 1 ms.
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    m_timer_f.start(unsigned(std::clamp<std::int64_t>(left.count(), 1, CTileLoader::kMaxTimeoutPauseMs)));
}

void CKaViewerCore::OnRetryTimer()
{
    m_timer_f.stop();
    if (m_closing || !m_renderer.HasImage()) return;
    // Each retry that is due is asked for again at its own level and tile.
    for (TileKey const& key : m_image.TakeDueRetries(std::chrono::steady_clock::now()))
        m_request_pool.Request(&m_image, key.level, key.x, key.y);
    ScheduleRetry();
}

void CKaViewerCore::RepaintIfOwed()
{
    // Repaints outside the timer only when the timer is running, nothing plays or moves, and the
    // loaders are idle. It then runs OnRepaint if finished tiles are waiting or a repaint at rest
    // is owed.
    if (m_closing || !m_timer_c.is_running() || m_scroller.IsPlaying() || m_motion.IsMoving()
        || GetLoaderState() != 1)
        return;
    bool const at_rest_owed = m_motion.IsSettled()
        && (m_painted_moving || (!m_full_redraw && m_renderer.GetGeometry().GetScale() >= kRestRepaintScale));
    if (!m_request_pool.HasNoDone() || !m_prefetch_pool.HasNoDone() || at_rest_owed) OnRepaint();
}

int CKaViewerCore::GetLoaderState() const
{
    // Returns 1 when both pools are idle and 2 when either is busy.
    return m_request_pool.IsIdle() && m_prefetch_pool.IsIdle() ? 1 : 2;
}

void CKaViewerCore::SetLoaderPriority(bool moving)
{
    // While moving, the loader threads run at LTPLow; otherwise they run at 0.
    m_threads.set_priority(moving ? m_settings.LTPLow : 0);
}

void CKaViewerCore::RequestPrefetch()
{
    // Prefetch works from the current view level, and only in prefetch mode with an image loaded.
    if (m_renderer.HasImage() && (m_dmode & 1))
        m_prefetch_pool.RequestLevels(&m_image, std::uint32_t(m_renderer.GetGeometry().GetViewLevel()));
}

void CKaViewerCore::ShowStatusMessage(std::uint32_t id)
{
    // An id of 0 hides the message text.
    if (id == 0) {
        m_text.SetText(nullptr);
        m_text.SetVisible(false);
        return;
    }
    auto format = platform::base::load_string(viewer_module(), id);
    // The loaded string gets the folder address as its one argument; a string that cannot be
    // loaded shows empty text.
    m_text.SetText(format ? format_message(*format, m_request.GetFolderURL()).c_str() : "");
    m_text.SetVisible(true);
}

void CKaViewerCore::RefreshStatus()
{
    if (!ui::is_window(m_window)) return;
    // The status is drawn straight into a window device context and then advanced, so each call
    // shows the next frame.
    if (!m_status.IsVisible()) m_status.SetVisible(true);
    gdi::Rect const area = GetViewArea();
    if (auto dc = ui::get_dc(m_window)) m_status.Draw(*dc, &area);
    m_status.Advance();
}
