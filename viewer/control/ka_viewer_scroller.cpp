// The viewer's scripted view animations: the view state the scroller reads and sets, its 20 ms
// timer, the blocking run of step mode, and the control's own animated move.

#include "foundation/strings/c_number.h"
#include "foundation/system/system_info.h"
#include "platform/base/file_time.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace kahr;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

// Zoom units: 256 for each doubling of the magnification.
constexpr double kZoomUnitsPerDoubling = 256.0;
// How often the blocking scroller run looks at Escape and the host's deadline while it waits
// for its next step.
constexpr double kEscapePollSeconds = 0.005;

} // namespace

void CKaViewerCore::SetClock(std::function<double()> clock)
{
    m_clock = std::move(clock);
}

double CKaViewerCore::Now() const
{
    return m_clock ? m_clock() : clock_seconds();
}

bool CKaViewerCore::GetViewState(double& x, double& y, double& z)
{
    if (!m_renderer.HasImage()) return false;
    auto const& g = m_renderer.GetGeometry();
    x = g.GetCentre().x;
    y = g.GetCentre().y;
    z = kZoomUnitsPerDoubling * std::log2(g.GetMagnification());
    return true;
}

bool CKaViewerCore::ToZoomUnits(double scale, double& z)
{
    if (!m_renderer.HasImage()) return false;
    auto const& g = m_renderer.GetGeometry();
    double const m = std::clamp(scale * g.GetUnit(), g.GetMinMagnification(), g.GetMaxMagnification());
    z = kZoomUnitsPerDoubling * std::log2(m);
    return true;
}

bool CKaViewerCore::SetViewState(double x, double y, double z)
{
    if (!m_renderer.HasImage()) return false;
    auto& g = m_renderer.GetGeometry();
    double m = std::exp2(z / kZoomUnitsPerDoubling);
    // The magnification a zoom to m would end at: a tile a whole number of window pixels at
    // the view level drawn now.
    double const tile = double(m_image.tile_width());
    if (tile > 0 && std::isfinite(m) && m > 0) {
        double const k = std::exp2(double(g.GetFinestLevel() - g.GetViewLevel()));
        double const n = std::max(1.0, std::floor(tile * m * k / g.GetUnit() + 0.5));
        m = g.GetUnit() * n / (tile * k);
    }
    m_full_redraw = false;
    if (m == g.GetMagnification()) {
        SetViewCenter(x, y);
        return true;
    }
    m_timer_c.stop();
    g.SetCentre(x, y);
    m_renderer.Zoom(m);
    ThumbFollows();
    m_motion.Touch();
    Invalidate(true);
    if (ui::is_window(m_window)) ui::update_window(m_window);
    NotifyViewChange();
    m_motion.Touch();
    // A handler that loaded another image has the repaint timer start with its first tile.
    if (m_renderer.HasImage()) m_timer_c.restart();
    return true;
}

bool CKaViewerCore::MoveTo(gdi::Point point)
{
    if (!m_renderer.HasImage()) return false;
    ImagePoint const p = m_renderer.GetGeometry().WindowToImage(point);
    std::u16string reply;
    OnCmdScroller(u"clear", reply);
    std::string const to = "to " + c_number::point(p.x, p.y) + ",*,0.4";
    reply.clear();
    OnCmdScroller(std::u16string(to.begin(), to.end()), reply);
    reply.clear();
    OnCmdScroller(u"play time", reply);
    return true;
}

void CKaViewerCore::EndPlay(pexo::PlayEnd end)
{
    if (!m_play_active) return;
    m_play_active = false;
    m_timer_d.stop();
    m_scroller.Stop();
    m_motion.EndMove();
    SetLoaderPriority(false);
    // Told before AsDone, so that a handler reads it.
    m_play_end = end;
    FireSimple(ka_event_dispid::AsDone);
}

void CKaViewerCore::OnScrollerTimer()
{
    m_timer_d.stop();
    if (m_scroller.IsPlaying() && m_scroller.IsStrong()) {
        RunScrollerBlocking();
        return;
    }
    if (m_scroller.Step()) {
        m_timer_d.start(kScrollerMs);
        return;
    }
    EndPlay(pexo::PlayEnd::Done);
}

void CKaViewerCore::RunScrollerBlocking()
{
    // What ends the run between two steps: Escape held down, or the host's deadline passed.
    std::uint64_t const deadline = m_play_deadline_ms;
    auto interruption = [deadline] {
        if ((ui::get_async_key_state(ui::VK_ESCAPE) & 0x8000) != 0) return pexo::PlayEnd::Stopped;
        if (deadline != 0 && platform::base::tick_count64() >= deadline) return pexo::PlayEnd::CutAtDeadline;
        return pexo::PlayEnd::Done;
    };
    m_timer_c.stop();
    m_motion.BeginMove();
    ui::set_focus(m_window);
    ui::set_capture(m_window);
    SetLoaderPriority(true);
    // Statements that arrive while the run holds the thread (from event handlers) are refused.
    m_scroller.SetBusy(true);
    double const start = Now();
    double last = start;
    bool playing = m_scroller.Step();
    pexo::PlayEnd end = pexo::PlayEnd::Done;
    while (playing) {
        // The run holds the thread: a script may not hold it past the host's deadline or the
        // run's own limit.
        if (m_closing) {
            end = pexo::PlayEnd::Stopped;
            break;
        }
        if (last - start >= kBlockingRunLimitSeconds) {
            end = pexo::PlayEnd::CutAtLimit;
            break;
        }
        // Sleeps until the next step is due, looking at Escape and the deadline every few
        // milliseconds, rather than holding a core while it waits.
        for (double left = kBlockingStepSeconds - (Now() - last);
             left > 0 && (end = interruption()) == pexo::PlayEnd::Done;
             left = kBlockingStepSeconds - (Now() - last))
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, kEscapePollSeconds)));
        if (end == pexo::PlayEnd::Done) end = interruption();
        if (end != pexo::PlayEnd::Done) break;
        last = Now();
        playing = m_scroller.Step();
    }
    m_scroller.SetBusy(false);
    m_scroller.Stop();
    // A handler that closed the control stopped the run: not its script's end.
    if (m_closing) end = pexo::PlayEnd::Stopped;
    if (!m_closing && m_renderer.HasImage()) m_timer_c.restart();
    ui::release_capture();
    // Every end of a play fires AsDone, as hosts wait for it; one cut short at the host's
    // deadline or the run's limit did not finish its script, which play_end() tells the host.
    // A handler that loaded another image or closed the control has ended the play already.
    EndPlay(end);
}
