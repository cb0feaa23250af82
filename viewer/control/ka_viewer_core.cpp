#include "viewer/control/ka_viewer_core.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/text_conversions.h"
#include "platform/base/thread.h"
#include "platform/gdi/blit.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "viewer/control/debug_trace.h"
#include "viewer/control/image_address.h"
#include "viewer/control/scale_request.h"
#include "viewer/control/snapshot_bmp.h"
#include "viewer/control/version_info.h"
#include "viewer/control/viewer_dispids.h"
#include "viewer/control/viewer_resources.h"
#include "viewer/elements/element_style.h"
#include "viewer/image/header_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// Scale that the geometry reads as "fit the whole image into the window".
constexpr double kFitWholeImage = -100000000.0;
// Scale a same-image move falls back to when nothing was asked.
constexpr double kDefaultMoveScale = -8.0;
constexpr std::uint32_t kThreadWaitMs = 5000;
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;
constexpr int kMaxClipRects = 16;
// From this scale (window pixels per image pixel) on, the view gets one full repaint at rest.
constexpr double kRestRepaintScale = 1.5;

std::string format_message(std::string const& format, CnString const& argument)
{
    // The folder address can be of any length: format into a buffer of the right size.
    int const n = std::snprintf(nullptr, 0, format.c_str(), argument.c_str());
    if (n <= 0) return {};
    std::string text(std::size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), argument.c_str());
    text.resize(std::size_t(n));
    return text;
}

bool is_valid_scroll_mode(std::int16_t mode)
{
    return mode >= 0 && mode <= 3;
}

std::uint32_t level_code(std::int16_t level)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(level));
}

} // namespace

CKaViewerCore::CKaViewerCore()
{
    // Both layer lists draw over the image: the markup figures, the rubber band and the
    // navigator rectangle are seen as soon as they are added.
    for (int index : { 0, 1 })
        if (auto list = m_renderer.GetLayerList(index)) list->ChangeFlags(CLayerList::kVisible, 0);
    DebugTrace(0, "CKaViewer::constructer()...");
}

CKaViewerCore::~CKaViewerCore()
{
    // A control that never had its window destroyed still stops its workers before its members
    // go.
    if (!m_closing) {
        m_closing = true;
        CloseImage();
    }
}

HRESULT CKaViewerCore::FinalConstruct()
{
    m_request.Bind(&m_renderer);
    auto module = viewer_module();
    if (auto ani = platform::base::find_resource(
            module, std::string(viewer_res::kAniCursorType), viewer_res::IDC_BUSY_ANIMATED);
        ani && !ani->empty())
        m_busy_cursor = ui::create_cursor_from_resource(*ani);
    if (m_busy_cursor == ui::Hcursor::null) m_busy_cursor = ui::load_cursor(module, viewer_res::IDC_BUSY);
    m_cursor_216 = ui::load_cursor(module, viewer_res::IDC_GRAB_OPEN);
    m_cursor_217 = ui::load_cursor(module, viewer_res::IDC_GRAB_CLOSED);
    m_thread_id = platform::base::current_thread_id();
    DebugTrace(0, "CKaViewer::FinalConstruct()...");
    if (HRESULT hr = BuildCommandMap(); !succeeded(hr)) return hr;
    return m_scroller.BuildKeywordMap();
}

void CKaViewerCore::FinalRelease()
{
    DebugTrace(0, "CKaViewer::FinalRelease()...");
}

WindowTimer const& CKaViewerCore::timer(char which) const
{
    switch (which) {
    case 'A':
        return m_timer_a;
    case 'B':
        return m_timer_b;
    case 'C':
        return m_timer_c;
    case 'D':
        return m_timer_d;
    default:
        return m_timer_e;
    }
}

bool CKaViewerCore::ProcessWindowMessage(
    ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam, ui::LRESULT& result)
{
    if (m_window != ui::Hwnd::null && OnInputMessage(message, wparam, lparam, result)) return true;
    switch (message) {
    case ui::WM_CREATE:
        result = OnCreate(window);
        return true;
    case ui::WM_DESTROY:
        OnDestroy();
        result = 0;
        return true;
    case ui::WM_SIZE:
        OnSize(wparam, ui::lo_word(std::uintptr_t(lparam)), ui::hi_word(std::uintptr_t(lparam)));
        result = 0;
        return true;
    case ui::WM_TIMER:
        OnTimer(wparam);
        result = 0;
        return true;
    case ui::WM_ERASEBKGND:
        result = 1;
        return true;
    case ui::WM_VSCROLL:
        if (!m_renderer.HasImage()) return false;
        ZoomToBarPosition(m_zoom_bar.GetPosition());
        result = 0;
        return true;
    case ui::WM_MOUSEWHEEL:
        result = 0;
        return OnMouseWheel(wparam);
    case ui::WM_COMMAND:
        result = 0;
        return OnZoomBarCommand(wparam);
    default:
        return false;
    }
}

ui::LRESULT CKaViewerCore::OnCreate(ui::Hwnd window)
{
    m_window = window;
    if (m_zoom_bar.Create(window, {}, ui::WS_CHILD, kZoomBarId) == ui::Hwnd::null) return 1;
    m_zoom_bar.SetDefaultBackground(m_renderer.GetBackgroundColour());
    m_timer_a.attach(window);
    m_timer_b.attach(window);
    m_timer_c.attach(window);
    m_timer_d.attach(window);
    LoadUserSettings(m_settings);
    SetUpElements();
    if (!CreateChildObject()) return -1;
    if (auto list = m_renderer.GetLayerList(0)) m_markup.Bind(list.get(), &m_markup_site);
    UpdateImage();
    m_timer_e.attach(window);
    m_timer_e.start(kInitialisedMs);
    DebugTrace(0, "CKaViewer::OnCreate()...");
    return 0;
}

gdi::Rect CKaViewerCore::GetViewArea() const
{
    gdi::Rect area = ui::get_client_rect(m_window);
    if (!m_zoom_bar.IsAutoMode() && m_zoom_bar.IsVisible()) area.right -= m_zoom_bar.GetSize();
    return area;
}

void CKaViewerCore::OnSize(ui::WPARAM type, int width, int height)
{
    if (type == ui::SIZE_MINIMIZED) return;
    int const bar = m_zoom_bar.GetSize();
    ui::set_window_pos(m_zoom_bar.window(), ui::Hwnd::null, width - bar, 0, bar, height, ui::SWP_NOZORDER);
    gdi::Rect area = GetViewArea();
    area.right = std::max(area.right, area.left);
    area.bottom = std::max(area.bottom, area.top);
    m_renderer.GetGeometry().SetWindow(area);
    m_motion.SetDirectPaint(true);
    m_motion.Touch();
    NotifyViewChange();
}

void CKaViewerCore::OnDestroy()
{
    m_closing = true;
    CloseImage();
    m_timer_e.stop();
    m_renderer.DetachImage();
    m_request_pool.Stop();
    m_prefetch_pool.Close();
    m_image.Close(CloseMode::Final);
    m_tile_memory.Close();
    ReleaseRubberBand();
    ReleaseChildObject();
    m_markup.Unbind();
    m_view_bitmap.Destroy();
    DestroyElements();
    if (m_zoom_bar.window() != ui::Hwnd::null) ui::post_message(m_zoom_bar.window(), ui::WM_CLOSE, 0, 0);
    // Cursors are shared handles: each distinct one is given back once.
    std::vector<ui::Hcursor> cursors;
    for (auto c : { m_busy_cursor, m_cursor_216, m_cursor_217, m_cursor })
        if (c != ui::Hcursor::null && std::find(cursors.begin(), cursors.end(), c) == cursors.end())
            cursors.push_back(c);
    for (auto c : cursors)
        ui::destroy_cursor(c);
    m_busy_cursor = m_cursor_216 = m_cursor_217 = m_cursor = ui::Hcursor::null;
    UncoupleNavigator();
    DebugTrace(0, "CKaViewer::OnDestroy()...");
}

void CKaViewerCore::ViewChangeNotice()
{
    Invalidate(true);
}

void CKaViewerCore::Invalidate(bool erase)
{
    if (ui::is_window(m_window))
        ui::invalidate_rect(m_window, std::nullopt, erase ? ui::Erase::Yes : ui::Erase::No);
}

// ---- Painting ----

bool CKaViewerCore::IsInputPending() const
{
    if (m_scroller.IsPlaying() || m_motion.IsMoving()) return false;
    if (!ui::get_input_state()) return false;
    ui::Message message;
    return ui::peek_message(message, m_window, ui::WM_MOUSEWHEEL, ui::WM_MOUSEWHEEL, ui::PM_NOREMOVE);
}

bool CKaViewerCore::is_picture_complete() const
{
    return m_picture_complete;
}

bool CKaViewerCore::IsPictureFinal() const
{
    if (m_closing || !ui::is_window(m_window) || !m_renderer.HasImage() || m_timer_b.is_running())
        return false;
    if (!m_picture_complete || GetLoaderState() != 1) return false;
    if (!ui::get_update_rect(m_window).is_empty()) return false;
    // The repaint timer still owes the one full repaint at rest.
    return m_full_redraw || m_renderer.GetGeometry().GetScale() < kRestRepaintScale;
}

HRESULT CKaViewerCore::OnDraw(gdi::DeviceContext& dc, std::span<gdi::Rect const> rects)
{
    if (m_closing) return S_FALSE;
    gdi::Rect const area = GetViewArea();
    m_last_clip.clear();
    if (!rects.empty() && rects.size() <= std::size_t(kMaxClipRects)) {
        m_last_clip.assign(rects.begin(), rects.end());
        // The progress bar blends with what lies under it: that must be painted afresh
        // first, or the bar would blend with its own last picture.
        if (auto bar = ProgressRect(area)) m_last_clip.push_back(*bar);
    } else {
        m_last_clip.push_back(area);
    }
    bool interrupted = false;
    if (!m_motion.IsSettled() || !PrepareViewBitmap(area)) {
        // While the view moves it is painted straight into the window; the bitmap is drawn
        // whole once it rests.
        m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
        interrupted = DrawView(dc, area, m_last_clip);
        if (m_motion.IsMoving()) return S_OK;
        if (!interrupted) m_progress.Draw(dc, &area);
    } else {
        interrupted = DrawIntoViewBitmap(area);
        if (interrupted) {
            m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
        } else {
            m_progress.Draw(*m_view_bitmap.GetImage().dc(), &area);
            m_view_bitmap.CopyTo(dc, area);
            m_view_bitmap.Reset();
        }
    }
    // An interrupted paint is taken up again once the input was served.
    if (interrupted)
        ViewChangeNotice();
    else
        m_motion.SetDirectPaint(false);
    return S_OK;
}

bool CKaViewerCore::DrawView(
    gdi::DeviceContext& dc, gdi::Rect const& area, std::vector<gdi::Rect> const& rects)
{
    if (!m_renderer.HasImage()) {
        m_renderer.FillBackground(dc, area);
        m_logo.Draw(dc, &area);
        m_status.Draw(dc, &area);
        m_text.Draw(dc, &area);
        return false;
    }
    PaintCounts progress;
    bool interrupted = false;
    InputPending pending(*this);
    m_renderer.Paint(dc, &pending, m_full_redraw, rects, &progress, &interrupted);
    if (m_motion.IsMoving()) return interrupted;
    bool const complete = progress.done == progress.total;
    m_picture_complete = complete && !interrupted;
    if (!complete) {
        m_timer_c.restart();
        m_view_bitmap.Hold(false);
    } else if (m_motion.IsDirectPaint()) {
        m_view_bitmap.Hold(true);
    }
    if (m_progress.IsVisible() != !complete) m_progress.SetVisible(!complete);
    m_progress.SetProgress(progress.done, progress.total);
    return interrupted;
}

// ---- Loading ----

HRESULT CKaViewerCore::UpdateImage()
{
    return ApplyViewRequest(false);
}

HRESULT CKaViewerCore::ApplyViewRequest(bool keep_view)
{
    if (m_closing) return S_FALSE;
    CnString const open_url = m_image.info_address();
    CnString const wanted = m_request.GetURL();
    if (open_url.view() == wanted.view()) {
        if (!m_renderer.HasImage()) {
            // Still loading: the request stays for the header watch to apply.
            return S_OK;
        }
        double const w = m_image.image_width(), h = m_image.image_height();
        double const x = std::trunc(m_request.GetX(std::trunc(w / 2)));
        double const y = std::trunc(m_request.GetY(std::trunc(h / 2)));
        ApplyCentreAndScale(x, y, m_request.GetScale(kDefaultMoveScale));
        m_motion.Touch();
        ThumbFollows();
        ViewChangeNotice();
        NotifyViewChange();
        RequestPrefetch();
        m_request.Clear();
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
    if (g.SetScale(scale)) g.SnapMagnification(double(m_image.tile_width()));
}

bool CKaViewerCore::ReloadImage(bool keep_view, CPyramidImage* adopt)
{
    if (!ui::is_window(m_window)) return false;
    ShowStatusMessage(0);
    m_motion.Reset();
    m_progress.SetVisible(false);
    if (!keep_view && !adopt) {
        m_renderer.Reset();
        ViewChangeNotice();
        ui::update_window(m_window);
    }
    CloseImage();
    CnUrl url;
    url.assign(m_request.GetURL(), CnUrlKind::File);
    if (url.is_empty()) return false;

    std::uint32_t budget = m_settings.CacheMByte;
    std::uint32_t const loaders = url.is_local() ? 1 : 2;
    bool const prefetch = (m_dmode & 1) != 0 && url.is_internet();
    if (prefetch) budget = 0;
    m_renderer.GetGeometry().SetMinLevel(level_code(m_min_view_level));
    m_renderer.GetGeometry().SetMaxLevel(level_code(m_max_view_level));
    if (!adopt) m_tile_memory.SetBudget(budget);

    auto loader = std::make_unique<CHeaderLoader>();
    CHeaderLoader* header_loader = loader.get();
    std::unique_ptr<XnThread> thread(loader.release());
    if (!m_threads.add(1, thread)) header_loader = nullptr;
    m_request_pool.Start(m_threads, loaders);
    m_prefetch_pool.Start(m_threads, prefetch ? 1 : 0);
    m_threads.start(2, 0);

    bool const opened = m_image.Open(&m_tile_memory, &m_request_pool, 0, url);
    if (opened) {
        if (adopt) {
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
    m_first_tile_retries = 0;
    m_timer_a.start(adopt ? kAdoptWatchMs : kHeaderWatchMs);
    return true;
}

void CKaViewerCore::CloseImage()
{
    m_timer_b.stop();
    m_timer_a.stop();
    m_timer_c.stop();
    m_timer_d.stop();
    m_scroller.Stop();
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
    if (!m_closing) {
        CnWString reply;
        m_markup.Run(CnWString(u"clear"), reply);
    }
    m_zoom_bar.ClearTicks(false);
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
    if (m_timer_a.is_timer(id)) {
        OnHeaderWatch();
    } else if (m_timer_b.is_timer(id)) {
        OnFirstTileWatch();
    } else if (m_timer_c.is_timer(id)) {
        OnRepaint();
    } else if (m_timer_d.is_timer(id)) {
        OnScrollerTimer();
    } else if (m_timer_e.is_timer(id)) {
        m_timer_e.stop();
        FireSimple(ka_event_dispid::Initialized);
    }
}

void CKaViewerCore::OnHeaderWatch()
{
    if (m_image.state() != 1) {
        RefreshStatus();
        return;
    }
    m_timer_a.stop();
    m_status.SetVisible(false);
    if (m_image.level_count() < 1) {
        FailLoad();
        return;
    }
    m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
    double const w = m_image.image_width() / 2, h = m_image.image_height() / 2;
    double const x = std::trunc(m_request.GetX(w));
    double const y = std::trunc(m_request.GetY(h));
    double const scale = m_request.GetScale(kFitWholeImage);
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
    if (auto bar = ProgressRect(GetViewArea())) {
        if (!region) region.emplace();
        region->unite(*bar);
    }
    bool const changed = region && !region->is_empty();
    if (m_scroller.IsPlaying()) {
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
    if (!m_full_redraw && m_renderer.GetGeometry().GetScale() >= kRestRepaintScale && m_motion.IsSettled()) {
        m_full_redraw = true;
        Invalidate(true);
    }
    int const state = GetLoaderState();
    if (state != m_loader_state) {
        m_loader_state = state;
        FireEvent(state == 2 ? ka_event_id::LoadersBusy : ka_event_id::LoadersIdle, {}, {});
    }
}

int CKaViewerCore::GetLoaderState() const
{
    return m_request_pool.IsIdle() && m_prefetch_pool.IsIdle() ? 1 : 2;
}

void CKaViewerCore::SetLoaderPriority(bool moving)
{
    m_threads.set_priority(moving ? m_settings.LTPLow : 0);
}

void CKaViewerCore::RequestPrefetch()
{
    if (m_renderer.HasImage() && (m_dmode & 1))
        m_prefetch_pool.RequestLevels(&m_image, std::uint32_t(m_renderer.GetGeometry().GetViewLevel()));
}

void CKaViewerCore::ShowStatusMessage(std::uint32_t id)
{
    if (id == 0) {
        m_text.SetText(nullptr);
        m_text.SetVisible(false);
        return;
    }
    auto format = platform::base::load_string(viewer_module(), id);
    m_text.SetText(format ? format_message(*format, m_request.GetFolderURL()).c_str() : "");
    m_text.SetVisible(true);
}

void CKaViewerCore::RefreshStatus()
{
    if (!ui::is_window(m_window)) return;
    if (!m_status.IsVisible()) m_status.SetVisible(true);
    gdi::Rect const area = GetViewArea();
    if (auto dc = ui::get_dc(m_window)) m_status.Draw(*dc, &area);
    m_status.Advance();
}

// ---- Events ----

HRESULT CKaViewerCore::FireSimple(std::int32_t dispid)
{
    return Fire({ dispid, 0, {}, {} });
}

void CKaViewerCore::NotifyViewChange()
{
    if (!m_renderer.HasImage() || m_in_view_change) return;
    m_in_view_change = true;
    FireSimple(ka_event_dispid::ViewChange);
    m_in_view_change = false;
}

HRESULT CKaViewerCore::FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2)
{
    Fire({ ka_event_dispid::Event, id, std::move(p1), std::move(p2) });
    return S_OK;
}

HRESULT CKaViewerCore::OnRubberState(std::uint8_t state, std::uint8_t changed)
{
    if ((changed & 5) == 0) return S_OK;
    std::int32_t const value = (state & 4) ? 0 : (state & 1);
    return Fire({ ka_event_dispid::RubberStateChange, value, {}, {} });
}

// ---- IKaViewer ----

HRESULT CKaViewerCore::get_ImageURL(std::u16string& url) const
{
    url = m_request.GetFolderURL().to_wide();
    return S_OK;
}

HRESULT CKaViewerCore::put_ImageURL(char16_t const* text)
{
    if (m_closing) return S_FALSE;
    if (RequestEdit(ka_dispid::ImageURL) == S_FALSE) return S_FALSE;
    bool resolved = false;
    auto url = normalise_image_address(text, [this, &resolved](CnString const& relative) {
        auto name = ResolveRelative(relative);
        resolved = name.has_value();
        return name;
    });
    if (!url) {
        auto message = platform::base::load_string_wide(viewer_module(), viewer_res::IDS_INVALID_URL);
        SetErrorInfo(message ? *message : std::u16string(u"Invalid Mesh Image URL."));
        return E_INVALID_IMAGE_URL;
    }
    if (resolved) DebugTrace(5, "url:%s", url->c_str());
    m_request.SetURL(*url);
    return S_OK;
}

HRESULT CKaViewerCore::get_PositionX(double& x) const
{
    x = m_request.GetX(-1.0);
    return S_OK;
}

HRESULT CKaViewerCore::put_PositionX(double x)
{
    if (m_closing || RequestEdit(ka_dispid::PositionX) == S_FALSE) return S_FALSE;
    m_request.SetX(x);
    Changed(ka_dispid::PositionX);
    SetDirty();
    return S_OK;
}

HRESULT CKaViewerCore::get_PositionY(double& y) const
{
    y = m_request.GetY(-1.0);
    return S_OK;
}

HRESULT CKaViewerCore::put_PositionY(double y)
{
    if (m_closing || RequestEdit(ka_dispid::PositionY) == S_FALSE) return S_FALSE;
    m_request.SetY(y);
    Changed(ka_dispid::PositionY);
    SetDirty();
    return S_OK;
}

HRESULT CKaViewerCore::get_ScaleFactor(double& scale) const
{
    scale = m_request.GetScale(-1.0);
    return S_OK;
}

HRESULT CKaViewerCore::put_ScaleFactor(double value)
{
    if (m_closing || RequestEdit(ka_dispid::ScaleFactor) == S_FALSE) return S_FALSE;
    auto scale = requested_scale(value);
    if (!scale) return E_INVALIDARG;
    m_request.SetScale(*scale);
    if (*scale == kWholeImageScale && m_renderer.HasImage()) {
        m_request.SetX(std::floor(m_image.image_width() / 2.0));
        m_request.SetY(std::floor(m_image.image_height() / 2.0));
    }
    return S_OK;
}

HRESULT CKaViewerCore::get_BackStyle(std::string& style) const
{
    CnString const text = element_style::WriteColorValue("background-color", m_renderer.GetBackgroundColour())
        + m_logo.WriteStyle();
    style.assign(text.c_str(), std::size_t(text.length()));
    return S_OK;
}

HRESULT CKaViewerCore::put_BackStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    char const* const text = style ? style : "";
    m_logo.ParseStyle(text);
    CnOptions options(text);
    CnString value;
    if (options.get(value, "background-color")) {
        gdi::COLORREF const colour = parse_color(value.c_str());
        m_renderer.SetBackgroundColour(colour);
        SetElementColours(colour);
        m_zoom_bar.SetDefaultBackground(colour);
    }
    m_motion.Touch();
    ViewChangeNotice();
    return S_OK;
}

HRESULT CKaViewerCore::get_ProgressStyle(std::string& style) const
{
    CnString const text = m_progress.WriteStyle();
    style.assign(text.c_str(), std::size_t(text.length()));
    return S_OK;
}

HRESULT CKaViewerCore::put_ProgressStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    m_progress.ParseStyle(style ? style : "");
    m_motion.Touch();
    ViewChangeNotice();
    return S_OK;
}

HRESULT CKaViewerCore::get_TextStyle(std::string& style) const
{
    CnString const text = m_status.WriteStyle();
    style.assign(text.c_str(), std::size_t(text.length()));
    return S_OK;
}

HRESULT CKaViewerCore::put_TextStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    m_status.ParseStyle(style ? style : "");
    m_text.ParseStyle(style ? style : "");
    ViewChangeNotice();
    return S_OK;
}

HRESULT CKaViewerCore::get_ZoomBarStyle(std::string& style) const
{
    CnString const text = m_zoom_bar.WriteStyle();
    style.assign(text.c_str(), std::size_t(text.length()));
    return S_OK;
}

HRESULT CKaViewerCore::put_ZoomBarStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    int const size = m_zoom_bar.GetSize();
    bool const visible = m_zoom_bar.IsVisible(), automatic = m_zoom_bar.IsAutoMode();
    m_zoom_bar.ParseStyle(style ? style : "");
    m_motion.Touch();
    if ((size != m_zoom_bar.GetSize() || visible != m_zoom_bar.IsVisible()
            || automatic != m_zoom_bar.IsAutoMode())
        && ui::is_window(m_window)) {
        gdi::Rect const client = ui::get_client_rect(m_window);
        ui::send_message(m_window, ui::WM_SIZE, 0,
            ui::make_lparam(client.right - client.left, client.bottom - client.top));
        ViewChangeNotice();
    }
    return S_OK;
}

HRESULT CKaViewerCore::get_AlternateLevel(std::int16_t& depth) const
{
    depth = static_cast<std::int16_t>(m_renderer.GetAncestorDepth());
    return S_OK;
}

HRESULT CKaViewerCore::put_AlternateLevel(std::int16_t depth)
{
    if (m_closing) return S_FALSE;
    m_renderer.SetAncestorDepth(depth);
    return S_OK;
}

HRESULT CKaViewerCore::get_ViewLevelCount(std::int16_t& count) const
{
    count = -1;
    return S_OK;
}

HRESULT CKaViewerCore::put_ViewLevelCount(std::int16_t count)
{
    if (m_closing) return S_FALSE;
    m_min_view_level = count;
    m_max_view_level = -2;
    m_renderer.GetGeometry().SetMinLevel(level_code(m_min_view_level));
    m_renderer.GetGeometry().SetMaxLevel(level_code(m_max_view_level));
    ReapplyLevels();
    return S_OK;
}

void CKaViewerCore::ReapplyLevels()
{
    if (!m_renderer.HasImage()) return;
    SetUpZoomBar();
    m_renderer.Zoom(m_renderer.GetGeometry().GetMagnification());
    ThumbFollows();
    m_motion.Touch();
    m_full_redraw = false;
    ViewChangeNotice();
}

HRESULT CKaViewerCore::SetViewCenter(double x, double y)
{
    if (m_closing) return S_FALSE;
    if (!m_renderer.HasImage()) {
        m_request.SetX(x);
        m_request.SetY(y);
        return S_OK;
    }
    // The view scrolls by the offset in whole window pixels; ViewChange only when it moved.
    auto const& g = m_renderer.GetGeometry();
    ImagePoint const centre = g.GetCentre();
    SmoothScroll(
        g.WindowLength(x - centre.x), g.WindowLength(y - centre.y), GetViewArea(), kViewCenterPauseMs);
    return S_OK;
}

HRESULT CKaViewerCore::SetViewCenter(KaPoint const* point)
{
    if (!point) return E_POINTER;
    return SetViewCenter(point->x, point->y);
}

HRESULT CKaViewerCore::GetViewRect(double* left, double* top, double* right, double* bottom, bool* ret)
{
    if (!left || !top || !right || !bottom || !ret) return E_POINTER;
    KaRect r;
    if (GetViewRect(&r) != S_OK) {
        *left = *top = *right = *bottom = 0.0;
        *ret = false;
        return S_FALSE;
    }
    *left = r.left, *top = r.top, *right = r.right, *bottom = r.bottom;
    *ret = true;
    return S_OK;
}

HRESULT CKaViewerCore::get_ImageWidth(double& width) const
{
    if (!m_renderer.HasImage()) {
        width = 0.0;
        return S_FALSE;
    }
    width = m_image.image_width();
    return S_OK;
}

HRESULT CKaViewerCore::get_ImageHeight(double& height) const
{
    if (!m_renderer.HasImage()) {
        height = 0.0;
        return S_FALSE;
    }
    height = m_image.image_height();
    return S_OK;
}

HRESULT CKaViewerCore::get_ImageLevelCount(std::int32_t& count) const
{
    if (!m_renderer.HasImage()) {
        count = 0;
        return S_FALSE;
    }
    count = std::int32_t(m_image.level_count());
    return S_OK;
}

HRESULT CKaViewerCore::get_MinViewLevel(std::int16_t& level) const
{
    level = m_min_view_level;
    return S_OK;
}

HRESULT CKaViewerCore::put_MinViewLevel(std::int16_t level)
{
    if (m_closing) return S_FALSE;
    m_min_view_level = level;
    m_renderer.GetGeometry().SetMinLevel(level_code(level));
    ReapplyLevels();
    return S_OK;
}

HRESULT CKaViewerCore::get_MaxViewLevel(std::int16_t& level) const
{
    level = m_max_view_level;
    return S_OK;
}

HRESULT CKaViewerCore::put_MaxViewLevel(std::int16_t level)
{
    if (m_closing) return S_FALSE;
    m_max_view_level = level;
    m_renderer.GetGeometry().SetMaxLevel(level_code(level));
    ReapplyLevels();
    return S_OK;
}

HRESULT CKaViewerCore::get_DMode(std::int16_t& mode) const
{
    mode = m_dmode;
    return S_OK;
}

HRESULT CKaViewerCore::put_DMode(std::int16_t mode)
{
    if (m_closing) return S_FALSE;
    if (mode < 0 || mode > 7) return E_INVALIDARG;
    m_dmode = mode;
    return S_OK;
}

HRESULT CKaViewerCore::GetVersionID(std::int32_t* version) const
{
    if (!version) return E_POINTER;
    auto block = platform::base::find_resource(
        viewer_module(), platform::base::ResourceKind::Version, viewer_res::IDV_VERSION);
    auto parsed = block ? parse_version_resource(*block) : std::nullopt;
    if (!parsed) return E_FAIL;
    *version = version_id(*parsed);
    return S_OK;
}

HRESULT CKaViewerCore::get_RBtnScrollMode(std::int16_t& mode) const
{
    mode = m_rbtn_scroll_mode;
    return S_OK;
}

HRESULT CKaViewerCore::put_RBtnScrollMode(std::int16_t mode)
{
    if (!is_valid_scroll_mode(mode)) return E_INVALIDARG;
    m_rbtn_scroll_mode = mode;
    return S_OK;
}

HRESULT CKaViewerCore::get_LBtnScrollMode(std::int16_t& mode) const
{
    mode = m_lbtn_scroll_mode;
    return S_OK;
}

HRESULT CKaViewerCore::put_LBtnScrollMode(std::int16_t mode)
{
    if (!is_valid_scroll_mode(mode)) return E_INVALIDARG;
    m_lbtn_scroll_mode = mode;
    return S_OK;
}

// ---- IKaViewerC ----

HRESULT CKaViewerCore::SetViewRect(KaRect const* rect)
{
    if (m_closing) return S_FALSE;
    if (!rect) return E_POINTER;
    if (!(rect->left < rect->right) || !(rect->top < rect->bottom)) return E_INVALIDARG;
    if (!m_renderer.HasImage()) return E_PENDING;
    KaRect current;
    if (GetViewRect(&current) == S_OK && current.left == rect->left && current.top == rect->top
        && current.right == rect->right && current.bottom == rect->bottom)
        return S_OK;
    gdi::Rect const area = GetViewArea();
    double const vw = double(area.right - area.left + 1), vh = double(area.bottom - area.top + 1);
    double const scale = std::min(vw / (rect->right - rect->left + 1), vh / (rect->bottom - rect->top + 1));
    auto& g = m_renderer.GetGeometry();
    g.SetCentre((rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2);
    g.SetScale(scale);
    ThumbFollows();
    m_motion.Reset();
    m_motion.Touch();
    m_full_redraw = false;
    Invalidate(true);
    NotifyViewChange();
    return S_OK;
}

HRESULT CKaViewerCore::GetViewRect(KaRect* rect) const
{
    if (!rect) return E_POINTER;
    if (!m_renderer.HasImage()) return E_PENDING;
    auto const& g = m_renderer.GetGeometry();
    ImageRect r = g.WindowToImage(g.GetWindow());
    *rect = { r.left, r.top, r.right, r.bottom };
    return S_OK;
}

HRESULT CKaViewerCore::GetViewInfo(KaViewInfo* info) const
{
    if (!info) return E_POINTER;
    if (!m_renderer.HasImage()) return E_PENDING;
    auto const& g = m_renderer.GetGeometry();
    KaRect r;
    GetViewRect(&r);
    info->rect = r;
    info->center = { g.GetCentre().x, g.GetCentre().y };
    info->scale = g.GetScale();
    info->level = g.GetViewLevel();
    return S_OK;
}

HRESULT CKaViewerCore::GetImageInfo(KaImageInfo* info) const
{
    if (!info) return E_POINTER;
    if (!m_renderer.HasImage()) return S_FALSE;
    info->width = m_image.image_width();
    info->height = m_image.image_height();
    info->nlevel = m_image.level_count();
    return S_OK;
}

// ---- IKaViewerPty ----

HRESULT CKaViewerCore::ApplySettings(char const* text)
{
    CnOptions options(text ? text : "");
    m_renderer.SetResampleFunc(options);
    CnString value;
    if (options.get(value, "redraw") && value.compare_nocase(CnString("yes")) == 0) {
        m_motion.Reset();
        Invalidate(true);
    }
    if (options.get(value, "rubber")) {
        HRESULT hr = S_OK;
        if (value.view() == "on") hr = put_RmMode(true);
        if (value.view() == "off") hr = put_RmMode(false);
        if (!succeeded(hr)) return hr;
    }
    return S_OK;
}

HRESULT CKaViewerCore::AdoptImage(CPyramidImage* other)
{
    if (m_closing) return S_FALSE;
    CnString const wanted = m_request.GetURL();
    if (other && m_image.info_address().view() != wanted.view() && other->state() == 1
        && other->info_address().view() == wanted.view()) {
        ReloadImage(true, other);
        return S_OK;
    }
    ApplyViewRequest(true);
    return S_OK;
}

HRESULT CKaViewerCore::Snapshot(KaRect const& rect, std::vector<std::byte>& bmp)
{
    if (!m_renderer.HasImage()) return E_PENDING;
    auto clipped = clip_snapshot_rect(rect, m_image.image_width(), m_image.image_height());
    if (!clipped) return E_INVALIDARG;
    if (!snapshot_fits(*clipped)) return E_OUTOFMEMORY;
    auto picture = RenderToImage(*clipped);
    if (!picture) return E_FAIL;
    auto file = make_snapshot_bmp(*picture);
    if (!file) return E_OUTOFMEMORY;
    bmp = std::move(*file);
    return S_OK;
}

platform::gdi::BitmapPtr CKaViewerCore::RenderToImage(PixelRect const& r)
{
    int const w = int(r.width()), h = int(r.height());
    auto bitmap = gdi::Bitmap::create_section(w, h, 24, gdi::Orientation::TopDown);
    if (!bitmap) return nullptr;
    auto dc = gdi::DeviceContext::create_memory();
    dc->select(bitmap);
    auto& g = m_renderer.GetGeometry();
    gdi::Rect const window = g.GetWindow();
    ImagePoint const centre = g.GetCentre();
    double const magnification = g.GetMagnification();
    g.SetClamp(false);
    g.SetWindow({ 0, 0, w, h });
    gdi::Point const wc = g.GetWindowCentre();
    g.SetCentre(double(r.left + wc.x), double(r.top + wc.y));
    g.SetScale(1.0);
    std::vector<gdi::Rect> const rects { { 0, 0, w, h } };
    m_renderer.Paint(*dc, nullptr, true, rects, nullptr, nullptr);
    g.SetWindow(window);
    g.SetClamp(true);
    g.SetMagnification(magnification);
    g.SetCentre(centre.x, centre.y);
    dc->select(gdi::BitmapPtr());
    return bitmap;
}

// ---- IImageProvider ----

HRESULT CKaViewerCore::CheckThread(std::uint32_t thread_id) const
{
    return thread_id == m_thread_id ? S_OK : E_FAIL;
}

HRESULT CKaViewerCore::GetImage(CPyramidImage** image)
{
    if (!image) return E_POINTER;
    if (!m_renderer.HasImage()) return E_FAIL;
    *image = &m_image;
    return S_OK;
}

// ---- IViewerSite ----

void CKaViewerCore::InvalidateArea(KaRect const& rect, bool update)
{
    if (!ui::is_window(m_window) || !m_renderer.HasImage()) return;
    gdi::Rect r
        = m_renderer.GetGeometry().ImageToWindow(ImageRect { rect.left, rect.top, rect.right, rect.bottom });
    Redraw(r, update);
}

void CKaViewerCore::Redraw(gdi::Rect const& rect, bool update)
{
    if (!ui::is_window(m_window) || rect.left > rect.right || rect.top > rect.bottom) return;
    // Shapes far outside the window reach here with edges at the ends of the 32-bit range:
    // the margin saturates, and only the part inside the window is invalidated.
    auto const margin = [](std::int32_t edge, std::int32_t by) {
        return std::int32_t(std::clamp<std::int64_t>(std::int64_t(edge) + by, INT32_MIN, INT32_MAX));
    };
    gdi::Rect const grown { margin(rect.left, -10), margin(rect.top, -10), margin(rect.right, 10),
        margin(rect.bottom, 10) };
    gdi::Rect const shown = grown.intersect(ui::get_client_rect(m_window));
    if (!shown.is_empty()) ui::invalidate_rect(m_window, shown, ui::Erase::Yes);
    m_view_bitmap.SetState(CViewBitmap::kChanged);
    if (update && !m_motion.IsMoving()) ui::update_window(m_window);
}

ui::Hcursor CKaViewerCore::SetCursorById(int id)
{
    ui::Hcursor cursor = ui::Hcursor::null;
    if (id != 0) cursor = id > 30000 ? ui::load_cursor(nullptr, id) : ui::load_cursor(viewer_module(), id);
    // While a drag runs its own cursor shows; what is asked for meanwhile comes after it.
    if (m_dragging)
        m_cursor_after_drag = cursor;
    else
        m_cursor = cursor;
    return cursor;
}

CViewGeometry* CKaViewerCore::GetGeometry()
{
    return &m_renderer.GetGeometry();
}

bool CKaViewerCore::HitTest(int index, ILayerList** list)
{
    if (!list) return false;
    *list = nullptr;
    auto layer = m_renderer.GetLayerList(index);
    if (!layer) return false;
    *list = layer.detach();
    return true;
}

void CKaViewerCore::CaptureMouse(bool capture)
{
    if (capture) {
        if (m_capture_count++ == 0) ui::set_capture(m_window);
        return;
    }
    if (m_capture_count == 0) return;
    if (--m_capture_count == 0) ui::release_capture();
}

HRESULT CKaViewerCore::OnRubberChanging(std::int32_t edge, KaRect& rect)
{
    return RubberChanging(edge, rect);
}

HRESULT CKaViewerCore::MoveViewTo(KaPoint const& point)
{
    put_PositionX(point.x);
    put_PositionY(point.y);
    return UpdateImage();
}
