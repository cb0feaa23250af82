/*
 * Implements the viewer control's behaviour below the COM layer: window messages, painting,
 * property accessors and the site services used by objects drawn over the image. Window creation
 * wires up the zoom bar, timers, elements, child object and markup. Destruction first sets
 * m_closing, which makes OnDraw and most setters refuse work, and then tears these parts down in
 * order. Painting goes straight to the window while the view moves and through a view bitmap once
 * it rests. DrawView records whether the picture was complete, which IsPictureFinal later reads.
 * Geometry and layer lists belong to m_renderer, and every part reaches them through it.
 */
#include "viewer/control/ka_viewer_core.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/text_conversions.h"
#include "platform/base/file_time.h"
#include "platform/base/thread.h"
#include "platform/gdi/blit.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "viewer/common/image_address.h"
#include "viewer/control/debug_trace.h"
#include "viewer/control/scale_request.h"
#include "viewer/control/snapshot_bmp.h"
#include "viewer/elements/element_style.h"
#include "viewer/resources/version_info.h"
#include "viewer/resources/viewer_resources.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <cmath>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// When a paint is clipped to more update rectangles than this, it is done over the whole view area
// instead.
constexpr int kMaxClipRects = 16;

// Accepts 0 to 3 inclusive, so -1 and 4 are rejected.
bool is_valid_scroll_mode(std::int16_t mode)
{
    return mode >= 0 && mode <= 3;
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

// Binds the view request to the renderer and records the calling thread as the only one
// CheckThread accepts.
HRESULT CKaViewerCore::FinalConstruct()
{
    m_request.Bind(&m_renderer);
    auto module = viewer_module();
    // The animated busy cursor is preferred. When its resource is missing or empty, or no cursor
    // can be made from it, the static busy cursor is loaded instead.
    if (auto ani = platform::base::find_resource(
            module, std::string(viewer_res::kAniCursorType), viewer_res::IDC_BUSY_ANIMATED);
        ani && !ani->empty())
        m_busy_cursor = ui::create_cursor_from_resource(*ani);
    if (m_busy_cursor == ui::Hcursor::null) m_busy_cursor = ui::load_cursor(module, viewer_res::IDC_BUSY);
    m_cursor_216 = ui::load_cursor(module, viewer_res::IDC_GRAB_OPEN);
    m_cursor_217 = ui::load_cursor(module, viewer_res::IDC_GRAB_CLOSED);
    m_thread_id = platform::base::current_thread_id();
    DebugTrace(0, "CKaViewer::FinalConstruct()...");
    // A failed command map build stops construction before the keyword map is built.
    if (HRESULT hr = BuildCommandMap(); !succeeded(hr)) return hr;
    return m_scroller.BuildKeywordMap();
}

void CKaViewerCore::FinalRelease()
{
    DebugTrace(0, "CKaViewer::FinalRelease()...");
}

// Letters A to D and F select their own timers. E and every other character give m_timer_e.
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
    case 'F':
        return m_timer_f;
    default:
        return m_timer_e;
    }
}

bool CKaViewerCore::ProcessWindowMessage(
    ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam, ui::LRESULT& result)
{
    // Until WM_CREATE has stored the window, input messages go straight to the switch below. After
    // that, OnInputMessage may claim them first.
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
    // Reports the background as already erased, so nothing is filled before OnDraw paints.
    case ui::WM_ERASEBKGND:
        result = 1;
        return true;
    case ui::WM_VSCROLL:
        // Without an image the scroll message is left to default handling. With one, the view
        // zooms to the zoom bar's thumb position.
        if (!m_renderer.HasImage()) return false;
        ZoomToBarPosition(m_zoom_bar.GetPosition());
        result = 0;
        return true;
    case ui::WM_MOUSEWHEEL:
        result = 0;
        // OnMouseWheel and OnZoomBarCommand decide whether their message counts as handled.
        return OnMouseWheel(wparam);
    case ui::WM_COMMAND:
        result = 0;
        return OnZoomBarCommand(wparam);
    default:
        return false;
    }
}

// Returns 0 to let creation go on. A zoom bar that cannot be made gives 1, and a failed child
// object gives -1.
ui::LRESULT CKaViewerCore::OnCreate(ui::Hwnd window)
{
    m_window = window;
    if (m_zoom_bar.Create(window, {}, ui::WS_CHILD, kZoomBarId) == ui::Hwnd::null) return 1;
    m_zoom_bar.SetDefaultBackground(m_renderer.GetBackgroundColour());
    // Timers A to D and F are attached before the settings and elements are set up. Timer E is
    // attached and started only after UpdateImage, as the last step.
    m_timer_a.attach(window);
    m_timer_b.attach(window);
    m_timer_c.attach(window);
    m_timer_d.attach(window);
    m_timer_f.attach(window);
    LoadUserSettings(m_settings);
    SetUpElements();
    if (!CreateChildObject()) return -1;
    // The markup is bound once the child object exists. If layer list 0 is missing, the markup
    // stays unbound.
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
    // The zoom bar's width is taken off the right side only when the bar is shown and not in auto
    // mode. In auto mode the view keeps the full client width.
    if (!m_zoom_bar.IsAutoMode() && m_zoom_bar.IsVisible()) area.right -= m_zoom_bar.GetSize();
    return area;
}

void CKaViewerCore::OnSize(ui::WPARAM type, int width, int height)
{
    // A minimised window keeps its last layout.
    if (type == ui::SIZE_MINIMIZED) return;
    int const bar = m_zoom_bar.GetSize();
    // The bar sits at the right edge over the full height: a 300-pixel-wide window with a 20-pixel
    // bar puts it at x 280.
    ui::set_window_pos(m_zoom_bar.window(), ui::Hwnd::null, width - bar, 0, bar, height, ui::SWP_NOZORDER);
    gdi::Rect area = GetViewArea();
    // A window narrower than the bar would give a negative width, so the area is clamped to empty
    // instead.
    area.right = std::max(area.right, area.left);
    area.bottom = std::max(area.bottom, area.top);
    m_renderer.GetGeometry().SetWindow(area);
    // Direct painting stays marked until a paint ends uninterrupted, at which point OnDraw clears
    // it.
    m_motion.SetDirectPaint(true);
    m_motion.Touch();
    NotifyViewChange();
}

void CKaViewerCore::OnDestroy()
{
    // Set first so that OnDraw and the setters stop doing work while the rest is torn down.
    m_closing = true;
    // Playback ends as Stopped before the image closes. The pools, the image and the tile memory
    // are closed only after the renderer has let go of the image.
    EndPlay(pexo::PlayEnd::Stopped);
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
    // The zoom bar is closed by a posted message, so it goes away after this handler has returned.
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

// erase also asks for the background to be erased. Nothing happens before the window exists or
// after it is gone.
void CKaViewerCore::Invalidate(bool erase)
{
    if (ui::is_window(m_window))
        ui::invalidate_rect(m_window, std::nullopt, erase ? ui::Erase::Yes : ui::Erase::No);
}

// ---- Painting ----

bool CKaViewerCore::IsInputPending() const
{
    // Only a pending mouse wheel message, which is left in the queue, lets a paint break off.
    // While the scroller plays or the view moves, input never cuts a paint short.
    if (m_scroller.IsPlaying() || m_motion.IsMoving()) return false;
    if (!ui::get_input_state()) return false;
    ui::Message message;
    return ui::peek_message(message, m_window, ui::WM_MOUSEWHEEL, ui::WM_MOUSEWHEEL, ui::PM_NOREMOVE);
}

bool CKaViewerCore::IsPastPaintDeadline() const
{
    // A deadline of 0 means there is none. Otherwise the paint is late once the 64-bit tick count
    // reaches the deadline.
    return m_paint_deadline_ms != 0 && platform::base::tick_count64() >= m_paint_deadline_ms;
}

bool CKaViewerCore::is_picture_complete() const
{
    return m_picture_complete;
}

bool CKaViewerCore::IsPictureFinal() const
{
    // Each of these means the picture on screen may still change: the control is closing, there is
    // no window or no image, or timer B is running.
    if (m_closing || !ui::is_window(m_window) || !m_renderer.HasImage() || m_timer_b.is_running())
        return false;
    // The last paint at rest must have finished every tile without interruption, and the loader
    // must report state 1.
    if (!m_picture_complete || GetLoaderState() != 1) return false;
    // A tile that arrived after the last paint is not on screen until the repaint timer has
    // taken it from the done list and painted its place.
    if (!m_request_pool.HasNoDone() || !m_prefetch_pool.HasNoDone()) return false;
    if (!ui::get_update_rect(m_window).is_empty()) return false;
    // The repaint timer still owes the one full repaint at rest.
    return m_full_redraw || m_renderer.GetGeometry().GetScale() < kRestRepaintScale;
}

HRESULT CKaViewerCore::OnDraw(gdi::DeviceContext& dc, std::span<gdi::Rect const> rects)
{
    // While the control closes, nothing is painted and S_FALSE is returned.
    if (m_closing) return S_FALSE;
    gdi::Rect const area = GetViewArea();
    m_last_clip.clear();
    // Up to 16 update rectangles are kept as the clip, plus the progress bar's place. With no
    // rectangles or with 17 or more, the clip is the whole view area.
    if (!rects.empty() && rects.size() <= std::size_t(kMaxClipRects)) {
        m_last_clip.assign(rects.begin(), rects.end());
        // The progress bar blends with what lies under it: that must be painted afresh
        // first, or the bar would blend with its own last picture.
        if (auto bar = ProgressRect(area)) m_last_clip.push_back(*bar);
    } else {
        m_last_clip.push_back(area);
    }
    bool interrupted = false;
    // The paint goes straight to the window while the view is unsettled or the view bitmap cannot
    // be prepared. The bitmap is then marked for a full redraw.
    if (!m_motion.IsSettled() || !PrepareViewBitmap(area)) {
        // While the view moves it is painted straight into the window; the bitmap is drawn
        // whole once it rests.
        m_view_bitmap.SetState(CViewBitmap::kFullRedraw);
        interrupted = DrawView(dc, area, m_last_clip);
        // A moving view skips the progress bar and the follow-up below.
        if (m_motion.IsMoving()) return S_OK;
        if (!interrupted) m_progress.Draw(dc, &area);
    } else {
        // At rest the view is drawn into the bitmap. Only an uninterrupted paint gets the progress
        // bar on top, is copied to the window and resets the bitmap.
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
    // Without an image, the background, logo, status and text are drawn, and the paint counts as
    // uninterrupted.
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
    // pending lets the renderer break off for input, and any break-off comes back in interrupted.
    m_renderer.Paint(dc, &pending, m_full_redraw, rects, &progress, &interrupted);
    if (m_motion.IsMoving()) {
        // The picture of the last paint at rest is gone: the next one at rest tells anew.
        m_picture_complete = false;
        m_painted_moving = true;
        return interrupted;
    }
    m_painted_moving = false;
    // Complete means every counted tile is done. For example, 12 done of 16 restarts timer C,
    // releases the bitmap and shows the progress bar at 12 of 16.
    bool const complete = progress.done == progress.total;
    m_picture_complete = complete && !interrupted;
    // Tile counts are kept only from a complete, uninterrupted paint, and they answer the
    // IPictureState queries.
    if (m_picture_complete) m_unread_tiles = { progress.unread, progress.tiles, progress.waiting };
    ScheduleRetry();
    if (!complete) {
        m_timer_c.restart();
        m_view_bitmap.Hold(false);
    } else if (m_motion.IsDirectPaint()) {
        m_view_bitmap.Hold(true);
    }
    // The progress bar is visible exactly while tiles are missing, and its visibility is set only
    // when that changes.
    if (m_progress.IsVisible() != !complete) m_progress.SetVisible(!complete);
    m_progress.SetProgress(progress.done, progress.total);
    return interrupted;
}

// ---- Events ----

HRESULT CKaViewerCore::FireSimple(std::int32_t dispid)
{
    return Fire({ dispid, 0, {}, {} });
}

void CKaViewerCore::NotifyViewChange()
{
    // Nothing fires without an image. The flag stops a handler that changes the view from firing
    // ViewChange again inside itself.
    if (!m_renderer.HasImage() || m_in_view_change) return;
    m_in_view_change = true;
    FireSimple(ka_event_dispid::ViewChange);
    m_in_view_change = false;
}

HRESULT CKaViewerCore::FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2)
{
    // The result of firing is dropped, so callers get S_OK every time.
    Fire({ ka_event_dispid::Event, id, std::move(p1), std::move(p2) });
    return S_OK;
}

HRESULT CKaViewerCore::OnRubberState(std::uint8_t state, std::uint8_t changed)
{
    // Only a change in bit 1 or bit 4 fires. The value is 0 whenever state has bit 4 set and is
    // state's bit 1 otherwise: state 5 gives 0, state 3 gives 1 and state 2 gives 0.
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
    // A host veto leaves the address as it was and returns S_FALSE.
    if (RequestEdit(ka_dispid::ImageURL) == S_FALSE) return S_FALSE;
    bool resolved = false;
    // Relative addresses go through ResolveRelative. resolved records whether that produced a
    // name, and only the trace below depends on it.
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
    // Closing or a veto returns S_FALSE with the request unchanged. Otherwise the new value is
    // stored and the host is told of the change and the dirty state.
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
    // requested_scale gives nothing for values it rejects, which results in E_INVALIDARG after the
    // veto check.
    auto scale = requested_scale(value);
    if (!scale) return E_INVALIDARG;
    m_request.SetScale(*scale);
    // The whole-image scale also recentres the request on the image midpoint, rounded down: a 1001
    // by 600 image gives 500, 300. Without an image, the centre is left as it was.
    if (*scale == kWholeImageScale && m_renderer.HasImage()) {
        m_request.SetX(std::floor(m_image.image_width() / 2.0));
        m_request.SetY(std::floor(m_image.image_height() / 2.0));
    }
    return S_OK;
}

HRESULT CKaViewerCore::get_BackStyle(std::string& style) const
{
    // The style text is the background colour entry followed by the logo's own style.
    CnString const text = element_style::WriteColorValue("background-color", m_renderer.GetBackgroundColour())
        + m_logo.WriteStyle();
    style.assign(text.c_str(), std::size_t(text.length()));
    return S_OK;
}

HRESULT CKaViewerCore::put_BackStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    // A null style is read as empty. The logo parses the full text before the background colour is
    // picked out of it.
    char const* const text = style ? style : "";
    m_logo.ParseStyle(text);
    CnOptions options(text);
    CnString value;
    // A background-color entry recolours the renderer, the elements and the zoom bar's default
    // background together. Without one, they all keep their colours.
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
    // The same text styles both the status line and the text element.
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
    // Size, visibility and auto mode are read before parsing, so a change in any of them can be
    // detected.
    int const size = m_zoom_bar.GetSize();
    bool const visible = m_zoom_bar.IsVisible(), automatic = m_zoom_bar.IsAutoMode();
    m_zoom_bar.ParseStyle(style ? style : "");
    m_motion.Touch();
    if ((size != m_zoom_bar.GetSize() || visible != m_zoom_bar.IsVisible()
            || automatic != m_zoom_bar.IsAutoMode())
        && ui::is_window(m_window)) {
        gdi::Rect const client = ui::get_client_rect(m_window);
        // A WM_SIZE with the current client size runs OnSize again at once, which moves the bar
        // and resizes the view area.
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
    // Reports -1 whatever was set.
    count = -1;
    return S_OK;
}

HRESULT CKaViewerCore::put_ViewLevelCount(std::int16_t count)
{
    if (m_closing) return S_FALSE;
    // The count becomes the minimum view level and the maximum is set to -2. Both go through
    // level_code into the geometry.
    m_min_view_level = count;
    m_max_view_level = -2;
    m_renderer.GetGeometry().SetMinLevel(level_code(m_min_view_level));
    m_renderer.GetGeometry().SetMaxLevel(level_code(m_max_view_level));
    ReapplyLevels();
    return S_OK;
}

void CKaViewerCore::ReapplyLevels()
{
    // Without an image the levels are only stored in the geometry. With one, the zoom bar is
    // rebuilt and the view is zoomed again at its current magnification under the new limits.
    if (!m_renderer.HasImage()) return;
    SetUpZoomBar();
    m_renderer.Zoom(m_renderer.GetGeometry().GetMagnification());
    ThumbFollows();
    m_motion.Touch();
    // Clearing this makes IsPictureFinal wait for the full repaint at rest again, unless the scale
    // is below kRestRepaintScale.
    m_full_redraw = false;
    ViewChangeNotice();
}

HRESULT CKaViewerCore::get_ImageWidth(double& width) const
{
    // With no image the value reads 0 and the result is S_FALSE.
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
    // Accepts 0 to 7, so 8 and -1 give E_INVALIDARG.
    if (mode < 0 || mode > 7) return E_INVALIDARG;
    m_dmode = mode;
    return S_OK;
}

HRESULT CKaViewerCore::GetVersionID(std::int32_t* version) const
{
    if (!version) return E_POINTER;
    // The version block is read from this module's resources on every call.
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

HRESULT CKaViewerCore::GetViewInfo(KaViewInfo* info) const
{
    if (!info) return E_POINTER;
    // The view info needs a loaded image's geometry. Until then the result is E_PENDING and info
    // is not written.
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
    // With no image the result is S_FALSE and info is left untouched.
    if (!m_renderer.HasImage()) return S_FALSE;
    info->width = m_image.image_width();
    info->height = m_image.image_height();
    info->nlevel = m_image.level_count();
    return S_OK;
}

// ---- IKaViewerPty ----

HRESULT CKaViewerCore::ApplySettings(char const* text)
{
    // A null text is read as empty, and the resample settings are taken from the options first.
    CnOptions options(text ? text : "");
    m_renderer.SetResampleFunc(options);
    CnString value;
    // redraw=yes, in any letter case, resets motion and repaints with erase.
    if (options.get(value, "redraw") && value.compare_nocase(CnString("yes")) == 0) {
        m_motion.Reset();
        Invalidate(true);
    }
    if (options.get(value, "rubber")) {
        HRESULT hr = S_OK;
        // rubber must be exactly on or off, and any other value is ignored. A failing put_RmMode
        // result is returned.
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
    // The other image is adopted only when this control's image is not already at the requested
    // address, the other is in state 1 and its address is the requested one. Otherwise, the view
    // request is applied again.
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
    // The steps fail in order: no image gives E_PENDING, a rectangle clip_snapshot_rect rejects
    // gives E_INVALIDARG, a rectangle too large for snapshot_fits gives E_OUTOFMEMORY, a failed
    // render gives E_FAIL, and a failed BMP build gives E_OUTOFMEMORY. bmp is written only on
    // success.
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
    // The picture is rendered at scale 1 into a 24-bit top-down section, so each image pixel of r
    // becomes one bitmap pixel.
    int const w = int(r.width()), h = int(r.height());
    auto bitmap = gdi::Bitmap::create_section(w, h, 24, gdi::Orientation::TopDown);
    if (!bitmap) return nullptr;
    auto dc = gdi::DeviceContext::create_memory();
    dc->select(bitmap);
    auto& g = m_renderer.GetGeometry();
    // The window, centre and magnification are saved because the shared geometry is changed below.
    gdi::Rect const window = g.GetWindow();
    ImagePoint const centre = g.GetCentre();
    double const magnification = g.GetMagnification();
    // Clamping is turned off so the centre can be placed anywhere, including near the image edges.
    g.SetClamp(false);
    g.SetWindow({ 0, 0, w, h });
    gdi::Point const wc = g.GetWindowCentre();
    // The centre makes the bitmap's top-left fall on r's top-left. For example, r at 100, 50 with
    // a window centre of 100, 50 gives a centre of 200, 100.
    g.SetCentre(double(r.left + wc.x), double(r.top + wc.y));
    g.SetScale(1.0);
    std::vector<gdi::Rect> const rects { { 0, 0, w, h } };
    // There is no input check and no progress count, so the paint runs to the end as a full
    // redraw.
    m_renderer.Paint(*dc, nullptr, true, rects, nullptr, nullptr);
    // The window is restored before clamping is turned back on, then the magnification and the
    // centre, which puts the view back as it was.
    g.SetWindow(window);
    g.SetClamp(true);
    g.SetMagnification(magnification);
    g.SetCentre(centre.x, centre.y);
    // The bitmap is deselected so it can be used outside the memory device context.
    dc->select(gdi::BitmapPtr());
    return bitmap;
}

// ---- IImageProvider ----

HRESULT CKaViewerCore::CheckThread(std::uint32_t thread_id) const
{
    // Only the thread recorded in FinalConstruct passes, and any other gets E_FAIL.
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
    // Image coordinates are turned into window coordinates. With no window or no image, nothing is
    // invalidated.
    if (!ui::is_window(m_window) || !m_renderer.HasImage()) return;
    gdi::Rect r
        = m_renderer.GetGeometry().ImageToWindow(ImageRect { rect.left, rect.top, rect.right, rect.bottom });
    Redraw(r, update);
}

void CKaViewerCore::Redraw(gdi::Rect const& rect, bool update)
{
    // Inverted rectangles are ignored.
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
    // With update set the window paints at once, except while the view moves.
    if (update && !m_motion.IsMoving()) ui::update_window(m_window);
}

ui::Hcursor CKaViewerCore::SetCursorById(int id)
{
    ui::Hcursor cursor = ui::Hcursor::null;
    // Ids above 30000 are loaded with no module, smaller non-zero ids come from the viewer module,
    // and 0 gives a null cursor.
    if (id != 0) cursor = id > 30000 ? ui::load_cursor(nullptr, id) : ui::load_cursor(viewer_module(), id);
    // While a drag runs its own cursor shows; what is asked for meanwhile comes after it.
    if (m_dragging)
        m_cursor_after_drag = cursor;
    else
        m_cursor = cursor;
    // The loaded cursor is returned whether it shows now or after the drag.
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
    // Forwards to the RubberChanging hook, which CKaViewer overrides.
    return RubberChanging(edge, rect);
}
