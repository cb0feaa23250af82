/*
 * Tests drive a CZoomBar child window inside a throwaway top-level host, either by calling its
 * methods or by sending it mouse messages. They check its style text, layout, position mapping,
 * notifications, colours, painting and auto-hide timing. The Host fixture owns both windows and
 * logs every WM_VSCROLL and WM_COMMAND the bar sends its parent, so tests count notifications
 * without hooking the bar itself. Canvas hands Paint a 20 x 200 memory bitmap whose pixels are
 * read back afterwards. Most geometric expectations assume the default 200-pixel-high bar, whose
 * shaft runs from row 8 to 193 and whose thumb centre moves between rows 12 and 188.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"
#include "viewer/elements/status_text_element.h"
#include "viewer/elements/zoom_bar.h"

#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui = platform::ui;
namespace gdi = platform::gdi;
using gdi::COLORREF;
using gdi::Rect;
using gdi::rgb;

namespace {

// The style a bar writes when nothing has been parsed: every colour at default, thumb size 9, bar
// size 20, the bar shown and both buttons hidden. Both a created bar and a bar that was never
// created write it.
constexpr char kFreshStyle[]
    = "/background-color=default /border-color=default /tick-color=default "
      "/tick2-color=default /thumb-color=default /shaft-color=default /thumb-size=9 "
      "/size=20 /visible=true /mb-visible=false /mb-back-color=default "
      "/mb-fore-color=default /pb-visible=false /pb-back-color=default /pb-fore-color=default";

// A top-level window at (100, 100), 300 x 200, that records what its children send it, with
// a zoom bar along its right edge (20 x `height`).
struct Host {
    // Null until the constructor's create_window returns; make_bar uses it as the bar's parent and
    // the destructor destroys it.
    ui::Hwnd parent { ui::Hwnd::null };
    // Holds only the WM_VSCROLL and WM_COMMAND messages that reach the parent, in arrival order,
    // so tests can count them and inspect the last one's parameters.
    std::vector<ui::Message> received;
    // Declared after parent and received, so it is constructed after them; the destructor closes
    // it explicitly before the parent window is destroyed.
    CZoomBar bar;

    // Pass create_bar false to parse a style before the bar's window exists, then call make_bar.
    explicit Host(bool create_bar = true, int height = 200)
    {
        // The class is registered once per process, and every later Host reuses it; several tests
        // build more than one host.
        if (!ui::is_class_registered("ZoomBarTestHost"))
            ui::register_class({ "ZoomBarTestHost", {}, 0, 0x00FFFFFFu, ui::Hcursor::null });
        ui::CreateWindowParams p;
        p.class_name = "ZoomBarTestHost";
        p.style = ui::WS_VISIBLE;
        p.rect = { 100, 100, 400, 300 };
        // The procedure captures this, so a Host must stay where it was built for as long as its
        // window lives; these tests never copy or move one.
        p.proc = [this](ui::Hwnd h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            // The message is recorded and still passed to the default procedure, so the parent
            // otherwise behaves like an ordinary window.
            if (m == ui::WM_VSCROLL || m == ui::WM_COMMAND) received.push_back({ h, m, w, l, 0, {} });
            return ui::def_window_proc(h, m, w, l);
        };
        parent = ui::create_window(p);
        // The bar is 20 wide at client x 280..300, which is the host's right edge because the host
        // is 300 wide.
        if (create_bar) make_bar(height);
    }
    ~Host()
    {
        // Closes the bar while its parent window still exists, and only then removes the parent.
        bar.Close();
        ui::destroy_window(parent);
    }
    void make_bar(int height = 200)
    {
        // Control id 100: the button test expects mb to send 100 and pb 101. ASSERT_NE inside this
        // void helper only returns from make_bar, so a caller goes on after a failure.
        ASSERT_NE(bar.Create(parent, { 280, 0, 300, height }, ui::WS_CHILD, 100), ui::Hwnd::null);
        // Lets queued creation messages run before the test inspects the bar.
        ui::run_until_idle();
    }
    int count(ui::UINT message) const
    {
        int n = 0;
        for (auto const& m : received)
            n += m.message == message;
        return n;
    }
    void send(ui::UINT message, int x, int y, ui::WPARAM wparam = 0)
    {
        // The coordinates are client coordinates of the bar. Tests read the position and the
        // logged notifications right after this call returns.
        ui::send_message(bar.window(), message, wparam, ui::make_lparam(x, y));
    }
    // The pointer at (x, y) of the bar's client area.
    void point_at(int x, int y) { ui::set_cursor_pos(ui::client_to_screen(bar.window(), { x, y })); }
};

// A 20 x 200 offscreen target that matches the bar's default client size, so painting can be
// tested without a window.
struct Canvas {
    // The bitmap is 24 bits per pixel and top-down, so pixel(x, y) uses the same row order as
    // client coordinates, with y 0 at the top.
    gdi::BitmapPtr bitmap = gdi::Bitmap::create_section(20, 200, 24, gdi::Orientation::TopDown);
    std::unique_ptr<gdi::DeviceContext> dc = gdi::DeviceContext::create_memory();
    // The bitmap has to be selected into the memory context before Paint can draw into it.
    Canvas() { dc->select(bitmap); }
    COLORREF at(int x, int y) const { return bitmap->pixel(x, y); }
    // Counts pixels of colour c in the half-open rectangle r: left and top are included, right and
    // bottom are not. For example, { 2, y, 6, y + 1 } covers the four pixels x 2..5 of one row.
    int count(COLORREF c, Rect r) const
    {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += at(x, y) == c;
        return n;
    }
};

} // namespace

// A freshly created bar is shown, has the slider window class and writes kFreshStyle.
TEST(ZoomBar, FreshBarWritesItsStyle)
{
    Host host;
    EXPECT_TRUE(host.bar.IsVisible());
    EXPECT_TRUE(ui::is_window_visible(host.bar.window()));
    EXPECT_EQ(ui::get_class_name(host.bar.window()), "Slider.ctrl.KRB");
    EXPECT_EQ(host.bar.WriteStyle(), kFreshStyle);
}

TEST(ZoomBar, StyleBeforeTheWindowExists)
{
    // A bar meant to be shown says so before its window is made.
    CZoomBar fresh;
    EXPECT_EQ(fresh.WriteStyle(), kFreshStyle);

    // Host(false) builds only the parent, so the style parsed next is held until make_bar creates
    // the window.
    Host host(false);
    host.bar.ParseStyle("/visible=false /mb-visible=true /size=30");
    // -1 converts to npos, so EXPECT_NE(..., -1) asserts that the text was found; later tests use
    // the same idiom.
    EXPECT_NE(host.bar.WriteStyle().find("/visible=false "), -1);
    host.make_bar();
    EXPECT_FALSE(ui::is_window_visible(host.bar.window()));
    EXPECT_FALSE(host.bar.IsVisible());
    auto const& mb = *host.bar.GetButtons()[0];
    EXPECT_TRUE(mb.visible);
    // Size 30 makes the mb button span rows 0..29 at x 1..20. The shaft starts 5 rows below the
    // button's bottom, at 34.
    EXPECT_EQ(mb.rect, (Rect { 1, 0, 20, 29 }));
    EXPECT_EQ(host.bar.GetShaftRect().top, 34);
}

TEST(ZoomBar, StyleKeys)
{
    struct Case {
        char const* style;
        char const* contains; // in the written style
    };
    // Values are normalised. visible takes words such as On or auto in any case, but 1 becomes
    // false. thumb-size is clamped to 5..128, and size is raised to at least 16, with a non-number
    // also giving 16. Colour names become #RRGGBB, and DEF writes default.
    Case const cases[] = {
        { "/visible=AUTO", "/visible=auto " },
        { "/visible=1", "/visible=false " },
        { "/visible=On", "/visible=true " },
        { "/thumb-size=2", "/thumb-size=5 " },
        { "/thumb-size=500", "/thumb-size=128 " },
        { "/size=3", "/size=16 " },
        { "/size=x", "/size=16 " },
        { "/size=77", "/size=77 " },
        { "/BACKGROUND-COLOR=#102030", "/background-color=#102030 " },
        { "/tick2-color=red", "/tick2-color=#FF0000 " },
        { "/thumb-color=red", "/thumb-color=#FF0000 /shaft-color" },
        { "/shaft-shadow1-color=#010203",
            "/shaft-face-color=default /shaft-highlight1-color=default /shaft-highlight2-color=default "
            "/shaft-shadow1-color=#010203 /shaft-shadow2-color=default /thumb-size" },
        { "/thumb-face-color=blue /thumb-color=red", "/thumb-face-color=#0000FF " }, // both read
        { "/pb-visible=yes /pb-back-color=#FFFFFF /pb-fore-color=DEF",
            "/pb-visible=true /pb-back-color=#FFFFFF /pb-fore-color=default" },
        { "/mb-visible=", "/mb-visible=false " },
    };
    // Each case parses one style into a new bar and looks for the expected text in the written
    // style. It then checks that writing is stable.
    for (auto const& c : cases) {
        Host host;
        host.bar.ParseStyle(c.style);
        CnString const written = host.bar.WriteStyle();
        EXPECT_NE(written.find(c.contains), -1) << c.style << " wrote " << written.c_str();
        // Read back, the style writes the same.
        Host again;
        again.bar.ParseStyle(written.c_str());
        EXPECT_EQ(again.bar.WriteStyle(), written) << c.style;
    }
    Host host;
    host.bar.ParseStyle("/thumb-face-color=blue");
    // Within one style both keys are kept, as a case above shows. A later thumb-color on its own,
    // however, replaces a face colour set by an earlier call, so thumb-color is written directly
    // before shaft-color.
    host.bar.ParseStyle("/thumb-color=red"); // "-color" resets the five
    EXPECT_NE(host.bar.WriteStyle().find("/thumb-color=#FF0000 /shaft-color"), -1);
    // Auto mode starts hidden; setting visible=true afterwards leaves auto mode and shows the bar.
    host.bar.ParseStyle("/visible=auto");
    EXPECT_TRUE(host.bar.IsAutoMode());
    EXPECT_FALSE(host.bar.IsVisible());
    host.bar.ParseStyle("/visible=true");
    EXPECT_FALSE(host.bar.IsAutoMode());
    EXPECT_TRUE(host.bar.IsVisible());
}

TEST(ZoomBar, LayoutOfButtonsAndShaft)
{
    struct Case {
        char const* style;
        int height;
        Rect shaft;
    };
    // The shaft runs x 8..13 around centre 10. Its top is 8 with no buttons; otherwise it is 5
    // below the last visible button, and buttons sit in bands size rows apart: 24 or 44 by
    // default, 36 with size 16. Its bottom is height - 7, so 193 for a height of 200. When the bar
    // is too short, both ends sit at 8.
    Case const cases[] = {
        { "", 200, { 8, 8, 13, 193 } }, // centre (0 + 20 + 1) / 2 = 10
        { "/mb-visible=true", 200, { 8, 24, 13, 193 } },
        { "/pb-visible=true", 200, { 8, 24, 13, 193 } },
        { "/mb-visible=true /pb-visible=true", 200, { 8, 44, 13, 193 } },
        { "/mb-visible=true /pb-visible=true /size=16", 200, { 8, 36, 13, 193 } },
        { "", 12, { 8, 8, 13, 8 } }, // too short: both ends at 8
        { "/mb-visible=true", 30, { 8, 8, 13, 8 } },
    };
    for (auto const& c : cases) {
        Host host(true, c.height);
        host.bar.ParseStyle(c.style);
        EXPECT_EQ(host.bar.GetShaftRect(), c.shaft) << c.style << " " << c.height;
    }
    Host host;
    host.bar.ParseStyle("/pb-visible=true");
    // A lone pb takes the first band, rows 0..19, just as mb does when it is shown alone.
    EXPECT_EQ(host.bar.GetButtons()[1]->rect, (Rect { 1, 0, 20, 19 }));
}

TEST(ZoomBar, TooltipsFollowTheButtons)
{
    Host host;
    ASSERT_NE(host.bar.tooltip_window(), ui::Hwnd::null);
    EXPECT_TRUE(ui::tooltip_is_active(host.bar.tooltip_window()));
    EXPECT_TRUE(ui::get_window_ex_style(host.bar.tooltip_window()) & ui::WS_EX_TOPMOST);
    host.bar.ParseStyle("/mb-visible=true /pb-visible=true");
    // Each visible button is one tool, with id 0 for mb and 1 for pb; hiding mb then leaves only
    // id 1.
    auto tools = ui::tooltip_tools(host.bar.tooltip_window());
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].text, "Show Voka info");
    EXPECT_EQ(tools[0].id, 0u);
    EXPECT_EQ(tools[0].flags, ui::TTF_SUBCLASS);
    EXPECT_EQ(tools[1].text, "Print...");
    // pb's tool covers the second band, rows 20..39, because mb is also shown.
    EXPECT_EQ(tools[1].rect, (Rect { 1, 20, 20, 39 }));
    host.bar.ParseStyle("/mb-visible=false");
    tools = ui::tooltip_tools(host.bar.tooltip_window());
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].id, 1u);
}

TEST(ZoomBar, PositionAndPixelRow)
{
    Host host; // shaft 8 .. 193, thumb 9: y0 = 12, y1 = 188
    EXPECT_EQ(host.bar.GetRangeMin(), 0); // a new window's range is 0 .. 0
    EXPECT_EQ(host.bar.GetRangeMax(), 0);
    // With the empty range 0..0, every position maps to the top row 12 and every row maps to
    // position 0.
    EXPECT_EQ(host.bar.PositionToY(0), 12);
    EXPECT_EQ(host.bar.PositionToY(50), 12);
    EXPECT_EQ(host.bar.YToPosition(150), 0);
    host.bar.SetRange(5, 1);
    EXPECT_EQ(host.bar.GetRangeMax(), 5);
    EXPECT_EQ(host.bar.PositionToY(3), 12);

    host.bar.SetRange(-160, 40);
    struct Case {
        std::int32_t position, y;
    };
    // The range -160..40 spans 200 positions over rows 12..188, which is 176 rows. Position -60
    // gives 12 + 100 * 176 / 200 = 100. Position 0 gives 12 + 140.8, and dropping the fraction
    // gives 152. Positions outside the range clamp to the ends.
    Case const cases[] = { { -160, 12 }, { 40, 188 }, { -60, 100 }, { 0, 152 }, { -500, 12 }, { 900, 188 } };
    for (auto const& c : cases)
        EXPECT_EQ(host.bar.PositionToY(c.position), c.y) << c.position;
    struct Back {
        std::int32_t y, position;
    };
    // The reverse mapping: row 13 is 200 / 176, about 1.14 positions past the top, which gives
    // -159. Rows above 12 or below 188 clamp to -160 and 40.
    Back const backs[] = { { 12, -160 }, { 188, 40 }, { 100, -60 }, { 0, -160 }, { 199, 40 }, { 13, -159 } };
    for (auto const& b : backs)
        EXPECT_EQ(host.bar.YToPosition(b.y), b.position) << b.y;
}

TEST(ZoomBar, FortyPositionsPerDoubling)
{
    struct Case {
        std::int32_t position;
        double magnification;
    };
    // Magnification is 2 to the power position / 40. So 80 gives 4, -160 gives 1/16, and 20 gives
    // the square root of 2.
    Case const cases[] = { { 0, 1.0 }, { 40, 2.0 }, { 80, 4.0 }, { -40, 0.5 }, { -160, 1.0 / 16 },
        { 20, 1.4142135623730951 } };
    for (auto const& c : cases)
        EXPECT_DOUBLE_EQ(CZoomBar::MagnificationForPosition(c.position), c.magnification) << c.position;
    EXPECT_EQ(CZoomBar::PositionForMagnification(1.0), 0);
    EXPECT_EQ(CZoomBar::PositionForMagnification(2.0), 40);
    // 40 * log2(3) is 63.4; adding 0.5 gives 63.9, which truncates to 63.
    EXPECT_EQ(CZoomBar::PositionForMagnification(3.0), 63);
    EXPECT_EQ(CZoomBar::PositionForMagnification(0.5), -39); // + 0.5, then toward zero
    // Zero has no logarithm, and the function returns position 0 for it.
    EXPECT_EQ(CZoomBar::PositionForMagnification(0.0), 0);
}

TEST(ZoomBar, TicksAndLimits)
{
    Host host;
    host.bar.SetRange(-160, 40);
    EXPECT_TRUE(host.bar.AddTick(0));
    EXPECT_TRUE(host.bar.AddTick(-80));
    EXPECT_TRUE(host.bar.AddTick(-40));
    // A tick that is already present is refused. GetTicks returns the ticks in ascending order,
    // whatever order they were added in.
    EXPECT_FALSE(host.bar.AddTick(-80));
    EXPECT_EQ(host.bar.GetTicks(), (std::vector<std::int32_t> { -80, -40, 0 }));
    host.bar.SetMark(0);
    // ClearTicks also resets the mark to INT_MIN.
    host.bar.ClearTicks(false);
    EXPECT_TRUE(host.bar.GetTicks().empty());
    EXPECT_EQ(host.bar.GetMark(), INT_MIN);

    host.bar.SetPosition(30);
    // Lowering the upper limit below the current position pulls the position down to the limit,
    // and later SetPosition calls are capped as well.
    host.bar.SetUpperLimit(0);
    EXPECT_EQ(host.bar.GetPosition(), 0);
    host.bar.SetPosition(30);
    EXPECT_EQ(host.bar.GetPosition(), 0);
    host.bar.SetUpperLimit(INT_MIN); // no zoom cap
    host.bar.SetPosition(30);
    EXPECT_EQ(host.bar.GetPosition(), 30);
    host.bar.SetLowerLimit(-10);
    // With a lower limit of -10, the top row 12, which maps to -160 without it, reports -10.
    EXPECT_EQ(host.bar.YToPosition(12), -10);
}

TEST(ZoomBar, MovesNotifyTheParent)
{
    Host host;
    host.bar.SetRange(-160, 40);
    host.bar.SetUpperLimit(20);
    // The upper limit of 20 caps MoveAndNotify. Each call that moves the bar, or that the limit
    // stops, sends one WM_VSCROLL, while a call with nothing to do sends none.
    host.bar.MoveAndNotify(-40);
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 1);
    host.bar.MoveAndNotify(-40); // no change, no limit
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 1);
    host.bar.MoveAndNotify(100); // stops at the limit
    host.bar.MoveAndNotify(100); // pushing against it keeps notifying
    EXPECT_EQ(host.bar.GetPosition(), 20);
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 3);
    host.bar.SetPosition(0); // never notifies
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 3);
    EXPECT_EQ(host.received.back().wparam, 0u);
    EXPECT_EQ(host.received.back().lparam, 0);
}

TEST(ZoomBar, WheelMovesOnePositionPerNotch)
{
    Host host;
    host.bar.SetRange(-160, 40);
    // A notch is 120 and the sign is inverted: a delta of -240 is two notches and raises the
    // position by 2.
    host.send(ui::WM_MOUSEWHEEL, 0, 0, ui::make_wparam(0, -240));
    EXPECT_EQ(host.bar.GetPosition(), 2);
    host.send(ui::WM_MOUSEWHEEL, 0, 0, ui::make_wparam(0, 60));
    // 60 and -119 each stay under one notch and move nothing. Partial notches are not summed
    // across messages, because the +360 that follows moves exactly 3 positions, from 2 to -1.
    host.send(ui::WM_MOUSEWHEEL, 0, 0, ui::make_wparam(0, -119));
    EXPECT_EQ(host.bar.GetPosition(), 2);
    host.send(ui::WM_MOUSEWHEEL, 0, 0, ui::make_wparam(0, 360));
    EXPECT_EQ(host.bar.GetPosition(), -1);
    // Only the two messages that moved the bar notified the parent.
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 2);
}

TEST(ZoomBar, ShaftClicksJumpAndTheThumbDrags)
{
    Host host;
    host.bar.SetRange(-160, 40);
    // A click on the shaft away from the thumb jumps straight to that row's position, so row 100
    // gives -60. It notifies once and takes the focus, but starts no drag.
    host.send(ui::WM_LBUTTONDOWN, 10, 100);
    EXPECT_EQ(host.bar.GetPosition(), -60);
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 1);
    EXPECT_EQ(ui::get_focus(), host.bar.window());
    EXPECT_FALSE(host.bar.is_dragging());

    Rect const thumb = host.bar.GetThumbRect();
    EXPECT_EQ(thumb, (Rect { 4, 96, 17, 105 })); // width 20 - 7, centred on 10; y(-60) - 4
    host.send(ui::WM_LBUTTONDOWN, 10, thumb.bottom); // inclusive edge
    EXPECT_TRUE(host.bar.is_dragging());
    // The drag captures the mouse, so moves that leave the bar still reach it.
    EXPECT_EQ(ui::get_capture(), host.bar.window());
    // Row 188 is the bottom end of the travel, which is position 40.
    host.send(ui::WM_MOUSEMOVE, 10, 188);
    EXPECT_EQ(host.bar.GetPosition(), 40);
    host.send(ui::WM_LBUTTONUP, 10, 188);
    EXPECT_FALSE(host.bar.is_dragging());
    EXPECT_EQ(ui::get_capture(), ui::Hwnd::null);
    // Once the button is released, moves no longer change the position.
    host.send(ui::WM_MOUSEMOVE, 10, 12);
    EXPECT_EQ(host.bar.GetPosition(), 40);

    host.send(ui::WM_LBUTTONDOWN, 10, host.bar.GetThumbRect().top);
    EXPECT_TRUE(host.bar.is_dragging());
    // Losing capture ends the drag even though no button-up arrived.
    ui::send_message(host.bar.window(), ui::WM_CAPTURECHANGED, 0, 0);
    EXPECT_FALSE(host.bar.is_dragging());
}

TEST(ZoomBar, ButtonsSendCommands)
{
    Host host;
    host.bar.ParseStyle("/mb-visible=true /pb-visible=true");
    // (5, 5) lies in mb's band, rows 0..19, and (19, 39) is pb's inclusive corner. The parent gets
    // WM_COMMAND with 100 and then 101, with the bar's window in lparam, and no scroll
    // notification.
    host.send(ui::WM_LBUTTONDOWN, 5, 5);
    host.send(ui::WM_LBUTTONDOWN, 19, 39); // inclusive corner of "pb"
    ASSERT_EQ(host.count(ui::WM_COMMAND), 2);
    EXPECT_EQ(host.received[0].wparam, 100u);
    EXPECT_EQ(host.received[1].wparam, 101u);
    EXPECT_EQ(ui::hwnd_from_param(host.received[1].lparam), host.bar.window());
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 0);
    // A hidden button takes no click: the point belongs to the shaft then.
    host.bar.ParseStyle("/mb-visible=false /pb-visible=false");
    // With both buttons hidden, the same point is a shaft click, so no further command arrives.
    host.send(ui::WM_LBUTTONDOWN, 5, 5);
    EXPECT_EQ(host.count(ui::WM_COMMAND), 2);
}

TEST(ZoomBar, ColourCompletion)
{
    struct Case {
        COLORREF background;
        COLORREF border, tick, tick2;
    };
    // Border and tick colours derive from the background. On light 0xC0 (192) they are darker by
    // 80, 110 and 55, giving 0x70, 0x52 and 0x89. On dark 0x20 (32) they are lighter by the same
    // amounts, giving 0x70, 0x8E and 0x57.
    Case const cases[] = {
        { 0xC0C0C0, 0x707070, 0x525252, 0x898989 }, // light: darker by 80 and 110
        { 0x202020, 0x707070, 0x8E8E8E, 0x575757 }, // dark: lighter
    };
    for (auto const& c : cases) {
        ZoomBarColors const e = CompleteZoomBarColors({}, c.background);
        EXPECT_EQ(e.background, c.background);
        EXPECT_EQ(e.border, c.border);
        EXPECT_EQ(e.tick, c.tick);
        EXPECT_EQ(e.tick2, c.tick2);
    }
    struct SetCase {
        COLORREF face;
        COLORREF h1, h2, s1, s2;
    };
    SetCase const sets[] = {
        { 0xC0C0C0, 0xDFDFDF, 0xFFFFFF, 0x606060, 0x808080 }, // 64 < V <= 192: +31, +63; V > 128: -96, -64
        { 0xF0F0F0, 0xD8D8D8, 0xF7F7F7, 0x909090, 0xB0B0B0 }, // V > 224
        { 0xD0D0D0, 0xE0E0E0, 0xFFFFFF, 0x707070, 0x909090 }, // 192 < V <= 224
        { 0x202020, 0x505050, 0x707070, 0x292929, 0x494949 }, // V <= 64
        { 0x606060, 0x7F7F7F, 0x9F9F9F, 0x202020, 0x404040 }, // 64 < V <= 128
    };
    // For face 0xC0 (192): the highlights are 192 + 31 = 223 (0xDF) and 192 + 63, capped at 255.
    // The shadows are 192 - 96 = 96 (0x60) and 192 - 64 = 128 (0x80).
    for (auto const& s : sets) {
        Color3DSet const done = Complete3DSet({}, s.face);
        EXPECT_EQ(done.color, s.face);
        EXPECT_EQ(done.face, s.face);
        EXPECT_EQ(done.highlight1, s.h1) << std::hex << s.face;
        EXPECT_EQ(done.highlight2, s.h2) << std::hex << s.face;
        EXPECT_EQ(done.shadow1, s.s1) << std::hex << s.face;
        EXPECT_EQ(done.shadow2, s.s2) << std::hex << s.face;
    }
    Color3DSet configured;
    // A component that is already set is kept; only the default ones are derived from the face.
    configured.shadow2 = rgb(1, 2, 3);
    EXPECT_EQ(Complete3DSet(configured, 0xC0C0C0).shadow2, rgb(1, 2, 3));
    EXPECT_EQ(HoverColor(0x525252), 0xFFFFFFu);
    EXPECT_EQ(HoverColor(0xFFFFFF), 0xDFDFDFu);

    Host host;
    // The default background given here stands in for the default colour, and button backs follow
    // it. A button fore colour with no setting of its own equals the tick colour, which is
    // 0x8E8E8E on this dark background.
    host.bar.SetDefaultBackground(0x202020);
    host.bar.ParseStyle("/mb-fore-color=#FF0000");
    auto const& e = host.bar.GetEffectiveColors();
    EXPECT_EQ(e.background, 0x202020u);
    auto const& mb = *host.bar.GetButtons()[0];
    EXPECT_EQ(mb.back, 0x202020u);
    EXPECT_EQ(mb.fore, rgb(255, 0, 0));
    EXPECT_EQ(host.bar.GetButtons()[1]->fore, 0x8E8E8Eu);
}

TEST(ZoomBar, PaintsTicksMarkShaftThumbAndButtons)
{
    Host host;
    host.bar.SetDefaultBackground(0xC0C0C0);
    host.bar.ParseStyle("/mb-visible=true /tick-color=#0000FF /tick2-color=#00FF00 /thumb-color=#FF0000");
    host.bar.SetRange(-160, 40); // shaft 24 .. 193: y0 = 28, y1 = 188
    for (int v = -160; v < 40; v += 40)
        host.bar.AddTick(v);
    host.bar.SetMark(0);
    // Upper limit 0 makes ticks above position 0 use the tick2 colour.
    host.bar.SetUpperLimit(0);
    host.bar.SetPosition(-160);
    Canvas canvas;
    host.bar.Paint(*canvas.dc, { 0, 0, 20, 200 });
    auto const& e = host.bar.GetEffectiveColors();
    COLORREF const blue = rgb(0, 0, 255), green = rgb(0, 255, 0);
    EXPECT_EQ(canvas.at(0, 150), e.border);
    EXPECT_EQ(canvas.at(18, 150), e.background);
    // The loop covers -120 to 40. 40 is the top of the range, which lies above the upper limit, so
    // it is expected in the tick2 colour.
    for (int v = -120; v <= 40; v += 40) {
        int const y = host.bar.PositionToY(v);
        COLORREF const want = v <= 0 ? blue : green; // beyond the upper limit: tick2
        // Two short rows either side of the shaft: (2 .. centre - 4) and (centre + 5 .. right - 1).
        EXPECT_EQ(canvas.count(want, { 2, y, 6, y + 1 }), 4) << v;
        // With centre 10, the left row x 2..5 ends before 10 - 4, and the right row x 15..18
        // starts at 10 + 5 and ends before 19, the right edge minus one.
        EXPECT_EQ(canvas.count(want, { 15, y, 19, y + 1 }), 4) << v;
        EXPECT_EQ(canvas.at(1, y), e.background) << v;
        // The mark is three rows thick.
        int const bold = v == 0 ? 3 : 0;
        // Only the mark at 0 adds one row above and one below, three pixels each, for 2 * 3 = 6
        // extra pixels.
        EXPECT_EQ(
            canvas.count(want, { 2, y - 1, 5, y }) + canvas.count(want, { 2, y + 1, 5, y + 2 }), 2 * bold)
            << v;
    }
    // The shaft's face and frame; the thumb over the top of the shaft in its face colour.
    EXPECT_EQ(canvas.at(10, 120), e.shaft.face);
    // x 8 is the shaft's left edge in highlight1 and x 12 its right edge in shadow1, with the face
    // filling between them.
    EXPECT_EQ(canvas.at(8, 120), e.shaft.highlight1);
    EXPECT_EQ(canvas.at(12, 120), e.shaft.shadow1);
    Rect const thumb = host.bar.GetThumbRect();
    // Position -160 puts the thumb centre on row 28, so its top is 28 - 4 = 24, the top of the
    // shaft.
    EXPECT_EQ(thumb.top, 24);
    EXPECT_EQ(canvas.at(10, thumb.top + 4), rgb(255, 0, 0));
    EXPECT_EQ(canvas.at(thumb.left, thumb.top + 4), e.thumb.highlight1);
    // The "mb" picture: back and fore colours of the tinted gray art in its band.
    auto const& mb = *host.bar.GetButtons()[0];
    Rect const band { 1, 0, 20, 19 };
    // The thresholds only require that the picture without hover uses both colours and never the
    // hover colour.
    EXPECT_GT(canvas.count(mb.back, band), 100);
    EXPECT_GT(canvas.count(mb.fore, band), 20);
    EXPECT_EQ(canvas.count(mb.hover_color, band), 0);
    // Hovering shows the lower half of the picture, in the hover colour.
    host.point_at(6, 6);
    host.send(ui::WM_MOUSEMOVE, 6, 6);
    EXPECT_TRUE(mb.hover);
    EXPECT_EQ(ui::get_cursor_info(ui::get_cursor())->id, ui::IDC_HAND);
    EXPECT_EQ(ui::get_mouse_leave_window(), host.bar.window());
    host.bar.Paint(*canvas.dc, { 0, 0, 20, 200 });
    EXPECT_GT(canvas.count(mb.hover_color, band), 20);
    // WM_MOUSELEAVE clears the hover state.
    ui::send_message(host.bar.window(), ui::WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(mb.hover);
}

TEST(ZoomBar, PaintSkipsWhatTheClipMisses)
{
    Host host;
    host.bar.SetRange(0, 100);
    Canvas canvas;
    gdi::fill_rect(*canvas.dc, { 0, 0, 20, 200 }, *gdi::Brush::solid(rgb(1, 2, 3)));
    // The clip rectangle lies to the right of the 20-pixel-wide bar, so Paint draws nothing and
    // all 20 * 200 pixels keep the fill.
    host.bar.Paint(*canvas.dc, { 30, 0, 40, 10 });
    EXPECT_EQ(canvas.count(rgb(1, 2, 3), { 0, 0, 20, 200 }), 20 * 200);
}

TEST(ZoomBar, AutoHideWaitsAfterThePointerLeaves)
{
    Host host;
    std::uint32_t now = 1000;
    // A fake clock replaces the real tick count, which makes the deadlines exact: hiding waits 700
    // ms after the pointer is first found away.
    host.bar.SetTickSource([&] { return now; });
    host.bar.ParseStyle("/visible=auto");
    EXPECT_FALSE(host.bar.IsVisible());
    host.point_at(-50, 100); // 50 pixels left of the bar
    host.bar.ShowIfNear();
    EXPECT_FALSE(host.bar.IsVisible());
    host.point_at(-10, 100); // within 10 pixels
    host.bar.ShowIfNear();
    EXPECT_TRUE(host.bar.IsVisible());
    EXPECT_TRUE(host.bar.is_auto_hide_running());

    host.point_at(-50, 100);
    host.bar.OnAutoHideTick();
    // The pointer is away at time 1000, so the deadline becomes 1000 + 700 = 1700.
    EXPECT_EQ(host.bar.hide_deadline(), 1700u);
    now = 1500;
    // At 1500 the deadline has not yet passed.
    host.bar.OnAutoHideTick();
    EXPECT_TRUE(host.bar.IsVisible());
    // Back inside: the armed deadline stays as it is, and the bar hides at the first tick
    // outside past it.
    host.point_at(5, 100);
    now = 1800;
    host.bar.OnAutoHideTick();
    EXPECT_EQ(host.bar.hide_deadline(), 1700u);
    EXPECT_TRUE(host.bar.IsVisible());
    host.point_at(-50, 100);
    // Away again at 1800, which is past 1700: the bar hides and the deadline resets to 0.
    host.bar.OnAutoHideTick();
    EXPECT_FALSE(host.bar.IsVisible());
    EXPECT_EQ(host.bar.hide_deadline(), 0u);
    // Shown again: the next exit waits its full 700 ms.
    host.point_at(-10, 100);
    host.bar.ShowIfNear();
    ASSERT_TRUE(host.bar.IsVisible());
    host.point_at(-50, 100);
    host.bar.OnAutoHideTick();
    // Shown again and left at 1800, so the new deadline is 1800 + 700 = 2500.
    EXPECT_EQ(host.bar.hide_deadline(), 2500u);
    EXPECT_TRUE(host.bar.IsVisible());
    // A drag holds the bar.
    host.send(ui::WM_LBUTTONDOWN, 10, host.bar.GetThumbRect().top);
    ASSERT_TRUE(host.bar.is_dragging());
    now = 2600;
    host.point_at(-50, 100);
    // At 2600 the deadline has passed, yet the drag keeps the bar shown.
    host.bar.OnAutoHideTick();
    EXPECT_TRUE(host.bar.IsVisible());
    host.send(ui::WM_LBUTTONUP, 10, 0);
    // Once the drag is over, the next tick hides the bar and stops the timer, while the written
    // style still says auto.
    host.bar.OnAutoHideTick();
    EXPECT_FALSE(host.bar.IsVisible());
    EXPECT_EQ(host.bar.hide_deadline(), 0u);
    EXPECT_FALSE(host.bar.is_auto_hide_running());
    EXPECT_NE(host.bar.WriteStyle().find("/visible=auto "), -1);

    // Leaving auto mode turns the proximity check off.
    host.bar.SetAutoMode(false);
    EXPECT_FALSE(host.bar.IsAutoMode());
    host.point_at(-5, 100);
    host.bar.ShowIfNear(); // only in auto mode
    EXPECT_FALSE(host.bar.IsVisible());
}

TEST(ZoomBar, AutoHideRunsOnItsTimer)
{
    Host host;
    host.bar.ParseStyle("/visible=auto");
    host.point_at(-5, 100);
    host.bar.ShowIfNear();
    ASSERT_TRUE(host.bar.IsVisible());
    host.point_at(-80, 100);
    // This test uses the real timer: it pumps messages for up to 10 seconds until the bar hides by
    // itself.
    EXPECT_TRUE(ui::run_until([&] { return !host.bar.IsVisible(); }, std::chrono::milliseconds(10000)));
}

TEST(ZoomBar, CloseEndsEverything)
{
    Host host;
    host.bar.SetRange(0, 100);
    ui::Hwnd const tip = host.bar.tooltip_window();
    // After the queued messages run, closing has destroyed the tooltip window as well. It also
    // turns later calls into no-ops: the position stays 0, ticks are refused, nothing notifies,
    // and clicks sent to the old handle change nothing.
    host.bar.Close();
    EXPECT_TRUE(host.bar.IsClosed());
    EXPECT_EQ(host.bar.tooltip_window(), ui::Hwnd::null);
    ui::run_until_idle();
    EXPECT_FALSE(ui::is_window(tip));
    host.bar.SetPosition(50);
    EXPECT_EQ(host.bar.GetPosition(), 0);
    EXPECT_FALSE(host.bar.AddTick(3));
    host.bar.MoveAndNotify(20);
    EXPECT_EQ(host.count(ui::WM_VSCROLL), 0);
    host.send(ui::WM_LBUTTONDOWN, 10, 100);
    EXPECT_EQ(host.bar.GetPosition(), 0);
}

TEST(ZoomBar, DestroyedWithItsWindowAlive)
{
    // The object goes while its window lives, with messages for the window still queued and
    // its auto-hide timer running: the window goes with it and nothing reaches the object.
    Host host;
    ui::Hwnd window = ui::Hwnd::null;
    {
        CZoomBar second;
        second.ParseStyle("/visible=auto");
        // A second bar on the same parent, with id 7, shown and in auto mode so that its hide
        // timer runs. Messages and a repaint are queued for it before it leaves scope.
        window = second.Create(host.parent, { 0, 0, 20, 100 }, ui::WS_CHILD | ui::WS_VISIBLE, 7);
        ASSERT_NE(window, ui::Hwnd::null);
        second.Show(true);
        ASSERT_TRUE(second.is_auto_hide_running());
        ui::post_message(window, ui::WM_MOUSEMOVE, 0, ui::make_lparam(5, 5));
        ui::post_message(window, ui::WM_LBUTTONDOWN, 0, ui::make_lparam(10, 50));
        ui::post_message(window, ui::WM_LBUTTONUP, 0, ui::make_lparam(10, 60));
        ui::invalidate_rect(window, std::nullopt, ui::Erase::Yes);
        ASSERT_TRUE(ui::is_window(window));
    }
    // The object's destructor destroyed its window, and sending to the dead handle returns 0.
    EXPECT_FALSE(ui::is_window(window));
    EXPECT_EQ(ui::send_message(window, ui::WM_MOUSEMOVE, 0, 0), 0);
    // Longer than the auto-hide timer's period.
    ui::run_for(std::chrono::milliseconds(250));
    // None of the queued input reached the parent as a notification.
    EXPECT_EQ(host.count(ui::WM_VSCROLL) + host.count(ui::WM_COMMAND), 0);
    // The host's own bar is untouched and still answers.
    EXPECT_TRUE(ui::is_window(host.bar.window()));
    host.bar.SetRange(0, 100);
    host.send(ui::WM_LBUTTONDOWN, 10, host.bar.GetThumbRect().top);
    EXPECT_TRUE(host.bar.is_dragging());
    host.send(ui::WM_LBUTTONUP, 10, host.bar.GetThumbRect().top);
}

TEST(ZoomBar, HostileStylesReadBackAsWritten)
{
    // The styles include values of 100000 digits, unbalanced quotes, empty keys and doubled '='.
    // Each case checks only that writing is stable after a read-back, for the bar and for a status
    // element.
    std::string const long_value(100000, '9');
    std::string const cases[] = {
        "/size=" + long_value,
        "/thumb-size=-" + long_value,
        "/background-color='" + long_value,
        "/visible=\"auto",
        "/mb-visible /pb-visible==yes /=/-/=",
        "-SIZE=18-THUMB-SIZE=7-MB-VISIBLE=ON-PB-FORE-COLOR=#ZZZZZZ",
        std::string("/tick-color=\xE3\x81\x82\x81\x40 /shaft-face-color=1.2.3.4.5"),
    };
    for (auto const& style : cases) {
        CZoomBar bar;
        bar.ParseStyle(style.c_str());
        CnString const written = bar.WriteStyle();
        CZoomBar again;
        again.ParseStyle(written.c_str());
        EXPECT_EQ(again.WriteStyle(), written) << style.substr(0, 60);
        CStatusTextElement status; // the elements read the same kind of text
        status.ParseStyle(style.c_str());
        CStatusTextElement status_again;
        status_again.ParseStyle(status.WriteStyle().c_str());
        EXPECT_EQ(status_again.WriteStyle(), status.WriteStyle());
    }
    CZoomBar bar;
    // Keys may start with '-', need no spaces between them and may be upper case; their values are
    // still read.
    bar.ParseStyle("-SIZE=18-THUMB-SIZE=7-MB-VISIBLE=ON");
    EXPECT_EQ(bar.GetSize(), 18);
    EXPECT_EQ(bar.GetThumbSize(), 7);
    EXPECT_TRUE(bar.GetButtons()[0]->visible);
}

TEST(ZoomBar, SetUpForAScale)
{
    struct Case {
        double min_m, max_m, unit;
        std::optional<std::int32_t> cap;
        std::int32_t min, max;
        std::vector<std::int32_t> ticks;
        std::int32_t mark, upper;
    };
    // Range ends are 40 * log2 of the magnifications plus 0.5, truncated: 1/16 gives -159.5,
    // truncated to -159; 4 gives 80; 5 gives 92.9 + 0.5, truncated to 93. Ticks are the multiples
    // of 40 from 0 up to below the top. The mark is 40 * log2(unit) truncated, so 8 gives 120 and
    // 3 gives 40. With no cap, the upper limit is INT_MAX.
    Case const cases[] = {
        // Level 0 shown at 1/16 up to 4 window pixels per pixel, the finest level 8 times larger.
        { 1.0 / 16, 4.0, 8.0, std::nullopt, -159, 80, { 0, 40 }, 120, INT_MAX }, // -160 + 0.5 toward zero
        { 1.0 / 16, 4.0, 8.0, 2, -159, 80, { 0, 40 }, 120, 80 },
        { 0.3, 5.0, 3.0, std::nullopt, -68, 93, { 0, 40, 80 }, 40, INT_MAX }, // log2(3) truncated
        { 0.25, 1.0, 1.0, std::nullopt, -79, 0, {}, 0, INT_MAX }, // no tick below 0
        { 0.25, 1.01, 1.0, std::nullopt, -79, 1, { 0 }, 0, INT_MAX },
    };
    for (auto const& c : cases) {
        Host host;
        // A tick added beforehand is gone afterwards, so SetUpScale replaces the ticks.
        host.bar.AddTick(-5);
        host.bar.SetUpScale(c.min_m, c.max_m, c.unit, c.cap);
        EXPECT_EQ(host.bar.GetRangeMin(), c.min) << c.max_m;
        EXPECT_EQ(host.bar.GetRangeMax(), c.max) << c.max_m;
        EXPECT_EQ(host.bar.GetTicks(), c.ticks) << c.max_m;
        EXPECT_EQ(host.bar.GetMark(), c.mark) << c.max_m;
        EXPECT_EQ(host.bar.GetUpperLimit(), c.upper) << c.max_m;
    }
    Host host;
    // A minimum of 0 is refused, and so is an infinite maximum, so the range stays 0..0.
    host.bar.SetUpScale(0, 4, 1, std::nullopt); // not a scale: nothing changes
    host.bar.SetUpScale(1, std::numeric_limits<double>::infinity(), 1, std::nullopt);
    EXPECT_EQ(host.bar.GetRangeMax(), 0);
    // 40 * log2(1e300) is about 39863, so the ticks run 0, 40 .. 39840, 997 of them.
    host.bar.SetUpScale(1.0 / 1024, 1e300, 1, std::nullopt); // a huge top still ends
    EXPECT_EQ(host.bar.GetTicks().size(), 997u);
}

TEST(ZoomBar, WindowPaintsItself)
{
    Host host;
    host.bar.SetDefaultBackground(rgb(0, 0, 80));
    host.bar.SetRange(0, 100);
    // Lets the invalidation from SetRange be queued first; update_window then forces the paint,
    // and the pixels are read through the window's own DC.
    ui::run_until_idle();
    ui::update_window(host.bar.window());
    auto dc = ui::get_dc(host.bar.window());
    ASSERT_TRUE(dc);
    auto const& e = host.bar.GetEffectiveColors();
    EXPECT_EQ(gdi::get_pixel(*dc, 0, 150), e.border);
    EXPECT_EQ(gdi::get_pixel(*dc, 18, 150), rgb(0, 0, 80));
    EXPECT_EQ(gdi::get_pixel(*dc, 10, 100), e.shaft.face);
    EXPECT_EQ(ui::send_message(host.bar.window(), ui::WM_ERASEBKGND, 0, 0), 1);
}
