/*
 * Tests window creation, destruction, classes, showing, positioning and subclassing, mostly by
 * reading the message log a TestWindow keeps. Creation sends WM_CREATE, WM_SIZE, WM_MOVE and
 * WM_SHOWWINDOW in that order, and each failure sets a specific last-error code. Destroying a
 * parent sends WM_DESTROY to it first, then to its children and then to its owned popups. Later
 * tests cover show states, set_window_pos flags, user data, procedure replacement, and coordinates
 * at the ends of the int range.
 */
#include "platform/base/last_error.h"
#include "platform/base/thread.h"
#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/ui_errors.h"
#include "test_window.h"

#include <gtest/gtest.h>
#include <limits>

using namespace platform::ui;
using krbtest::TestWindow;

TEST(Window, CreationSendsCreateThenSizeAndMoveAndShowsWhenAsked)
{
    TestWindow w;
    std::string seen_title;
    w.on_message = [&](Hwnd, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        // create_params_from reads the creation parameters carried in WM_CREATE's lparam.
        if (m == WM_CREATE) seen_title = create_params_from(l).class_name;
        // nullopt leaves every message to the default procedure.
        return std::nullopt;
    };
    ASSERT_TRUE(w.create({ 10, 20, 110, 70 }));
    auto const msgs = w.messages();
    ASSERT_GE(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], WM_CREATE);
    EXPECT_EQ(msgs[1], WM_SIZE);
    EXPECT_EQ(msgs[2], WM_MOVE);
    EXPECT_EQ(msgs[3], WM_SHOWWINDOW);
    EXPECT_EQ(seen_title, TestWindow::kClassName);
    // WM_SIZE carries the client size: the rectangle {10,20,110,70} is 100 wide and 50 high, the
    // same as the client rectangle below.
    EXPECT_EQ(w.log[1].lparam, make_lparam(100, 50));
    // WM_MOVE carries the window's top-left, (10,20).
    EXPECT_EQ(w.log[2].lparam, make_lparam(10, 20));
    EXPECT_EQ(get_client_rect(w.hwnd()), (Rect { 0, 0, 100, 50 }));
    EXPECT_EQ(get_window_rect(w.hwnd()), (Rect { 10, 20, 110, 70 }));
    EXPECT_TRUE(is_window_visible(w.hwnd()));
    EXPECT_TRUE(get_window_style(w.hwnd()) & WS_VISIBLE);
    EXPECT_EQ(get_class_name(w.hwnd()), TestWindow::kClassName);
    EXPECT_EQ(get_window_thread_id(w.hwnd()), platform::base::current_thread_id());
}

TEST(Window, CreateAnsweredWithMinusOneFailsAndLeavesNoWindow)
{
    TestWindow w;
    w.on_message = [](Hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Answering WM_CREATE with −1 aborts creation; the window then gets WM_DESTROY and its
        // handle is dead.
        if (m == WM_CREATE) return -1;
        return std::nullopt;
    };
    EXPECT_FALSE(w.create({ 0, 0, 10, 10 }));
    ASSERT_FALSE(w.log.empty());
    // hwnd() stays null after a failed create, so the handle is taken from the first logged
    // message.
    Hwnd const h = w.log[0].hwnd;
    EXPECT_FALSE(is_window(h));
    EXPECT_EQ(w.messages(), (std::vector<UINT> { WM_CREATE, WM_DESTROY }));
}

TEST(Window, CreationFailuresSetTheLastError)
{
    CreateWindowParams p;
    p.class_name = "No such class";
    EXPECT_EQ(create_window(p), Hwnd::null);
    EXPECT_EQ(platform::base::get_last_error(), ERROR_CANNOT_FIND_WND_CLASS);

    TestWindow::ensure_class();
    p.class_name = "krbtestwindow"; // class names ignore case
    // A child style with no parent is refused.
    p.style = WS_CHILD;
    EXPECT_EQ(create_window(p), Hwnd::null);
    EXPECT_EQ(platform::base::get_last_error(), ERROR_TLW_WITH_WSCHILD);
    // A handle value that belongs to no window.
    p.parent = Hwnd(0x7FFFFFF0u);
    EXPECT_EQ(create_window(p), Hwnd::null);
    EXPECT_EQ(platform::base::get_last_error(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(destroy_window(Hwnd(0x7FFFFFF0u)));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Window, DestroyingAParentDestroysItsChildrenAfterItAndItsOwnedWindows)
{
    std::vector<std::pair<Hwnd, UINT>> order;
    TestWindow parent, child, grandchild, popup;
    // Set after creation; it records only WM_DESTROY and leaves every message to the default
    // procedure.
    auto log_destroy = [&](Hwnd h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_DESTROY) order.push_back({ h, m });
        return std::nullopt;
    };
    ASSERT_TRUE(parent.create({ 0, 0, 100, 100 }));
    ASSERT_TRUE(child.create({ 0, 0, 50, 50 }, WS_CHILD | WS_VISIBLE, parent.hwnd(), 1));
    ASSERT_TRUE(grandchild.create({ 0, 0, 10, 10 }, WS_CHILD | WS_VISIBLE, child.hwnd(), 2));
    ASSERT_TRUE(popup.create({ 0, 0, 10, 10 }, WS_POPUP, parent.hwnd()));
    for (auto* w : { &parent, &child, &grandchild, &popup })
        w->on_message = log_destroy;
    EXPECT_EQ(get_parent(child.hwnd()), parent.hwnd());
    EXPECT_EQ(get_parent(popup.hwnd()), parent.hwnd()); // its owner
    // The owned popup is not a child, so only child is listed.
    EXPECT_EQ(get_child_windows(parent.hwnd()), (std::vector<Hwnd> { child.hwnd() }));

    ASSERT_TRUE(destroy_window(parent.hwnd()));
    // The parent gets WM_DESTROY first, then its children depth first, then the owned popup.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].first, parent.hwnd());
    EXPECT_EQ(order[1].first, child.hwnd());
    EXPECT_EQ(order[2].first, grandchild.hwnd());
    EXPECT_EQ(order[3].first, popup.hwnd());
    for (auto* w : { &parent, &child, &grandchild, &popup })
        EXPECT_FALSE(is_window(w->hwnd()));
    // Nothing is left queued for the destroyed windows.
    EXPECT_EQ(run_until_idle(), 0u);
}

TEST(Window, AWindowMayDestroyItselfFromItsOwnHandler)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }));
    w.on_message = [](Hwnd h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_APP) {
            destroy_window(h);
            post_message(h, WM_APP + 1, 0, 0); // refused: no longer a window
            return 1;
        }
        return std::nullopt;
    };
    // Handled inside run_until_idle, so the window destroys itself while its own procedure is
    // running.
    post_message(w.hwnd(), WM_APP, 0, 0);
    run_until_idle();
    EXPECT_FALSE(is_window(w.hwnd()));
    // WM_APP+1 is never logged, because the post was refused.
    EXPECT_TRUE(w.of(WM_APP + 1).empty());
}

TEST(Window, CloseByDefaultDestroysTheWindow)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }));
    // The test window leaves WM_CLOSE to the default procedure, which destroys the window.
    post_message(w.hwnd(), WM_CLOSE, 0, 0);
    run_until_idle();
    EXPECT_FALSE(is_window(w.hwnd()));
    EXPECT_EQ(w.of(WM_DESTROY).size(), 1u);
}

TEST(Window, ClassesAreRegisteredOnceByNameAndStayWhileWindowsUseThem)
{
    EXPECT_TRUE(register_class({ "KrbClassCase", {}, 0, std::nullopt, Hcursor::null }));
    // Names clash regardless of case, and the clash sets its own error.
    EXPECT_FALSE(register_class({ "KRBCLASSCASE", {}, 0, std::nullopt, Hcursor::null }));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_CLASS_ALREADY_EXISTS);
    // An empty name is refused.
    EXPECT_FALSE(register_class({ "", {}, 0, std::nullopt, Hcursor::null }));
    CreateWindowParams p;
    p.class_name = "krbclasscase";
    p.rect = { 0, 0, 5, 5 };
    Hwnd const h = create_window(p);
    ASSERT_NE(h, Hwnd::null);
    // A class cannot be unregistered while a window of it exists; once the window is gone it can.
    EXPECT_FALSE(unregister_class("KrbClassCase"));
    EXPECT_EQ(platform::base::get_last_error(), ERROR_CLASS_HAS_WINDOWS);
    destroy_window(h);
    EXPECT_TRUE(unregister_class("KrbClassCase"));
    EXPECT_FALSE(is_class_registered("KrbClassCase"));
    // The tooltip class is available without any register_class call here.
    EXPECT_TRUE(is_class_registered(TOOLTIPS_CLASS));
}

TEST(Window, ShowHideMinimiseAndRestore)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 40, 30 }, 0));
    // show_window returns whether the window was visible before: created with style 0 it was
    // hidden, so the first call gives false and the second true.
    EXPECT_FALSE(show_window(w.hwnd(), SW_SHOWNORMAL));
    EXPECT_TRUE(show_window(w.hwnd(), SW_SHOW));
    // Clears the log so WM_SIZE counts start from the minimise.
    w.log.clear();
    show_window(w.hwnd(), SW_MINIMIZE);
    EXPECT_TRUE(is_iconic(w.hwnd()));
    EXPECT_FALSE(is_window_visible(w.hwnd()));
    auto sizes = w.of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    // Minimising sends one WM_SIZE with SIZE_MINIMIZED and hides the window.
    EXPECT_EQ(sizes[0].wparam, SIZE_MINIMIZED);
    show_window(w.hwnd(), SW_RESTORE);
    sizes = w.of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].wparam, SIZE_RESTORED);
    // Restoring reports the original 40×30 client size.
    EXPECT_EQ(sizes[1].lparam, make_lparam(40, 30));
    EXPECT_TRUE(show_window(w.hwnd(), SW_HIDE));
    EXPECT_FALSE(is_window_visible(w.hwnd()));
    // A second hide finds the window already hidden and returns false.
    EXPECT_FALSE(show_window(w.hwnd(), SW_HIDE));
}

TEST(Window, ChildrenAreVisibleOnlyWithTheirParents)
{
    TestWindow parent, child;
    ASSERT_TRUE(parent.create({ 0, 0, 40, 30 }, 0));
    ASSERT_TRUE(child.create({ 0, 0, 10, 10 }, WS_CHILD | WS_VISIBLE, parent.hwnd()));
    EXPECT_TRUE(get_window_style(child.hwnd()) & WS_VISIBLE);
    // The child has WS_VISIBLE itself, but its hidden parent keeps it from being visible.
    EXPECT_FALSE(is_window_visible(child.hwnd()));
    show_window(parent.hwnd(), SW_SHOW);
    EXPECT_TRUE(is_window_visible(child.hwnd()));
}

TEST(Window, PositioningFlags)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 5, 5, 25, 25 }));
    w.log.clear();
    // HWND_TOPMOST with no move, size or activation only sets WS_EX_TOPMOST; no size or move
    // message follows.
    ASSERT_TRUE(set_window_pos(w.hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_TRUE(get_window_ex_style(w.hwnd()) & WS_EX_TOPMOST);
    EXPECT_TRUE(w.of(WM_SIZE).empty());
    EXPECT_TRUE(w.of(WM_MOVE).empty());
    ASSERT_TRUE(set_window_pos(w.hwnd(), Hwnd::null, 7, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    // SWP_NOSIZE keeps the 20×20 size while the origin moves to (7,8).
    EXPECT_EQ(get_window_rect(w.hwnd()), (Rect { 7, 8, 27, 28 }));
    EXPECT_EQ(w.of(WM_MOVE).size(), 1u);
    EXPECT_TRUE(w.of(WM_SIZE).empty());
    ASSERT_TRUE(set_window_pos(w.hwnd(), Hwnd::null, 0, 0, -5, 3, SWP_NOMOVE | SWP_NOZORDER));
    // A negative width becomes 0, while the height 3 is kept.
    EXPECT_EQ(get_client_rect(w.hwnd()), (Rect { 0, 0, 0, 3 }));
    // The client origin is at (7,8), so screen (10,10) is client (3,2).
    EXPECT_EQ(screen_to_client(w.hwnd(), { 10, 10 }), (Point { 3, 2 }));
}

TEST(Window, UserDataAndSubclassing)
{
    TestWindow w;
    ASSERT_TRUE(w.create({ 0, 0, 10, 10 }, 0));
    // set_window_user_data returns the previous value, 0 for a new window.
    EXPECT_EQ(set_window_user_data(w.hwnd(), 42), 0);
    EXPECT_EQ(get_window_user_data(w.hwnd()), 42);
    int seen = 0;
    // Setting null returns the current procedure, which the replacement calls for messages it does
    // not handle itself.
    WindowProc old = set_window_proc(w.hwnd(), nullptr);
    set_window_proc(w.hwnd(), [&](Hwnd h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_APP) {
            ++seen;
            return 9;
        }
        return old(h, m, wp, lp);
    });
    // The replacement answers WM_APP with 9 without calling the old procedure.
    EXPECT_EQ(send_message(w.hwnd(), WM_APP, 0, 0), 9);
    EXPECT_EQ(seen, 1);
    w.log.clear();
    send_message(w.hwnd(), WM_APP + 1, 0, 0);
    // Other messages go through to the old procedure, which logs them.
    EXPECT_EQ(w.messages(), (std::vector<UINT> { WM_APP + 1 }));
    EXPECT_TRUE(set_window_text(w.hwnd(), "title"));
    EXPECT_EQ(get_window_text(w.hwnd()), "title");
}

// Positions and sizes at the ends of the int range are held in range: nothing overflows, and
// windows so placed still answer their queries.
TEST(Window, ExtremeCoordinatesAreHeldInRange)
{
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    TestWindow parent;
    ASSERT_TRUE(parent.create({ kMin + 1, kMin + 1, kMax, kMax })); // kMin is CW_USEDEFAULT
    // Left and top at kMin+1 with right and bottom at kMax ask for a width near 2^32, yet the
    // window must keep left<right and a positive client width.
    Rect const outer = get_window_rect(parent.hwnd());
    EXPECT_LT(outer.left, 0);
    EXPECT_LT(outer.left, outer.right);
    EXPECT_GT(get_client_rect(parent.hwnd()).width(), 0);

    TestWindow child;
    // A child at the far end of the range, inside a parent that itself spans almost the whole
    // range.
    ASSERT_TRUE(child.create({ kMax - 1, kMax - 1, kMax, kMax }, WS_CHILD | WS_VISIBLE, parent.hwnd()));
    // Moving to x kMax with width kMax asks for a right edge past the int range; the result must
    // still keep left ≤ right and top ≤ bottom.
    ASSERT_TRUE(set_window_pos(child.hwnd(), Hwnd::null, kMax, kMin, kMax, kMax, SWP_NOZORDER));
    Rect const inner = get_window_rect(child.hwnd());
    EXPECT_LE(inner.left, inner.right);
    EXPECT_LE(inner.top, inner.bottom);
    (void)client_to_screen(child.hwnd(), { kMax, kMin });
    (void)screen_to_client(child.hwnd(), { kMin, kMax });
    // The extreme conversions above only need to finish, while a small point must still round-trip
    // through screen coordinates.
    EXPECT_EQ(screen_to_client(child.hwnd(), client_to_screen(child.hwnd(), { 3, -4 })), (Point { 3, -4 }));
    // Mouse input, cursor placement and painting are also driven with extreme values and must run
    // through.
    EXPECT_TRUE(inject_mouse(child.hwnd(), WM_MOUSEMOVE, { kMax, kMin }));
    set_cursor_pos({ kMin, kMax });
    invalidate_rect(child.hwnd(), std::nullopt, Erase::Yes);
    run_until_idle();
    // Shrinking the parent to 10×10 afterwards shows it still resizes normally.
    ASSERT_TRUE(set_window_pos(parent.hwnd(), Hwnd::null, kMax, kMax, 10, 10, SWP_NOZORDER));
    EXPECT_EQ(get_client_rect(parent.hwnd()), (Rect { 0, 0, 10, 10 }));
    run_until_idle();
}
