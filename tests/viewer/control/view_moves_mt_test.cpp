#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/site/viewer_dispids.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using krbtest::PyramidStore;
using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::wide;

namespace {

// A 600 x 400 image shown at scale 1 in a 300 x 240 view area (the zoom bar takes 20 pixels):
// one window pixel per image pixel, room to move both ways.
struct LoadedViewer {
    krbtest::TempDir dir;
    krbtest::BuiltPyramid pyramid = make_pyramid(dir.path(), PyramidStore::Folder, 600, 400);
    ViewerHost host { 320, 240 };

    LoadedViewer()
    {
        host.viewer.put_ScaleFactor(1.0);
        EXPECT_TRUE(host.load(wide(folder_address(pyramid))));
        EXPECT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }));
    }
    ImagePoint centre()
    {
        KaViewInfo info {};
        EXPECT_EQ(host.viewer.GetViewInfo(&info), kahr::S_OK);
        return { info.center.x, info.center.y };
    }
    std::size_t view_changes() const { return host.viewer.count(ka_event_dispid::ViewChange); }
};

} // namespace

// SetViewCenter scrolls the window by the offset in whole window pixels, and tells the host of a
// view change only when the view moved.
TEST(ViewerViewMoves, SetViewCenterScrollsByWholeWindowPixels)
{
    LoadedViewer v;
    ImagePoint const c = v.centre();
    std::size_t const changes = v.view_changes();
    EXPECT_EQ(v.host.viewer.SetViewCenter(c.x + 10.4, c.y - 3.6), kahr::S_OK);
    ImagePoint const moved = v.centre();
    EXPECT_EQ(moved.x, c.x + 10);
    EXPECT_EQ(moved.y, c.y - 4);
    EXPECT_EQ(v.view_changes(), changes + 1);

    // Less than half a window pixel away: nothing moves, nothing is told.
    EXPECT_EQ(v.host.viewer.SetViewCenter(moved.x + 0.3, moved.y - 0.4), kahr::S_OK);
    EXPECT_EQ(v.centre().x, moved.x);
    EXPECT_EQ(v.centre().y, moved.y);
    EXPECT_EQ(v.view_changes(), changes + 1);

    // The scroller's view state with the zoom unchanged takes the same way.
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(v.host.viewer.GetViewState(x, y, z));
    ASSERT_TRUE(v.host.viewer.SetViewState(x - 20.2, y + 0.2, z));
    EXPECT_EQ(v.centre().x, moved.x - 20);
    EXPECT_EQ(v.centre().y, moved.y);
    EXPECT_EQ(v.view_changes(), changes + 2);
}

// A ViewChange handler that moves the view again gets no nested ViewChange.
TEST(ViewerViewMoves, AViewChangeHandlerThatMovesTheViewGetsNoNestedViewChange)
{
    LoadedViewer v;
    ImagePoint const c = v.centre();
    std::size_t const changes = v.view_changes();
    int handled = 0;
    v.host.viewer.on_event = [&](ViewerEvent const& e) {
        if (e.dispid != ka_event_dispid::ViewChange || handled++ > 0) return;
        v.host.viewer.SetViewCenter(c.x + 30, c.y);
    };
    v.host.viewer.SetViewCenter(c.x + 10, c.y);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(v.view_changes(), changes + 1);
    EXPECT_EQ(v.centre().x, c.x + 30);
    v.host.viewer.on_event = nullptr;
}

// SetViewRect centres the rectangle and fits it into the view area, whose width and height
// count both edge pixels; the rectangle the view already shows changes nothing.
TEST(ViewerViewMoves, SetViewRectFitsTheRectangleAndAnEqualOneIsNoChange)
{
    LoadedViewer v;
    std::size_t const changes = v.view_changes();
    KaRect const rect { 100, 50, 299, 249 };
    ASSERT_EQ(v.host.viewer.SetViewRect(&rect), kahr::S_OK);
    KaViewInfo info {};
    ASSERT_EQ(v.host.viewer.GetViewInfo(&info), kahr::S_OK);
    EXPECT_EQ(info.center.x, 199.5);
    EXPECT_EQ(info.center.y, 149.5);
    // min(301 / 200, 241 / 200)
    EXPECT_DOUBLE_EQ(info.scale, 241.0 / 200.0);
    EXPECT_EQ(v.view_changes(), changes + 1);

    KaRect shown {};
    ASSERT_EQ(v.host.viewer.GetViewRect(&shown), kahr::S_OK);
    ASSERT_EQ(v.host.viewer.SetViewRect(&shown), kahr::S_OK);
    KaViewInfo again {};
    ASSERT_EQ(v.host.viewer.GetViewInfo(&again), kahr::S_OK);
    EXPECT_EQ(again.center.x, info.center.x);
    EXPECT_EQ(again.scale, info.scale);
    EXPECT_EQ(v.view_changes(), changes + 1);
}

// Rectangles at the ends of double's range: their centre and size are taken without overflow
// (a rectangle wider than any image zooms out as far as the view goes, as a merely huge one
// does), an infinite edge is refused, and the view stays finite and keeps working.
TEST(ViewerViewMoves, SetViewRectStaysFiniteForHugeAndInfiniteRectangles)
{
    LoadedViewer v;
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    KaRect const huge { -1e9, -1e9, 1e9, 1e9 };
    ASSERT_EQ(v.host.viewer.SetViewRect(&huge), kahr::S_OK);
    KaViewInfo widest {};
    ASSERT_EQ(v.host.viewer.GetViewInfo(&widest), kahr::S_OK);
    ASSERT_GT(widest.scale, 0.0);

    struct Case {
        char const* name;
        KaRect rect;
        kahr::HRESULT result;
        ImagePoint centre; // after the view's clamp to the image
        bool widest; // the scale the huge rectangle gives
    };
    Case const cases[] {
        { "the whole range", { -kMax, -kMax, kMax, kMax }, kahr::S_OK, { 0, 0 }, true },
        { "the whole range across", { -kMax, 0, kMax, 100 }, kahr::S_OK, { 0, 50 }, true },
        { "far out", { 1e308, 1e308, kMax, kMax }, kahr::S_OK, { 599, 399 }, true },
        { "infinitely wide", { -kInf, 0, kInf, 100 }, kahr::E_INVALIDARG, {}, false },
        { "infinite right edge", { 0, 0, kInf, 100 }, kahr::E_INVALIDARG, {}, false },
        { "infinite top edge", { 0, -kInf, 100, 100 }, kahr::E_INVALIDARG, {}, false },
    };
    KaRect const normal { 100, 50, 299, 249 };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(v.host.viewer.SetViewRect(&normal), kahr::S_OK);
        EXPECT_EQ(v.host.viewer.SetViewRect(&c.rect), c.result);
        KaViewInfo info {};
        ASSERT_EQ(v.host.viewer.GetViewInfo(&info), kahr::S_OK);
        EXPECT_TRUE(std::isfinite(info.center.x) && std::isfinite(info.center.y));
        EXPECT_TRUE(std::isfinite(info.scale) && info.scale > 0);
        if (c.result == kahr::S_OK) {
            EXPECT_EQ(info.center.x, c.centre.x);
            EXPECT_EQ(info.center.y, c.centre.y);
            if (c.widest) {
                EXPECT_EQ(info.scale, widest.scale);
            }
        } else {
            // Refused: the view is left as it was.
            EXPECT_EQ(info.center.x, 199.5);
            EXPECT_EQ(info.center.y, 149.5);
        }
        KaRect shown {};
        ASSERT_EQ(v.host.viewer.GetViewRect(&shown), kahr::S_OK);
        EXPECT_TRUE(std::isfinite(shown.left) && std::isfinite(shown.top) && std::isfinite(shown.right)
            && std::isfinite(shown.bottom));
        // The view still takes an ordinary rectangle and draws it whole.
        ASSERT_EQ(v.host.viewer.SetViewRect(&normal), kahr::S_OK);
        ASSERT_EQ(v.host.viewer.GetViewInfo(&info), kahr::S_OK);
        EXPECT_EQ(info.center.x, 199.5);
        EXPECT_DOUBLE_EQ(info.scale, 241.0 / 200.0);
        EXPECT_TRUE(v.host.run_until([&] { return v.host.viewer.IsPictureFinal(); }));
    }
}

// An empty ImageURL closes the image that is shown: no image, no workers, the background.
TEST(ViewerViewMoves, AnEmptyImageUrlClosesTheLoadedImage)
{
    LoadedViewer v;
    ASSERT_EQ(v.host.viewer.put_ImageURL(u""), kahr::S_OK);
    ASSERT_EQ(v.host.viewer.UpdateImage(), kahr::S_OK);
    KaImageInfo info {};
    EXPECT_EQ(v.host.viewer.GetImageInfo(&info), kahr::S_FALSE);
    EXPECT_FALSE(v.host.viewer.renderer().HasImage());
    EXPECT_EQ(v.host.viewer.thread_count(), 0u);
    EXPECT_FALSE(v.host.viewer.timer('C').is_running());
    platform::ui::update_window(v.host.window);
    auto surface = platform::ui::get_window_surface(v.host.window);
    ASSERT_TRUE(surface && surface->surface);
    // A corner far from the logo shows the background colour.
    EXPECT_EQ(surface->surface->pixel(surface->origin.x + 2, surface->origin.y + 2) & 0xFFFFFF,
        v.host.viewer.renderer().GetBackgroundColour());
}
