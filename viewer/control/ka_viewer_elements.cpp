// The viewer's display elements (logo, connecting line, message text, progress bar) and its
// zoom bar: set-up, colours, the bar's scale and thumb, and zooming by the bar and the wheel.

#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/resources/viewer_resources.h"
#include "viewer/site/viewer_dispids.h"

#include <cmath>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// Offsets and alignment codes of the elements in the view area.
constexpr gdi::Point kLogoOffset { 0, 0 };
// The status and message text are placed 45 and 60 units down in y from the logo's offset and use
// the same centred code, so the three stack in one column; the progress bar has its own offset and
// code.
constexpr gdi::Point kStatusOffset { 0, 45 };
constexpr gdi::Point kTextOffset { 0, 60 };
constexpr gdi::Point kProgressOffset { 3, 3 };
constexpr std::int32_t kCentred = 0x33;
constexpr std::int32_t kRightBottom = 0x22;

} // namespace

// Every element takes the renderer's background colour so that it blends with the view. Status,
// text and progress start hidden and are shown later by the load cycle, while the logo's
// visibility is left as it is.
void CKaViewerCore::SetUpElements()
{
    gdi::COLORREF const background = m_renderer.GetBackgroundColour();
    m_logo.LoadLogo(viewer_res::IDB_LOGO, viewer_module());
    m_logo.SetPosition(kLogoOffset, kCentred);
    m_logo.SetColor(background);
    m_status.SetColor(background);
    m_status.SetPosition(kStatusOffset, kCentred);
    m_status.SetVisible(false);
    m_text.SetColor(background);
    m_text.SetPosition(kTextOffset, kCentred);
    m_text.SetVisible(false);
    m_progress.SetColor(background);
    m_progress.SetPosition(kProgressOffset, kRightBottom);
    m_progress.SetVisible(false);
}

// Keeps the four display elements in one colour, as SetUpElements does with the background; the
// zoom bar is not touched here.
void CKaViewerCore::SetElementColours(gdi::COLORREF colour)
{
    m_logo.SetColor(colour);
    m_status.SetColor(colour);
    m_text.SetColor(colour);
    m_progress.SetColor(colour);
}

void CKaViewerCore::DestroyElements()
{
    m_logo.Destroy();
    m_progress.Destroy();
    m_status.Destroy();
    m_text.Destroy();
}

// Gives the bar's rectangle inside area only while the progress bar is visible, so callers such as
// the drag loop and OnRepaint repaint it only when there is one; otherwise nullopt.
std::optional<gdi::Rect> CKaViewerCore::ProgressRect(gdi::Rect const& area) const
{
    if (!m_progress.IsVisible()) return std::nullopt;
    gdi::Rect bar;
    m_progress.GetBarRect(bar, area);
    return bar;
}

// Scales the bar from the geometry's magnification range and unit, then puts the thumb at the
// current magnification. This needs the geometry's levels and scale to be set first, as
// OnHeaderWatch does before calling it.
void CKaViewerCore::SetUpZoomBar()
{
    auto const& g = m_renderer.GetGeometry();
    std::optional<std::int32_t> cap;
    // A cap is passed only when the geometry has a cap level; kNoLevel leaves the cap as nullopt.
    if (g.GetZoomCapLevel() != CViewGeometry::kNoLevel) cap = std::int32_t(g.GetZoomCapLevel());
    m_zoom_bar.SetUpScale(g.GetMinMagnification(), g.GetMaxMagnification(), g.GetUnit(), cap);
    ThumbFollows();
}

void CKaViewerCore::ThumbFollows()
{
    // Maps the geometry's magnification to a bar position; ZoomToBarPosition uses the reverse
    // mapping, so a wheel zoom followed by this call puts the thumb where the zoom actually
    // landed.
    m_zoom_bar.SetPosition(CZoomBar::PositionForMagnification(m_renderer.GetGeometry().GetMagnification()));
}

void CKaViewerCore::ZoomToBarPosition(std::int32_t position)
{
    // Zooming ends any play first.
    EndPlay(pexo::PlayEnd::Stopped);
    double const zoom = CZoomBar::MagnificationForPosition(position);
    // Clearing this flag lets OnRepaint do its one whole repaint at rest again for the new zoom,
    // once the motion settles.
    m_full_redraw = false;
    // The notices and the ZoomChanged event follow only when Zoom returns true.
    if (m_renderer.Zoom(zoom)) {
        m_motion.Touch();
        ReportZoomToRubberBand();
        ViewChangeNotice();
        NotifyViewChange();
        FireEvent(ka_event_id::ZoomChanged, m_renderer.GetGeometry().GetScale(), {});
    }
    // The repaint timer restarts whether or not the zoom took effect.
    m_timer_c.restart();
}

bool CKaViewerCore::OnMouseWheel(ui::WPARAM wparam)
{
    // Without an image the wheel is left unhandled.
    if (!m_renderer.HasImage()) return false;
    int const delta = ui::get_wheel_delta_wparam(wparam);
    // Fine wheels turn by less than a notch: the turns add up until they make whole notches.
    // A turn the other way starts afresh.
    if ((delta > 0 && m_wheel_rest < 0) || (delta < 0 && m_wheel_rest > 0)) m_wheel_rest = 0;
    m_wheel_rest += delta;
    // For example, with a WHEEL_DELTA of 120, a rest of 80 plus a turn of 60 gives 140: one notch,
    // with 20 left over. Integer division truncates toward zero, so -140 gives -1 notch and -20
    // left over.
    int const notches = m_wheel_rest / ui::WHEEL_DELTA;
    m_wheel_rest -= notches * ui::WHEEL_DELTA;
    // A partial notch counts as handled but does not zoom yet.
    if (notches == 0) return true;
    // Each forward notch lowers the bar position by kWheelNotchPositions, and each backward notch
    // raises it by the same amount; two notches move it twice as far.
    std::int32_t const position = m_zoom_bar.GetPosition() - kWheelNotchPositions * notches;
    // A bar in auto mode is shown, so the change can be seen.
    if (m_zoom_bar.IsAutoMode()) m_zoom_bar.Show(true);
    ZoomToBarPosition(position);
    ThumbFollows();
    // Replays the pointer as a mouse move over the changed view.
    SyntheticMouseMove();
    return true;
}

bool CKaViewerCore::OnZoomBarCommand(ui::WPARAM wparam)
{
    // Only the id one past kZoomBarId is taken as the bar's button; any other command is left
    // unhandled.
    int const id = ui::lo_word(wparam);
    if (id == kZoomBarId + 1) {
        FireEvent(ka_event_id::ZoomBarButton, {}, {});
        return true;
    }
    return false;
}

void CKaViewerCore::SyntheticMouseMove()
{
    // Builds a WM_MOUSEMOVE from the cursor's current place and the buttons held now, and runs it
    // through the control's own message handling. Nothing happens once the window is gone.
    if (!ui::is_window(m_window)) return;
    gdi::Point const p = ui::screen_to_client(m_window, ui::get_cursor_pos());
    ui::WPARAM keys = 0;
    // The high bit of the key state means the button is down at this moment.
    if (ui::get_key_state(ui::VK_LBUTTON) & 0x8000) keys |= ui::MK_LBUTTON;
    if (ui::get_key_state(ui::VK_RBUTTON) & 0x8000) keys |= ui::MK_RBUTTON;
    ui::LRESULT result = 0;
    ProcessWindowMessage(m_window, ui::WM_MOUSEMOVE, keys, ui::make_lparam(p.x, p.y), result);
}

// ---- IMarkupSite ----

void CKaViewerCore::MarkupSite::InvalidateArea(ImageRect const& rect, bool update)
{
    // The qualified call reaches CKaViewerCore's own InvalidateArea rather than any override; the
    // rectangle is copied field by field into a KaRect.
    m_viewer.CKaViewerCore::InvalidateArea(KaRect { rect.left, rect.top, rect.right, rect.bottom }, update);
}

void CKaViewerCore::MarkupSite::InvalidateClient()
{
    m_viewer.Invalidate(true);
}
