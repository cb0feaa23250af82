// The viewer's style properties read and written back through its display elements and zoom
// bar, and the zoom bar's place in the window.
#include "platform/ui/window.h"
#include "tests/viewer/control/viewer_host.h"

#include <gtest/gtest.h>

namespace {

// The output is filled with "junk" first, so a getter that returns S_OK without writing the string
// fails the comparison.
std::string get(CKaViewerCore const& viewer, kahr::HRESULT (CKaViewerCore::*getter)(std::string&) const)
{
    std::string style = "junk";
    EXPECT_EQ((viewer.*getter)(style), kahr::S_OK);
    return style;
}

// This is the whole zoom-bar style of a fresh viewer. It is reused to show that a style put before
// the window exists leaves the defaults in place.
constexpr char kDefaultZoomBarStyle[] = "/background-color=default /border-color=default /tick-color=default "
                                        "/tick2-color=default /thumb-color=default /shaft-color=default "
                                        "/thumb-size=9 /size=20 /visible=true /mb-visible=false "
                                        "/mb-back-color=default /mb-fore-color=default /pb-visible=false "
                                        "/pb-back-color=default /pb-fore-color=default";

} // namespace

TEST(ViewerStyles, FreshStyles)
{
    ViewerHost host;
    auto& v = host.viewer;
    EXPECT_EQ(get(v, &CKaViewerCore::get_ProgressStyle),
        "/background-color=default /progress-color=default /alpha=default");
    EXPECT_EQ(get(v, &CKaViewerCore::get_TextStyle), "/text-color=default /dot-color=default");
    // The background colour is not fixed, so it is read from the renderer and formatted as
    // uppercase #RRGGBB to build the expected string.
    auto const bg = v.renderer().GetBackgroundColour();
    char expected[80];
    std::snprintf(expected, sizeof expected,
        "/background-color=#%02X%02X%02X /logo-color=default /logo-visible=true", platform::gdi::red_of(bg),
        platform::gdi::green_of(bg), platform::gdi::blue_of(bg));
    EXPECT_EQ(get(v, &CKaViewerCore::get_BackStyle), expected);
    EXPECT_EQ(get(v, &CKaViewerCore::get_ZoomBarStyle), kDefaultZoomBarStyle);
}

TEST(ViewerStyles, WrittenBackItemByItem)
{
    ViewerHost host;
    auto& v = host.viewer;
    struct Case {
        kahr::HRESULT (CKaViewerCore::*put)(char const*);
        kahr::HRESULT (CKaViewerCore::*get)(std::string&) const;
        char const* style;
        char const* written;
    };
    // The cases run in order and each put sees the state the earlier ones left, so only the items
    // named in a style change. Alpha 300 clamps to 255 and '-5' to 0. "def", "Default" and "DEF"
    // all mean default, and No/Yes and on become false/true. Thumb size 2 rises to 5 and size 200
    // drops to 128. Once a shaft face colour is given, the written style lists the shaft face,
    // highlight and shadow items in place of shaft-color.
    Case const cases[] = {
        { &CKaViewerCore::put_ProgressStyle, &CKaViewerCore::get_ProgressStyle,
            "/progress-color=#102030 /alpha=300",
            "/background-color=default /progress-color=#102030 /alpha=255" },
        { &CKaViewerCore::put_ProgressStyle, &CKaViewerCore::get_ProgressStyle, "/alpha='-5'",
            "/background-color=default /progress-color=#102030 /alpha=0" },
        { &CKaViewerCore::put_ProgressStyle, &CKaViewerCore::get_ProgressStyle,
            "/PROGRESS-COLOR=Default /background-color=#a0b0c0",
            "/background-color=#A0B0C0 /progress-color=default /alpha=0" },
        { &CKaViewerCore::put_ProgressStyle, &CKaViewerCore::get_ProgressStyle, "/alpha=def",
            "/background-color=#A0B0C0 /progress-color=default /alpha=default" },
        { &CKaViewerCore::put_TextStyle, &CKaViewerCore::get_TextStyle, "/dot-color=#00FF00",
            "/text-color=default /dot-color=#00FF00" },
        { &CKaViewerCore::put_TextStyle, &CKaViewerCore::get_TextStyle, "/text-color=#123456 /dot-color=DEF",
            "/text-color=#123456 /dot-color=default" },
        { &CKaViewerCore::put_BackStyle, &CKaViewerCore::get_BackStyle,
            "/background-color=#204060 /logo-color=#FFFFFF /logo-visible=No",
            "/background-color=#204060 /logo-color=#FFFFFF /logo-visible=false" },
        { &CKaViewerCore::put_BackStyle, &CKaViewerCore::get_BackStyle,
            "/logo-visible=Yes /logo-color=default",
            "/background-color=#204060 /logo-color=default /logo-visible=true" },
        { &CKaViewerCore::put_ZoomBarStyle, &CKaViewerCore::get_ZoomBarStyle,
            "/thumb-size=2 /size=200 /tick-color=#010203 /pb-visible=on /shaft-face-color=#FF0000",
            "/background-color=default /border-color=default /tick-color=#010203 /tick2-color=default "
            "/thumb-color=default /shaft-face-color=#FF0000 /shaft-highlight1-color=default "
            "/shaft-highlight2-color=default /shaft-shadow1-color=default /shaft-shadow2-color=default "
            "/thumb-size=5 /size=128 /visible=true /mb-visible=false /mb-back-color=default "
            "/mb-fore-color=default /pb-visible=true /pb-back-color=default /pb-fore-color=default" },
    };
    // Each put must succeed, and reading the style back must give the full canonical string, not
    // just the items given.
    for (auto const& c : cases) {
        EXPECT_EQ((v.*c.put)(c.style), kahr::S_OK);
        EXPECT_EQ(get(v, c.get), c.written) << c.style;
    }
    // The text style goes to the message text as well.
    EXPECT_EQ(v.text_element().WriteStyle(), "/text-color=#123456");
}

// A single put_BackStyle colour must reach the renderer, each display element's base colour and
// the zoom bar's effective background.
TEST(ViewerStyles, BackgroundColourIsEveryElementsBase)
{
    ViewerHost host;
    auto& v = host.viewer;
    v.put_BackStyle("/background-color=#336699");
    platform::gdi::COLORREF const c = platform::gdi::rgb(0x33, 0x66, 0x99);
    EXPECT_EQ(v.renderer().GetBackgroundColour(), c);
    EXPECT_EQ(v.logo().base_color(), c);
    EXPECT_EQ(v.status_text().base_color(), c);
    EXPECT_EQ(v.text_element().base_color(), c);
    EXPECT_EQ(v.progress().base_color(), c);
    // A default zoom-bar background is the viewer's.
    EXPECT_EQ(v.zoom_bar().GetEffectiveColors().background, c);
}

// The host is 300 by 200. With the default bar size of 20, the bar occupies x 280 to 300 and the
// renderer's window shrinks to 280 wide.
TEST(ViewerStyles, ZoomBarLiesAlongTheRightEdgeUnlessHidden)
{
    ViewerHost host(300, 200);
    auto& v = host.viewer;
    // Layout happens through window messages, so they are drained before anything is measured.
    platform::ui::run_until_idle();
    // The bar's window rectangle is in screen coordinates. Subtracting the host's client origin
    // expresses it in the host's client coordinates.
    auto bar_rect = [&] {
        auto r = platform::ui::get_window_rect(v.zoom_bar().window());
        auto const origin = platform::ui::client_to_screen(host.window, { 0, 0 });
        return platform::gdi::Rect { r.left - origin.x, r.top - origin.y, r.right - origin.x,
            r.bottom - origin.y };
    };
    EXPECT_TRUE(v.zoom_bar().IsVisible());
    EXPECT_EQ(bar_rect(), (platform::gdi::Rect { 280, 0, 300, 200 }));
    EXPECT_EQ(v.renderer().GetGeometry().GetWindow(), (platform::gdi::Rect { 0, 0, 280, 200 }));

    // A size of 30 moves the bar's left edge to 300 - 30 = 270, and the view narrows to match.
    v.put_ZoomBarStyle("/size=30");
    EXPECT_EQ(bar_rect(), (platform::gdi::Rect { 270, 0, 300, 200 }));
    EXPECT_EQ(v.renderer().GetGeometry().GetWindow(), (platform::gdi::Rect { 0, 0, 270, 200 }));

    // A hidden bar gives the whole width back to the view.
    v.put_ZoomBarStyle("/visible=false");
    EXPECT_FALSE(v.zoom_bar().IsVisible());
    EXPECT_EQ(v.renderer().GetGeometry().GetWindow(), (platform::gdi::Rect { 0, 0, 300, 200 }));

    // In auto mode the bar lies over the view.
    v.put_ZoomBarStyle("/visible=AUTO");
    EXPECT_TRUE(v.zoom_bar().IsAutoMode());
    EXPECT_EQ(v.renderer().GetGeometry().GetWindow(), (platform::gdi::Rect { 0, 0, 300, 200 }));
    // The mode given as "AUTO" is written back in lowercase.
    EXPECT_NE(get(v, &CKaViewerCore::get_ZoomBarStyle).find("/visible=auto "), std::string::npos);

    // Showing the bar again keeps the size of 30 set earlier, so the view returns to 270 wide.
    v.put_ZoomBarStyle("/visible=yes");
    EXPECT_TRUE(v.zoom_bar().IsVisible());
    EXPECT_EQ(v.renderer().GetGeometry().GetWindow(), (platform::gdi::Rect { 0, 0, 270, 200 }));
}

TEST(ViewerStyles, AZoomBarStyleGivenBeforeTheWindowIsKept)
{
    // A host restores the persisted style before the control has its window.
    RecordingViewer viewer;
    // FinalConstruct alone creates no window, so each put here reaches the zoom bar before the
    // control is shown.
    viewer.FinalConstruct();
    viewer.put_ZoomBarStyle("/visible=false /size=24");
    std::string style;
    viewer.get_ZoomBarStyle(style);
    EXPECT_NE(style.find("/size=24 /visible=false "), std::string::npos) << style;

    // A second viewer that only asks for a visible bar keeps every default, as the constant shows.
    RecordingViewer shown;
    shown.FinalConstruct();
    shown.put_ZoomBarStyle("/visible=true");
    shown.get_ZoomBarStyle(style);
    EXPECT_EQ(style, kDefaultZoomBarStyle);
}
