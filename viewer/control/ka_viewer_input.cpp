// The viewer's mouse and keys: the overlays see the mouse first, then the scroll modes of the
// two buttons move the view (velocity and grab drags in a modal loop, click-to-move,
// double-click centring); keys become events; the zoom bar's "mb" button opens the
// information page.
#include "foundation/strings/c_number.h"
#include "platform/base/wait.h"
#include "platform/shell/shell_open.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "viewer/control/debug_trace.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/objects/child_object.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <cmath>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// The WM_COMMAND id that OnInputMessage turns into OpenSitePage.
constexpr int kInfoPageCommand = 100;
// The drag loop scrolls, then pauses this long so that the pointer can move on.
constexpr unsigned kDragPauseMs = 10;
// The longest wait of a drag pass that did not scroll, for the next message.
constexpr auto kDragIdleWait = std::chrono::milliseconds(10);
// Each drag pass's time is clamped into this range: a pass of zero time still counts as a tiny
// step, and a long stall counts as at most 500 ms, so the velocity drag cannot leap.
constexpr double kMinPassMs = 0.0000001;
constexpr double kMaxPassMs = 500.0;

// Modes 1 (velocity) and 3 (grab) run DragLoop and mode 2 moves on a click; other values do
// nothing.
bool is_drag_mode(std::int16_t mode)
{
    return mode == 1 || mode == 3;
}

} // namespace

// ---- The overlays ----

IOverlayInput* CKaViewerCore::ActiveOverlayInput() const
{
    // The overlay that owns the mouse now comes first; otherwise the child object's input is used,
    // which may be null.
    if (auto* overlay = OverlayMouseInput()) return overlay;
    return m_child_input.get();
}

IOverlayInput* CKaViewerCore::EscapeOverlayInput() const
{
    // Escape clears the rubber band when there is one, otherwise the child object.
    if (auto* band = RubberBandInput()) return band;
    return m_child_input.get();
}

bool CKaViewerCore::CreateChildObject()
{
    IViewerSite* const site = ViewerSite();
    // With no site there is nothing to attach, and this still counts as success. Only a failed
    // create returns false; a failed Attach drops the child and also returns true.
    if (!site) return true;
    auto child = CChildObject::create();
    if (!child) return false;
    if (!child->Attach(site)) return true;
    // The input pointer is taken from the same object before that object is moved into m_child.
    m_child_input = platform::com::Ptr<IOverlayInput>(child.get());
    m_child = std::move(child);
    return true;
}

void CKaViewerCore::ReleaseChildObject()
{
    // The child is detached from the site before it is released.
    if (m_child) m_child->Attach(nullptr);
    m_child.reset();
    m_child_input.reset();
}

HRESULT CKaViewerCore::FireOverlayEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2)
{
    FireEvent(id, std::move(p1), std::move(p2));
    // An overlay that fires from its own mouse handling starts no second round of it.
    if (!m_closing && !m_following_event) {
        // The flag guards against re-entry: if the synthetic move makes an overlay fire again,
        // that nested call skips this step.
        m_following_event = true;
        SyntheticMouseMove();
        m_following_event = false;
    }
    return S_OK;
}

// ---- Messages ----

bool CKaViewerCore::OnInputMessage(
    ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam, ui::LRESULT& result)
{
    gdi::Point const point = ui::point_from_lparam(lparam);
    // The result stays 0 except when the cursor is set.
    result = 0;
    switch (message) {
    case ui::WM_MOUSEMOVE:
        // The zoom bar may appear when the pointer comes near, but only while an image is loaded.
        if (m_renderer.HasImage()) m_zoom_bar.ShowIfNear();
        FireMouseEvent(u"move", point);
        if (auto* overlay = ActiveOverlayInput()) overlay->MouseMove(point, std::uint32_t(wparam));
        return true;
    case ui::WM_LBUTTONDOWN:
        return OnButtonDown(0, wparam, point);
    case ui::WM_LBUTTONUP: {
        auto* overlay = ActiveOverlayInput();
        if (overlay) overlay->ButtonUp(0, point, std::uint32_t(wparam));
        FireMouseEvent(u"up", point);
        // The release counts as handled only when an overlay received it.
        return overlay != nullptr;
    }
    case ui::WM_LBUTTONDBLCLK:
        // A left double-click is always handled; a right one is handled according to its scroll
        // mode.
        OnDoubleClick(0, wparam, point);
        return true;
    case ui::WM_RBUTTONDOWN:
        return OnButtonDown(1, wparam, point);
    case ui::WM_RBUTTONDBLCLK:
        return OnDoubleClick(1, wparam, point);
    case ui::WM_MBUTTONDOWN:
        // The middle button only takes focus and is left unhandled.
        ui::set_focus(m_window);
        return false;
    case ui::WM_SETCURSOR:
        // The own cursor is set only when one is held and the message is for this window;
        // otherwise default handling chooses the cursor.
        if (m_cursor == ui::Hcursor::null || ui::hwnd_from_param(std::intptr_t(wparam)) != m_window)
            return false;
        ui::set_cursor(m_cursor);
        // Returning TRUE from WM_SETCURSOR tells Windows the cursor is set.
        result = 1;
        return true;
    case ui::WM_KEYDOWN:
        // Escape clears an overlay before the KeyDown event fires; key messages stay unhandled so
        // that default handling goes on.
        if (int(wparam) == ui::VK_ESCAPE) {
            if (auto* overlay = EscapeOverlayInput()) overlay->Clear();
        }
        FireEvent(ka_event_id::KeyDown, std::int32_t(wparam), {});
        return false;
    case ui::WM_KEYUP:
        FireEvent(ka_event_id::KeyUp, std::int32_t(wparam), {});
        return false;
    case ui::WM_COMMAND:
        if (ui::lo_word(wparam) != kInfoPageCommand) return false;
        OpenSitePage();
        return true;
    default:
        return false;
    }
}

bool CKaViewerCore::OnButtonDown(int button, ui::WPARAM keys, gdi::Point point)
{
    // The right button only scrolls, according to its own mode; overlays never see it.
    if (button == 1) {
        bool moved = false;
        switch (m_rbtn_scroll_mode) {
        case 2:
            return MoveTo(point);
        case 1:
        case 3:
            return DragLoop(point, 1, moved);
        default:
            return false;
        }
    }
    // For a left press, focus comes first, then an overlay may take the press. A press an overlay
    // takes skips scrolling and fires "down" at once.
    ui::set_focus(m_window);
    auto* overlay = ActiveOverlayInput();
    if (overlay) {
        bool taken = false;
        overlay->ButtonDown(0, point, std::uint32_t(keys), taken);
        if (taken) {
            FireMouseEvent(u"down", point);
            return true;
        }
    }
    bool ran = false;
    if (is_drag_mode(m_lbtn_scroll_mode)) {
        bool moved = false;
        ran = DragLoop(point, 0, moved);
        // The loop took the release: it is seen once more, by the overlays and as an event.
        if (ran && !m_closing)
            ui::post_message(m_window, ui::WM_LBUTTONUP, keys, ui::lparam_from_point(point));
    } else if (m_lbtn_scroll_mode == 2) {
        ran = MoveTo(point);
    }
    // During close no event fires, and the press counts as handled.
    if (m_closing) return true;
    FireMouseEvent(u"down", point);
    // The press is handled if a scroll ran or an overlay exists, even when that overlay did not
    // take it.
    return ran || overlay != nullptr;
}

bool CKaViewerCore::OnDoubleClick(int button, ui::WPARAM keys, gdi::Point point)
{
    if (button == 1) {
        switch (m_rbtn_scroll_mode) {
        case 2:
            return MoveTo(point);
        case 1:
        case 3:
            return CenterOnPoint(point);
        default:
            return false;
        }
    }
    bool taken = false;
    if (auto* overlay = ActiveOverlayInput()) overlay->DoubleClick(0, point, std::uint32_t(keys), taken);
    // In a drag mode, a double-click that no overlay took centres the view on the point.
    if (!taken && is_drag_mode(m_lbtn_scroll_mode)) CenterOnPoint(point);
    FireMouseEvent(u"dblclk", point);
    return true;
}

void CKaViewerCore::FireMouseEvent(char16_t const* action, gdi::Point point)
{
    // Fires only when mouse events are on and an image is loaded. The window point becomes image
    // coordinates, is formatted by c_number::point, and is widened byte by byte.
    if (!m_mouse_events || !m_renderer.HasImage()) return;
    ImagePoint const p = m_renderer.GetGeometry().WindowToImage(point);
    std::string const text = c_number::point(p.x, p.y);
    std::u16string where(text.begin(), text.end());
    FireEvent(ka_event_id::MouseAction, std::u16string(action), std::move(where));
}

// ---- Moving the view ----

bool CKaViewerCore::DragLoop(gdi::Point press, int button, bool& moved)
{
    moved = false;
    // With no image, no window, or the control closing, no loop runs and false is returned.
    if (!m_renderer.HasImage() || !ui::is_window(m_window) || m_closing) return false;
    // A handler run inside the loop may release the control: it stays until the loop ends.
    auto const keep = KeepAlive();
    bool const grab = (button == 0 ? m_lbtn_scroll_mode : m_rbtn_scroll_mode) == 3;
    ui::UINT const down_message = button == 0 ? ui::WM_LBUTTONDOWN : ui::WM_RBUTTONDOWN;
    ui::UINT const up_message = button == 0 ? ui::WM_LBUTTONUP : ui::WM_RBUTTONUP;
    ui::UINT const double_message = button == 0 ? ui::WM_LBUTTONDBLCLK : ui::WM_RBUTTONDBLCLK;
    int const key = button == 0 ? ui::VK_LBUTTON : ui::VK_RBUTTON;

    ui::set_focus(m_window);
    // Capture keeps the mouse messages coming here while the loop pumps; the cursor from before
    // the drag is saved so it can be put back.
    ui::set_capture(m_window);
    m_cursor_after_drag = m_cursor;
    m_dragging = true;
    // A grab drag shows m_cursor_216 until the first move and m_cursor_217 from then on; a
    // velocity drag shows the busy cursor.
    m_cursor = grab ? m_cursor_216 : m_busy_cursor;
    ui::set_cursor(m_cursor);
    gdi::Rect const area = GetViewArea();
    double last_ms = Now() * 1000.0;
    // The carries hold the fractional pixels that the velocity drag has not yet scrolled.
    double carry_x = 0.0, carry_y = 0.0;
    m_motion.BeginMove();
    m_timer_c.stop();
    // The motion tracker, repaint timer and loader priority are switched to moving here and put
    // back after the loop.
    SetLoaderPriority(true);
    gdi::Point previous = ui::screen_to_client(m_window, ui::get_cursor_pos());
    // The progress bar is repainted at once, before the loop takes over the message pump.
    if (auto bar = ProgressRect(area)) {
        ui::invalidate_rect(m_window, *bar, ui::Erase::No);
        ui::update_window(m_window);
    }

    bool grabbing = false;
    std::optional<int> quit_code;
    // Where the button was let go, when the drag ended by its release.
    std::optional<gdi::Point> release;
    for (;;) {
        bool ended = false;
        bool saw_move = false;
        ui::Message message;
        // Each pass drains the queue for all windows until a quit, the release, or closing ends
        // it.
        while (!ended && !m_closing && ui::peek_message(message, ui::Hwnd::null, 0, 0, ui::PM_REMOVE)) {
            ui::UINT const m = message.message;
            if (m == ui::WM_QUIT) {
                // The quit is held back and posted again after the loop.
                quit_code = int(message.wparam);
                ended = true;
            } else if (m == up_message) {
                release = ui::point_from_lparam(message.lparam);
                ended = true;
            } else if (m == ui::WM_MOUSEMOVE) {
                // Moves are only noted here; the position is read from the cursor below.
                saw_move = true;
            } else if (m == down_message || m == double_message) {
                // Swallowed: the drag owns the button.
            } else {
                // Other messages are handled as usual, so the rest of the program keeps running
                // during the drag.
                ui::translate_message(message);
                ui::dispatch_message(message);
                // Whoever took the capture or cancelled the mode ends the drag.
                if (m == ui::WM_CAPTURECHANGED || m == ui::WM_CANCELMODE) ended = true;
            }
        }
        // The drag also ends when capture is lost, when the button is found up without a release
        // message, or when the control is closing.
        if (m_closing || ui::get_capture() != m_window || !(ui::get_async_key_state(key) & 0x8000)) {
            // A release already queued is the drag's own.
            if (!m_closing && !release && ui::get_capture() == m_window) {
                // The cursor's place stands in for the release point, unless a release for this
                // window is already queued, whose point then replaces it.
                release = ui::screen_to_client(m_window, ui::get_cursor_pos());
                if (ui::peek_message(message, m_window, up_message, up_message, ui::PM_REMOVE))
                    release = ui::point_from_lparam(message.lparam);
            } else if (!m_closing && !release) {
                // When capture went elsewhere, a queued release for this window is dropped, so it
                // does not reach the handlers.
                ui::peek_message(message, m_window, up_message, up_message, ui::PM_REMOVE);
            }
            ended = true;
        }
        if (ended) {
            // The grabbed image follows the pointer to where it was let go, also when the last
            // moves and the release came in one pass.
            if (grab && release && !m_closing && !quit_code
                && SmoothScroll(previous.x - release->x, previous.y - release->y, area, 0))
                moved = true;
            break;
        }

        gdi::Point const pointer = ui::screen_to_client(m_window, ui::get_cursor_pos());
        double const now_ms = Now() * 1000.0;
        // Each pass's time is measured from the previous pass.
        double const dt = std::clamp(now_ms - last_ms, kMinPassMs, kMaxPassMs);
        last_ms = now_ms;
        int dx = 0, dy = 0;
        if (!grab) {
            // In a velocity drag, speed grows with the pointer's distance from the press. With
            // ScrollSens 50 and a 20 ms pass, f is 10, so a pointer 3 px right of the press
            // scrolls 30 px.
            double const f = dt * m_settings.ScrollSens * 0.01;
            double const step_x = (pointer.x - press.x) * f + carry_x;
            double const step_y = (pointer.y - press.y) * f + carry_y;
            // Truncation is toward zero and the remainder is carried: steps of 0.4 per pass give
            // 0, 0, then 1 (1.2) with 0.2 carried.
            dx = int(std::trunc(step_x));
            dy = int(std::trunc(step_y));
            carry_x = step_x - dx;
            carry_y = step_y - dy;
        } else if (saw_move) {
            // In a grab drag the view moves by the pointer's change since the last pass, with the
            // opposite sign, so the image follows the pointer.
            if (!grabbing) {
                grabbing = true;
                m_cursor = m_cursor_217;
                ui::set_cursor(m_cursor);
            }
            dx = previous.x - pointer.x;
            dy = previous.y - pointer.y;
            previous = pointer;
        }
        bool const scrolled = SmoothScroll(dx, dy, area, kDragPauseMs);
        if (scrolled) moved = true;
        if (m_closing) break;
        // Tiles finished during the pass are painted from their region, because the repaint timer
        // is stopped during the drag.
        if (auto region = m_renderer.TakeDoneRegion(); region && !region->is_empty())
            ui::invalidate_region(m_window, *region, ui::Erase::No);
        // A pass that scrolled loops at once; a pass that did not waits up to kDragIdleWait for a
        // message.
        if (!scrolled) ui::wait_message(kDragIdleWait);
    }

    m_dragging = false;
    // During close, the motion, timer, priority, cursor and capture are not put back.
    if (!m_closing) {
        m_motion.EndMove();
        m_timer_c.restart();
        SetLoaderPriority(false);
        m_cursor = m_cursor_after_drag;
        ui::set_cursor(m_cursor);
        if (ui::get_capture() == m_window) ui::release_capture();
    }
    // The quit belongs to the loop outside this one.
    if (quit_code) ui::post_quit_message(*quit_code);
    // Returns true because the loop ran, whether or not the view moved; moved tells which.
    return true;
}

bool CKaViewerCore::SmoothScroll(int dx, int dy, gdi::Rect const& area, unsigned pause_ms)
{
    // Returns false for a zero step or when the renderer refuses to scroll.
    if (dx == 0 && dy == 0) return false;
    // A pending whole repaint is cleared and painted before any pixels are shifted.
    if (m_full_redraw) {
        m_full_redraw = false;
        Invalidate(true);
        m_motion.Touch();
        ui::update_window(m_window);
    }
    SyntheticMouseMove();
    std::int32_t sx = dx, sy = dy;
    bool free = false;
    // sx and sy are passed by reference, and their values after Scroll drive the window scroll.
    // When free is true, the window's pixels are shifted and only the uncovered strips are
    // invalidated; otherwise the whole view is invalidated.
    if (!m_renderer.Scroll(sx, sy, free)) return false;
    if (free) {
        ui::scroll_window_ex(m_window, -sx, -sy, area, area, nullptr, ui::SW_INVALIDATE);
        if (pause_ms) platform::base::sleep(pause_ms);
        SyntheticMouseMove();
    } else {
        Invalidate(true);
    }
    m_motion.Touch();
    ui::update_window(m_window);
    NotifyViewChange();
    return true;
}

bool CKaViewerCore::CenterOnPoint(gdi::Point point)
{
    if (!m_renderer.HasImage()) return false;
    gdi::Rect const area = GetViewArea();
    // For example, in an area 0..800 by 0..600, a click at (500, 200) gives dx 100 and dy -100,
    // which brings that point to the centre (400, 300).
    int const dx = point.x - (area.left + area.right) / 2;
    int const dy = point.y - (area.top + area.bottom) / 2;
    SmoothScroll(dx, dy, area, 0);
    m_timer_c.restart();
    return true;
}

// ---- The information page ----

void CKaViewerCore::OpenSitePage()
{
    // The host navigates first. Only when it has no browser does the shell open the address; with
    // no site, nothing happens.
    std::string const address = ReadInformationPage();
    CnString const narrow(address.c_str());
    switch (NavigateHost(narrow.to_wide())) {
    case HostNavigation::NoSite:
    case HostNavigation::Navigated:
        return;
    case HostNavigation::NoBrowser:
        break;
    }
    int const answer
        = platform::shell::shell_execute(m_window, "open", address, platform::shell::SW_SHOWNORMAL);
    // ShellExecute returns a value above 32 on success; a failure is only traced.
    if (answer <= 32) DebugTrace(1, "OpenSitePage: nothing can open %s (%d)", address.c_str(), answer);
}
