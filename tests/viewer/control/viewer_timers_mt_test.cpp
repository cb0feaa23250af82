#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/control/test_pyramids.h"
#include "tests/viewer/control/viewer_host.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

using viewertest::folder_address;
using viewertest::make_pyramid;
using viewertest::wide;

// The five timers' periods, read as each one runs: A watches the header (50 ms, 20 ms when the
// image of another viewer is adopted), B the first tile (50), C repaints (200), D steps the
// scroller (20), E tells that the control is initialised (100, once).
TEST(ViewerTimers, ThePeriodsOfTheFiveTimers)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    std::map<std::string, unsigned> seen;
    ViewerHost host;
    seen["E"] = host.viewer.timer('E').interval();
    ASSERT_TRUE(host.load(wide(folder_address(p))));
    ASSERT_TRUE(host.viewer.timer('A').is_running());
    seen["A"] = host.viewer.timer('A').interval();
    ASSERT_TRUE(host.run_until([&] { return host.viewer.timer('B').is_running(); }));
    seen["B"] = host.viewer.timer('B').interval();
    ASSERT_TRUE(host.run_until([&] { return host.viewer.timer('C').is_running(); }));
    seen["C"] = host.viewer.timer('C').interval();
    ASSERT_TRUE(host.run_until([&] { return host.viewer.IsPictureFinal(); }));
    std::u16string reply;
    ASSERT_EQ(host.viewer.Execute(u"scroller to 100,80,*,5;scroller play", reply), kahr::S_OK);
    ASSERT_TRUE(host.viewer.timer('D').is_running());
    seen["D"] = host.viewer.timer('D').interval();

    CPyramidImage* image = nullptr;
    ASSERT_EQ(host.viewer.GetImage(&image), kahr::S_OK);
    ViewerHost second;
    second.viewer.put_ImageURL(wide(folder_address(p)).c_str());
    ASSERT_EQ(second.viewer.AdoptImage(image), kahr::S_OK);
    ASSERT_TRUE(second.viewer.timer('A').is_running());
    seen["A adopting"] = second.viewer.timer('A').interval();

    std::map<std::string, unsigned> const periods { { "A", 50 }, { "A adopting", 20 }, { "B", 50 },
        { "C", 200 }, { "D", 20 }, { "E", 100 } };
    EXPECT_EQ(seen, periods);
}
