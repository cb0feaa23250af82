/*
 * Tests of the viewer's method and property surface inside a ViewerHost, mostly with no image
 * loaded or after the window is destroyed. They cover the return codes and outputs of queries
 * before loading, value rules of properties, how the scale is stored, address normalization and
 * mouse-capture nesting. They also cover cursor lookup and freeing, replies while closing, the
 * single Initialized event, and how many invalidated rectangles survive as the paint clip region.
 */
#include "platform/ui/input.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/resources/viewer_resources.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

TEST(ViewerCore, QueriesBeforeLoading)
{
    ViewerHost host;
    KaImageInfo image { 7, 8, 9 };
    // Before loading, S_FALSE is returned and the caller's struct is left untouched, so width
    // keeps its 7.
    EXPECT_EQ(host.viewer.GetImageInfo(&image), kahr::S_FALSE);
    EXPECT_EQ(image.width, 7);
    KaViewInfo view;
    EXPECT_EQ(host.viewer.GetViewInfo(&view), kahr::E_PENDING);
    EXPECT_EQ(host.viewer.GetImageInfo(nullptr), kahr::E_POINTER);
    double l = 1, t = 1, r = 1, b = 1;
    bool ret = true;
    // GetViewRect zeroes all four outputs and clears the flag, even though it returns S_FALSE.
    EXPECT_EQ(host.viewer.GetViewRect(&l, &t, &r, &b, &ret), kahr::S_FALSE);
    EXPECT_EQ(l + t + r + b, 0.0);
    EXPECT_FALSE(ret);
    ret = true;
    l = 5;
    // RmGetRect returns S_OK yet still zeroes its outputs and clears the flag.
    EXPECT_EQ(host.viewer.RmGetRect(&l, &t, &r, &b, &ret), kahr::S_OK);
    EXPECT_EQ(l, 0.0);
    EXPECT_FALSE(ret);
    double w = 5;
    EXPECT_EQ(host.viewer.get_ImageWidth(w), kahr::S_FALSE);
    EXPECT_EQ(w, 0.0);
}

TEST(ViewerCore, PropertyRules)
{
    ViewerHost host;
    std::int16_t v = 0;
    EXPECT_EQ(host.viewer.put_DMode(3), kahr::S_OK);
    EXPECT_EQ(host.viewer.put_DMode(8), kahr::E_INVALIDARG);
    // Refused values leave the stored 3 in place.
    EXPECT_EQ(host.viewer.put_DMode(-1), kahr::E_INVALIDARG);
    host.viewer.get_DMode(v);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(host.viewer.put_RBtnScrollMode(4), kahr::E_INVALIDARG);
    EXPECT_EQ(host.viewer.put_LBtnScrollMode(-1), kahr::E_INVALIDARG);
    host.viewer.get_RBtnScrollMode(v);
    // 1 is the value read back after the refused puts.
    EXPECT_EQ(v, 1);
    // The put succeeds, yet the getters then read -1 for the count, 3 for the minimum and -2 for
    // the maximum.
    EXPECT_EQ(host.viewer.put_ViewLevelCount(3), kahr::S_OK);
    host.viewer.get_ViewLevelCount(v);
    EXPECT_EQ(v, -1);
    host.viewer.get_MinViewLevel(v);
    EXPECT_EQ(v, 3);
    host.viewer.get_MaxViewLevel(v);
    EXPECT_EQ(v, -2);
    KaRect flat { 10, 10, 10, 20 };
    // A rectangle with zero width or zero height is refused.
    EXPECT_EQ(host.viewer.SetViewRect(&flat), kahr::E_INVALIDARG);
    KaRect thin { 10, 10, 20, 10 };
    EXPECT_EQ(host.viewer.SetViewRect(&thin), kahr::E_INVALIDARG);
    KaRect good { 10, 10, 20, 20 };
    // A valid rectangle is still E_PENDING while nothing is loaded.
    EXPECT_EQ(host.viewer.SetViewRect(&good), kahr::E_PENDING);
    EXPECT_EQ(host.viewer.SetViewRect(nullptr), kahr::E_POINTER);
    std::int32_t version = 0;
    EXPECT_EQ(host.viewer.GetVersionID(&version), kahr::S_OK);
    EXPECT_EQ(version, 50000002);
}

TEST(ViewerCore, ScaleFactorIsStoredAsALevelOrAScale)
{
    ViewerHost host;
    struct Case {
        double put;
        double stored;
    };
    // Negative values are stored as levels (-3 becomes -4, -33 becomes -1), positive ones as
    // given, and 0 as a fixed whole-image value.
    for (auto c : { Case { -1, -1 }, Case { -3, -4 }, Case { -33, -1 }, Case { 2.5, 2.5 },
             Case { 0, -99999999999.0 } }) {
        ASSERT_EQ(host.viewer.put_ScaleFactor(c.put), kahr::S_OK);
        double s = 0;
        host.viewer.get_ScaleFactor(s);
        EXPECT_EQ(s, c.stored) << c.put;
    }
    EXPECT_EQ(host.viewer.put_ScaleFactor(std::numeric_limits<double>::infinity()), kahr::E_INVALIDARG);
}

TEST(ViewerCore, FolderAddressReadsBackWithItsSlash)
{
    ViewerHost host;
    ASSERT_EQ(host.viewer.put_ImageURL(u"http://host/images/harbour"), kahr::S_OK);
    std::u16string url;
    host.viewer.get_ImageURL(url);
    // A folder address reads back with a trailing slash added.
    EXPECT_EQ(url, u"http://host/images/harbour/");
    // An empty address is accepted, and UpdateImage with it still returns S_OK.
    ASSERT_EQ(host.viewer.put_ImageURL(u""), kahr::S_OK);
    EXPECT_EQ(host.viewer.UpdateImage(), kahr::S_OK);
}

TEST(ViewerCore, MouseCaptureNests)
{
    ViewerHost host;
    // Releasing at zero keeps the count at 0 instead of going negative.
    host.viewer.CaptureMouse(false);
    EXPECT_EQ(host.viewer.capture_count(), 0);
    host.viewer.CaptureMouse(true);
    host.viewer.CaptureMouse(true);
    EXPECT_EQ(platform::ui::get_capture(), host.window);
    // Two captures need two releases: the window keeps the capture after the first release and
    // loses it only after the second.
    host.viewer.CaptureMouse(false);
    EXPECT_EQ(platform::ui::get_capture(), host.window);
    host.viewer.CaptureMouse(false);
    EXPECT_EQ(platform::ui::get_capture(), platform::ui::Hwnd::null);
    host.viewer.CaptureMouse(false);
    EXPECT_EQ(host.viewer.capture_count(), 0);
}

TEST(ViewerCore, CursorsBySystemOrModuleId)
{
    ViewerHost host;
    auto system = host.viewer.SetCursorById(platform::ui::IDC_ARROW);
    ASSERT_NE(system, platform::ui::Hcursor::null);
    EXPECT_EQ(platform::ui::get_cursor_info(system)->kind, platform::ui::CursorInfo::Kind::System);
    // 216 is resolved from the viewer module rather than the system.
    auto module = host.viewer.SetCursorById(216);
    ASSERT_NE(module, platform::ui::Hcursor::null);
    EXPECT_EQ(platform::ui::get_cursor_info(module)->kind, platform::ui::CursorInfo::Kind::Module);
    EXPECT_EQ(host.viewer.SetCursorById(30000), platform::ui::Hcursor::null);
    EXPECT_EQ(host.viewer.SetCursorById(0), platform::ui::Hcursor::null);
    // The two failed lookups leave no current cursor.
    EXPECT_EQ(host.viewer.current_cursor(), platform::ui::Hcursor::null);
}

TEST(ViewerCore, SharedCursorsAreFreedOnceAtDestroy)
{
    auto host = std::make_unique<ViewerHost>();
    // The current cursor is the same handle as cursor 216.
    host->viewer.SetCursorById(216);
    platform::ui::destroy_window(host->window);
    EXPECT_EQ(host->viewer.current_cursor(), platform::ui::Hcursor::null);
    // Module cursors are shared: still there for the next control.
    EXPECT_NE(platform::ui::load_cursor(viewer_module(), 216), platform::ui::Hcursor::null);
}

TEST(ViewerCore, WhileClosingPutsAnswerFalse)
{
    auto host = std::make_unique<ViewerHost>();
    platform::ui::destroy_window(host->window);
    EXPECT_TRUE(host->viewer.is_closing());
    // Once closing, most puts and UpdateImage answer S_FALSE, put_RBtnScrollMode and RmClear still
    // answer S_OK, and Execute fails.
    EXPECT_EQ(host->viewer.put_ImageURL(u"http://h/a"), kahr::S_FALSE);
    EXPECT_EQ(host->viewer.UpdateImage(), kahr::S_FALSE);
    EXPECT_EQ(host->viewer.put_PositionX(3), kahr::S_FALSE);
    EXPECT_EQ(host->viewer.put_DMode(1), kahr::S_FALSE);
    EXPECT_EQ(host->viewer.put_RBtnScrollMode(2), kahr::S_OK);
    EXPECT_EQ(host->viewer.RmClear(), kahr::S_OK);
    std::u16string reply;
    EXPECT_EQ(host->viewer.Execute(u"x", reply), kahr::E_FAIL);
}

TEST(ViewerCore, InitializedFiresOnceAfterCreation)
{
    ViewerHost host;
    host.run_until(
        [&] { return host.viewer.count(ka_event_dispid::Initialized) > 0; }, std::chrono::seconds(2));
    // The extra 250 ms would catch a second Initialized.
    platform::ui::run_for(std::chrono::milliseconds(250));
    EXPECT_EQ(host.viewer.count(ka_event_dispid::Initialized), 1u);
}

TEST(ViewerCore, ClipRegionOfMoreThanSixteenRectanglesPaintsTheWholeArea)
{
    // The view area is the window less the zoom bar (20 pixels) on the right.
    ViewerHost host(360, 100);
    // Lets the first paint finish, so only the rectangles below are invalid.
    platform::ui::run_until_idle();
    for (int n : { 16, 17 }) {
        for (int i = 0; i < n; ++i)
            platform::ui::invalidate_rect(host.window,
                platform::gdi::Rect { i * 20, i % 2 * 10, i * 20 + 10, i % 2 * 10 + 5 },
                platform::ui::Erase::No);
        platform::ui::update_window(host.window);
        auto const& rects = host.viewer.last_clip_rects();
        if (n == 16) {
            EXPECT_EQ(rects.size(), 16u);
        } else {
            // Sixteen rectangles are kept one by one, but seventeen collapse into one rectangle
            // covering the whole 340 by 100 view area.
            ASSERT_EQ(rects.size(), 1u);
            EXPECT_EQ(rects[0], (platform::gdi::Rect { 0, 0, 340, 100 }));
        }
    }
}
