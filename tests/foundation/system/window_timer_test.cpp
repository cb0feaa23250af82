/*
 * Tests WindowTimer against real windows. Ids come from a pool of 32 shared by all timers, and the
 * lowest free id is handed out first. Ids go back on stop, restart, attach, destruction and failed
 * starts. TimerWindow records the id carried by each WM_TIMER so delivery can be checked, and each
 * test that inspects the pool first asserts that it is empty.
 */
#include "foundation/system/window_timer.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

#include <array>
#include <bit>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace ui = platform::ui;
using namespace std::chrono_literals;

namespace {

// A plain window whose timer messages are counted by id.
class TimerWindow {
public:
    // Registers the class once per process and installs a proc that appends wParam, the timer id,
    // for each WM_TIMER before default handling. The proc captures this, so ticks land in the
    // object that created the window.
    TimerWindow()
    {
        if (!ui::is_class_registered("KrbTimerWindow"))
            ui::register_class({ "KrbTimerWindow", {}, 0, std::nullopt, ui::Hcursor::null });
        ui::CreateWindowParams p;
        p.class_name = "KrbTimerWindow";
        p.rect = { 0, 0, 10, 10 };
        p.proc = [this](ui::Hwnd h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            if (m == ui::WM_TIMER) ticks.push_back(unsigned(w));
            return ui::def_window_proc(h, m, w, l);
        };
        m_hwnd = ui::create_window(p);
    }
    ~TimerWindow() { ui::destroy_window(m_hwnd); }
    ui::Hwnd hwnd() const { return m_hwnd; }
    std::vector<unsigned> ticks;

private:
    ui::Hwnd m_hwnd;
};

} // namespace

TEST(WindowTimer, TheThirtyThirdStartFailsAndTheLowestFreedIdComesBack)
{
    ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
    TimerWindow w;
    std::array<WindowTimer, 33> timers;
    // From an empty pool ids come out in rising order, timer i getting i + 1; with all 32 taken
    // every bit of the mask is set.
    for (size_t i = 0; i < 32; ++i) {
        ASSERT_TRUE(timers[i].attach(w.hwnd()));
        ASSERT_TRUE(timers[i].start(1000));
        EXPECT_EQ(timers[i].id(), unsigned(i + 1));
    }
    EXPECT_EQ(WindowTimer::taken_timer_ids(), 0xFFFFFFFFu);
    ASSERT_TRUE(timers[32].attach(w.hwnd()));
    EXPECT_FALSE(timers[32].start(1000));
    EXPECT_FALSE(timers[32].is_running());
    EXPECT_EQ(timers[32].id(), 0u);

    // Frees ids 10 and 5; the refused timer then gets 5, the lowest free id, not the one freed
    // last.
    EXPECT_TRUE(timers[9].stop());
    EXPECT_TRUE(timers[4].stop());
    EXPECT_FALSE(ui::has_timer(w.hwnd(), 5));
    ASSERT_TRUE(timers[32].start(1000));
    EXPECT_EQ(timers[32].id(), 5u);
    EXPECT_TRUE(ui::has_timer(w.hwnd(), 5));
}

TEST(WindowTimer, FreeingIdsOutsideThePoolChangesNothing)
{
    ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
    unsigned const id = WindowTimer::alloc_timer_id();
    EXPECT_EQ(id, 1u);
    // 0 and 33 lie just outside 1..32 and the last value lies far outside it; none of them may
    // clear a bit.
    for (unsigned bad : { 0u, 33u, 0xFFFFFFFFu })
        WindowTimer::free_timer_id(bad);
    EXPECT_EQ(WindowTimer::taken_timer_ids(), 1u);
    WindowTimer::free_timer_id(id);
    EXPECT_EQ(WindowTimer::taken_timer_ids(), 0u);
}

// Each way of letting go of a timer whose window was destroyed while it ran.
enum class LetGo { Stop, Attach, Destroy, Start };

TEST(WindowTimer, TimersOfDestroyedWindowsGiveTheirIdsBack)
{
    // Each pass lets go of the timer in one of four ways, and the scoped trace names the pass in
    // failures.
    for (LetGo how : { LetGo::Stop, LetGo::Attach, LetGo::Destroy, LetGo::Start }) {
        SCOPED_TRACE(int(how));
        ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u);
        // More cycles than there are ids: a leaked id per cycle would exhaust the pool.
        for (int cycle = 0; cycle < 40; ++cycle) {
            auto timer = std::make_unique<WindowTimer>();
            {
                TimerWindow w;
                ASSERT_TRUE(timer->attach(w.hwnd()));
                ASSERT_TRUE(timer->start(50)) << cycle;
                ASSERT_TRUE(timer->is_running());
            }
            // With its window gone the timer no longer reports running, though it has not yet been
            // let go.
            EXPECT_FALSE(timer->is_running());
            switch (how) {
            case LetGo::Stop:
                EXPECT_FALSE(timer->stop()); // no live window
                break;
            case LetGo::Attach:
                EXPECT_FALSE(timer->attach(ui::Hwnd::null));
                break;
            case LetGo::Destroy:
                timer.reset();
                break;
            case LetGo::Start:
                EXPECT_FALSE(timer->start(50));
                break;
            }
            // Whichever way was taken, the id must be back before the next cycle.
            ASSERT_EQ(WindowTimer::taken_timer_ids(), 0u) << cycle;
        }
    }
}

TEST(WindowTimer, ItsWindowReceivesTheTicksAndIsTimerRecognisesThem)
{
    TimerWindow w;
    WindowTimer a, b;
    ASSERT_TRUE(a.attach(w.hwnd()));
    ASSERT_TRUE(b.attach(w.hwnd()));
    ASSERT_TRUE(a.start(15));
    ASSERT_TRUE(b.start(15));
    EXPECT_NE(a.id(), b.id());
    // run_until pumps messages until four ticks arrive or 20 seconds pass.
    ASSERT_TRUE(ui::run_until([&] { return w.ticks.size() >= 4; }, 20s));
    for (unsigned id : w.ticks)
        EXPECT_TRUE(a.is_timer(id) != b.is_timer(id));
    EXPECT_FALSE(a.is_timer(0));
    unsigned const a_id = a.id();
    // After a stop the old id is no longer recognised.
    a.stop();
    EXPECT_FALSE(a.is_timer(a_id));
}

TEST(WindowTimer, StartStopAndRestartRules)
{
    WindowTimer t;
    EXPECT_FALSE(t.start(10)); // no window
    EXPECT_FALSE(t.stop());
    // A handle with no window behind it is refused and leaves the timer unattached.
    EXPECT_FALSE(t.attach(ui::Hwnd(0x7FFFFFF0u)));
    EXPECT_EQ(t.window(), ui::Hwnd::null);

    TimerWindow w;
    ASSERT_TRUE(t.attach(w.hwnd()));
    EXPECT_FALSE(t.restart()); // no interval stored yet
    ASSERT_TRUE(t.start(250));
    EXPECT_FALSE(t.restart()); // running
    EXPECT_TRUE(t.stop());
    EXPECT_FALSE(t.is_running());
    EXPECT_TRUE(t.stop()); // stopping a stopped timer with a live window
    // restart reuses the stored interval of 250 after the stop.
    ASSERT_TRUE(t.restart());
    EXPECT_EQ(t.interval(), 250u);
    EXPECT_TRUE(t.is_running());
    // A new start gives the old id back before taking one.
    unsigned const id = t.id();
    ASSERT_TRUE(t.start(100));
    EXPECT_EQ(t.id(), id);
    // A popcount of 1 shows the timer holds only one id after the restart and the new start.
    EXPECT_EQ(std::popcount(WindowTimer::taken_timer_ids()), 1);
    // Attaching elsewhere stops it.
    TimerWindow other;
    EXPECT_TRUE(t.attach(other.hwnd()));
    // Moving to another window removes the timer from the first one and frees its id.
    EXPECT_FALSE(ui::has_timer(w.hwnd(), id));
    EXPECT_EQ(WindowTimer::taken_timer_ids(), 0u);
}
