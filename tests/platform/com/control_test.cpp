/*
 * Tests ControlContainer, which creates a control by ProgID or CLSID, sites it as a child window
 * of a host, and passes properties, methods, events, property notifications, ambients and site
 * services to it. Each ControlTest gets the registered module and a 300 by 200 host window from
 * HostWindowTest. The tests read the control's own bookkeeping back through properties: 10 is a
 * log of lifecycle steps, 9 a paint count, and 8 the ambient back colour. resolve_address, which
 * the site uses to turn relative addresses into absolute ones, is also checked against a table of
 * cases.
 */
#include "platform/com/control.h"
#include "platform/com/control_container.h"
#include "platform/com/property_bag.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "tests/platform/com/com_test_support.h"
#include "tests/platform/com/test_module/test_interfaces.h"
#include "tests/platform/ui/test_window.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform::com;
namespace ui = platform::ui;
namespace gdi = platform::gdi;

namespace {

class ControlTest : public comtest::HostWindowTest {
protected:
    // Places the test control at 10,20 to 110,70 (100 by 50) with child id 100. hr, when given,
    // receives the creation result, and state is passed to create unchanged.
    std::unique_ptr<ControlContainer> host_control(HRESULT* hr = nullptr, IPropertyBag* state = nullptr)
    {
        return ControlContainer::create(
            comtest::kControlProgId, { m_host.hwnd(), { 10, 20, 110, 70 }, 100 }, hr, state);
    }

    // A failed get counts as a test failure but does not stop the test; the text of whatever is in
    // v is still returned.
    static std::u16string text_of(ControlContainer& c, DISPID id)
    {
        Variant v;
        EXPECT_EQ(c.get_property(id, v), S_OK);
        return std::u16string(v.text_view());
    }
};

TEST_F(ControlTest, HostedByProgIdAsAChildWindowWithItsSite)
{
    HRESULT hr = E_FAIL;
    auto control = host_control(&hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(control);
    ui::Hwnd window = control->window();
    ASSERT_NE(window, ui::Hwnd::null);
    EXPECT_EQ(ui::get_parent(window), m_host.hwnd());
    EXPECT_EQ(ui::get_dlg_item(m_host.hwnd(), 100), window);
    // The client area is the given rectangle's size: 110 - 10 = 100 wide and 70 - 20 = 50 high.
    EXPECT_EQ(ui::get_client_rect(window), (ui::Rect { 0, 0, 100, 50 }));
    EXPECT_TRUE(ui::is_window_visible(window));
    // WM_CREATE already saw the window handle through the base.
    EXPECT_EQ(text_of(*control, 10), u"create+window;");

    auto ole = control->query<IOleObject>();
    SIZEL extent {};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    // Extents are in HIMETRIC, hundredths of a millimetre: 100 pixels at 96 dpi is 100 × 2540 / 96
    // = 2645.8, rounded to 2646.
    EXPECT_EQ(extent, (SIZEL { pixels_to_himetric(100), pixels_to_himetric(50) }));
    EXPECT_EQ(extent.cx, 2646); // 100 pixels at 96 dpi
    Ptr<IOleClientSite> site;
    ASSERT_EQ(ole->GetClientSite(site.put()), S_OK);
    EXPECT_TRUE(site);

    ASSERT_EQ(control->move({ 0, 0, 40, 30 }), S_OK);
    EXPECT_EQ(ui::get_client_rect(window), (ui::Rect { 0, 0, 40, 30 }));
    // close must destroy the child window, so the host no longer finds anything under id 100.
    control->close();
    EXPECT_FALSE(ui::is_window(window));
    EXPECT_EQ(ui::get_dlg_item(m_host.hwnd(), 100), ui::Hwnd::null);
}

// An unknown ProgID gives CO_E_CLASSSTRING. The counter's class exists but is not a control, so
// creation fails with E_NOINTERFACE. Neither call returns a container.
TEST_F(ControlTest, UnknownClassesAndObjectsThatAreNoControlsAreRefused)
{
    HRESULT hr = S_OK;
    EXPECT_FALSE(ControlContainer::create(u"No.Such.Control", { m_host.hwnd(), { 0, 0, 10, 10 }, 1 }, &hr));
    EXPECT_EQ(hr, CO_E_CLASSSTRING);
    EXPECT_FALSE(
        ControlContainer::create(comtest::kCounterProgId, { m_host.hwnd(), { 0, 0, 10, 10 }, 1 }, &hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
}

TEST_F(ControlTest, PropertiesAndMethodsByDispidAndName)
{
    auto control = host_control();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->put_property(1, Variant::text(u"harbour")), S_OK);
    EXPECT_EQ(text_of(*control, 1), u"harbour");
    // The text is converted to a short; a value of 8 is later refused with E_INVALIDARG and leaves
    // the stored 3 as it was.
    EXPECT_EQ(control->put_property(2, Variant::text(u"3")), S_OK); // converted to a short
    Variant level;
    EXPECT_EQ(control->get_property(2, level), S_OK);
    EXPECT_TRUE(level == Variant::i2(3));
    EXPECT_EQ(control->put_property(2, Variant::i4(8)), E_INVALIDARG);
    EXPECT_EQ(control->get_property(2, level), S_OK);
    EXPECT_TRUE(level == Variant::i2(3)); // kept
    DISPID id = 0;
    // The name given in lower case resolves to 5, the DISPID later called as a method to resolve
    // addresses.
    EXPECT_EQ(control->dispid_of(u"resolveurl", &id), S_OK);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(control->put_property(9, Variant::i4(1)), DISP_E_MEMBERNOTFOUND); // get only
}

TEST_F(ControlTest, EventsReachEverySinkInOrderWithOneFailing)
{
    auto control = host_control();
    ASSERT_TRUE(control);
    std::vector<std::string> heard;
    // Returns a handler that checks the Event arguments and records who heard which id. who and
    // answer are copied, so each handler keeps its own.
    auto handler = [&heard](std::string who, HRESULT answer) {
        return [&heard, who, answer](EventCall const& call) {
            // Event(source, id, p1 by reference, p2 by reference), arguments in natural order.
            EXPECT_EQ(call.id, comtest::DISPID_Event);
            EXPECT_EQ(call.args.size(), 4u);
            EXPECT_EQ(call.args[0].vt, VT_DISPATCH);
            EXPECT_EQ(call.args[1].vt, VT_I4);
            EXPECT_EQ(call.args[2].vt, VT_BYREF | VT_VARIANT);
            EXPECT_EQ(call.args[3].vt, VT_BYREF | VT_VARIANT);
            // The first by-reference argument must arrive holding twice the id, and the second
            // must be empty.
            EXPECT_EQ(call.args[2].pvarVal->lVal, call.args[1].lVal * 2);
            EXPECT_EQ(call.args[3].pvarVal->vt, VT_EMPTY);
            heard.push_back(who + " " + std::to_string(call.args[1].lVal));
            return answer;
        };
    };
    std::uint32_t cookies[3] {};
    ASSERT_EQ(control->sink_events(comtest::DIID_ControlEvents, handler("one", S_OK), &cookies[0]), S_OK);
    ASSERT_EQ(control->sink_events(comtest::DIID_ControlEvents, handler("two", E_FAIL), &cookies[1]), S_OK);
    ASSERT_EQ(control->sink_events(comtest::DIID_ControlEvents, handler("three", S_OK), &cookies[2]), S_OK);
    Variant const args[] = { Variant::i4(404) };
    // Method 7 raises Event with the given id. All three sinks must hear it in cookie order even
    // though "two" fails.
    HRESULT hr = control->call_method(7, args);
    EXPECT_EQ(hr, DISP_E_EXCEPTION); // Raise answers the firing's result: the failing sink's
    EXPECT_EQ(heard, (std::vector<std::string> { "one 404", "two 404", "three 404" }));
    heard.clear();
    ASSERT_EQ(control->unsink_events(comtest::DIID_ControlEvents, cookies[0]), S_OK);
    ASSERT_EQ(control->unsink_events(comtest::DIID_ControlEvents, cookies[1]), S_OK);
    // With "one" and "two" removed, only "three" hears, and because it succeeds the method answers
    // S_OK.
    EXPECT_EQ(control->call_method(7, std::vector { Variant::i4(2) }), S_OK);
    EXPECT_EQ(heard, (std::vector<std::string> { "three 2" }));
}

// While the request callback refuses, a put answers S_FALSE, leaves the value empty and keeps the
// object clean. Once allowed, the put is stored and marks the object dirty. The notices show two
// requests and a single change, because the refused put sent no Changed.
TEST_F(ControlTest, PropertyNotificationAndTheDirtyFlag)
{
    auto control = host_control();
    ASSERT_TRUE(control);
    std::vector<std::string> notices;
    bool refuse = true;
    control->set_property_notify(
        [&](DISPID id) {
            notices.push_back("request " + std::to_string(id));
            return refuse ? S_FALSE : S_OK;
        },
        [&](DISPID id) { notices.push_back("changed " + std::to_string(id)); });
    // IsDirty answers S_FALSE for clean and S_OK for dirty.
    auto persist = control->query<IPersistStreamInit>();
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    EXPECT_EQ(control->put_property(1, Variant::text(u"refused")), S_FALSE);
    EXPECT_EQ(text_of(*control, 1), u"");
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    refuse = false;
    EXPECT_EQ(control->put_property(1, Variant::text(u"taken")), S_OK);
    EXPECT_EQ(text_of(*control, 1), u"taken");
    EXPECT_EQ(persist->IsDirty(), S_OK);
    EXPECT_EQ(notices, (std::vector<std::string> { "request 1", "request 1", "changed 1" }));
}

TEST_F(ControlTest, ViewChangeRepaintsThroughOnDraw)
{
    auto control = host_control();
    ASSERT_TRUE(control);
    // Draining the queue lets the first paint run, so the count starts at 1 or more.
    ui::run_until_idle();
    Variant paints;
    ASSERT_EQ(control->get_property(9, paints), S_OK);
    std::int32_t before = paints.get().lVal;
    EXPECT_GE(before, 1);
    ASSERT_EQ(control->put_property(2, Variant::i4(5)), S_OK); // level 5: colour 0xC08050
    ui::run_until_idle();
    ASSERT_EQ(control->get_property(9, paints), S_OK);
    // Changing the level must invalidate the view, so exactly one more paint follows.
    EXPECT_EQ(paints.get().lVal, before + 1);
    auto dc = ui::get_dc(control->window());
    ASSERT_TRUE(dc);
    // Both the corner at 5,5 and the far corner 99,49 of the 100 by 50 client area must show the
    // new colour, so the whole area is filled.
    EXPECT_EQ(gdi::get_pixel(*dc, 5, 5), gdi::COLORREF(0x00C08050u));
    EXPECT_EQ(gdi::get_pixel(*dc, 99, 49), gdi::COLORREF(0x00C08050u));
}

TEST_F(ControlTest, SiteServicesAmbientsBaseAddressAndWebBrowser)
{
    auto control = host_control();
    ASSERT_TRUE(control);
    Variant result;
    Variant const relative[] = { Variant::text(u"images/harbour/") };
    // No base address: the site offers no bind host.
    EXPECT_EQ(control->call_method(5, relative, &result), hr_from(0x80040200));
    Ptr<IErrorInfo> info = get_error_info();
    ASSERT_TRUE(info);
    BSTR text = nullptr;
    // The caller owns the returned BSTR, hence the free_string afterwards.
    info->GetDescription(&text);
    EXPECT_EQ(string_view(text), u"Invalid Mesh Image URL.");
    free_string(text);

    control->set_base_address(u"http://127.0.0.1:8080/pages/view.html?x=1");
    // The base's query and its last segment are dropped, and the relative path joins the base's
    // directory.
    ASSERT_EQ(control->call_method(5, relative, &result), S_OK);
    EXPECT_EQ(result.text_view(), u"http://127.0.0.1:8080/pages/images/harbour/");

    Variant const page[] = { Variant::text(u"http://example.invalid/info") };
    // Method 6 opens a page. With no web browser callback it answers S_FALSE; with one set, it
    // passes the url and the target _BLANK.
    EXPECT_EQ(control->call_method(6, page), S_FALSE); // no web browser
    std::vector<std::u16string> opened;
    control->set_web_browser([&](std::u16string_view url, std::u16string_view target) {
        opened.push_back(std::u16string(url) + u" " + std::u16string(target));
        return S_OK;
    });
    EXPECT_EQ(control->call_method(6, page), S_OK);
    EXPECT_EQ(opened, (std::vector<std::u16string> { u"http://example.invalid/info _BLANK" }));

    Variant colour;
    // Property 8 reads the ambient back colour, which is not found until the container sets it.
    EXPECT_EQ(control->get_property(8, colour), DISP_E_MEMBERNOTFOUND);
    control->set_ambient_property(DISPID_AMBIENT_BACKCOLOR, Variant::i4(0x123456));
    ASSERT_EQ(control->get_property(8, colour), S_OK);
    EXPECT_TRUE(colour == Variant::i4(0x123456));
}

// Each relative reference must resolve against its base. Dot segments are removed, and ".." beyond
// the root stops at the root. A leading "/" keeps only scheme and authority, while "//" replaces
// the authority. "?y" replaces only the query, "#s" appends a fragment, an empty reference gives
// back the base, and an absolute reference passes through unchanged. A base with no path gains a
// "/", and file bases are resolved the same way with or without a drive.
TEST(ResolveAddress, RelativeReferencesTable)
{
    struct Case {
        char16_t const* base;
        char16_t const* relative;
        char16_t const* want;
    };
    Case const cases[] = {
        { u"http://a/b/c/d;p?q", u"g", u"http://a/b/c/g" },
        { u"http://a/b/c/d;p?q", u"./g", u"http://a/b/c/g" },
        { u"http://a/b/c/d;p?q", u"g/", u"http://a/b/c/g/" },
        { u"http://a/b/c/d;p?q", u"/g", u"http://a/g" },
        { u"http://a/b/c/d;p?q", u"//g", u"http://g" },
        { u"http://a/b/c/d;p?q", u"?y", u"http://a/b/c/d;p?y" },
        { u"http://a/b/c/d;p?q", u"#s", u"http://a/b/c/d;p?q#s" },
        { u"http://a/b/c/d;p?q", u"", u"http://a/b/c/d;p?q" },
        { u"http://a/b/c/d;p?q", u"../g", u"http://a/b/g" },
        { u"http://a/b/c/d;p?q", u"../../../g", u"http://a/g" },
        { u"http://a/b/c/d;p?q", u"g;x=1/../y", u"http://a/b/c/y" },
        { u"http://a/b/c/d;p?q", u"ftp://h/x", u"ftp://h/x" },
        { u"http://a", u"g", u"http://a/g" },
        { u"file:///home/u/pages/index.html", u"harbour/", u"file:///home/u/pages/harbour/" },
        { u"file:///home/u/pages/index.html", u"../data/img.VRK|", u"file:///home/u/data/img.VRK|" },
        { u"file://C:/pages/index.html", u"images/x/", u"file://C:/pages/images/x/" },
    };
    for (auto const& c : cases) {
        // Each char16_t is narrowed to a char, which is enough for these ASCII cases.
        SCOPED_TRACE(std::string(c.relative, c.relative + std::char_traits<char16_t>::length(c.relative)));
        EXPECT_EQ(resolve_address(c.base, c.relative), c.want);
    }
}

} // namespace

namespace {

TEST_F(ControlTest, AHiddenPlacementOutsideTheHostAndAHostWindowThatGoesFirst)
{
    // A host that only wants the control's work places it empty and outside its client area.
    HRESULT hr = E_FAIL;
    // Created by CLSID here rather than by ProgID. Equal corners give an empty rectangle outside
    // the host's client area.
    auto hidden = ControlContainer::create(
        comtest::CLSID_TestControl, { m_host.hwnd(), { -100, -100, -100, -100 }, 100 }, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(hidden->window(), ui::Hwnd::null);
    EXPECT_TRUE(ui::get_client_rect(hidden->window()).is_empty());
    EXPECT_EQ(hidden->put_property(1, Variant::text(u"works")), S_OK);

    ui::Hwnd window = hidden->window();
    // Destroying the host takes the child with it. The container must then report a null window,
    // and the control's log must show the destroy step.
    ui::destroy_window(m_host.hwnd());
    EXPECT_FALSE(ui::is_window(window));
    EXPECT_EQ(hidden->window(), ui::Hwnd::null);
    EXPECT_EQ(text_of(*hidden, 10), u"create+window;destroy;");
    EXPECT_EQ(text_of(*hidden, 1), u"works"); // the object lives on without its window
    // close must still work after the window is already gone.
    hidden->close();
}

} // namespace
