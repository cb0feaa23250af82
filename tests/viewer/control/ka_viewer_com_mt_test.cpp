// The viewer control as a host sees it: created by its ProgID in a control container, driven
// through IDispatch, heard through _IKaViewerEvents, persisted through its property map.
#include "foundation/strings/cn_string.h"
#include "platform/com/class_registry.h"
#include "platform/com/control_container.h"
#include "platform/com/error_info.h"
#include "platform/com/property_bag.h"
#include "platform/com/safe_array.h"
#include "platform/gdi/packed_dib.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/message_queue.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/control/snapshot_bmp.h"
#include "viewer/site/ka_viewer_interfaces.h"
#include "viewer/site/viewer_dispids.h"

#include <gtest/gtest.h>

// Declared here so the environment can register the control in-process without loading the module
// by name.
extern "C" platform::com::HRESULT DllRegisterServer();

using namespace platform::com;
using namespace std::chrono_literals;

namespace {

// A global environment, set up once before any test. It points the registry store at a temporary
// file and then registers the server into it, so the ProgID lookups and control creation in each
// test find the class. TearDown undoes this in reverse order.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<krbtest::TempDir>();
        platform::registry::set_store_path(m_dir->file("settings.reg"));
        ASSERT_EQ(DllRegisterServer(), S_OK);
    }
    void TearDown() override
    {
        platform::registry::set_store_path("");
        m_dir.reset();
    }

private:
    std::unique_ptr<krbtest::TempDir> m_dir;
};

::testing::Environment* const kStore = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

// One record per event heard: its dispid, its event number for the four-argument generic Event
// (otherwise -1), and the VARTYPE of each argument.
struct Heard {
    DISPID id;
    std::int32_t eid { -1 };
    std::vector<VARTYPE> types;
};

class ViewerControlTest : public ::testing::Test {
protected:
    // Each test gets a fresh 400 by 300 host window to hold its controls.
    void SetUp() override { ASSERT_TRUE(m_host.create({ 0, 0, 400, 300 })); }

    // Creates the control by its versioned ProgID as child 100 of the host, optionally restoring
    // state from a property bag. The fixture's sink is connected first, before any other sink a
    // test adds, and appends each event to heard.
    std::unique_ptr<ControlContainer> create(int width = 320, int height = 240, IPropertyBag* state = nullptr)
    {
        HRESULT hr = E_FAIL;
        auto c = ControlContainer::create(
            u"pexoViewer.KaViewer.1", { m_host.hwnd(), { 0, 0, width, height }, 100 }, &hr, state);
        EXPECT_EQ(hr, S_OK);
        if (c) {
            c->sink_events(pexo::DIID_IKaViewerEvents, [this](EventCall const& call) {
                Heard h { call.id, -1, {} };
                for (auto const& a : call.args)
                    h.types.push_back(a.vt);
                // The event number is read from the second argument only when the generic Event
                // has its four arguments.
                if (call.id == ka_event_dispid::Event && call.args.size() == 4) h.eid = call.args[1].lVal;
                heard.push_back(h);
                return S_OK;
            });
        }
        return c;
    }
    // Waits until an Event numbered 3 follows an ImageLoaded, or until any event numbered 404
    // appears. A failed load therefore ends the wait at once instead of running out the 20-second
    // limit.
    bool run_until_idle_after_load(std::chrono::milliseconds limit = 20s)
    {
        return platform::ui::run_until(
            [&] {
                bool loaded = false;
                for (auto const& h : heard) {
                    if (h.id == ka_event_dispid::ImageLoaded) loaded = true;
                    if (loaded && h.id == ka_event_dispid::Event && (h.eid == 3 || h.eid == 404)) return true;
                }
                // The second pass accepts a 404 even with no ImageLoaded before it.
                for (auto const& h : heard)
                    if (h.eid == 404) return true;
                return false;
            },
            limit);
    }

    krbtest::TestWindow m_host;
    std::vector<Heard> heard;
};

// Builds a 300 by 200 gradient picture as a pyramid with 64-pixel tiles in the raw codec.
krbtest::BuiltPyramid make_pyramid(std::filesystem::path const& parent)
{
    krbtest::PyramidOptions options;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(300, 200), parent, options);
}

} // namespace

// Both the versioned and the version-independent ProgID must resolve to CLSID_KaViewer.
TEST_F(ViewerControlTest, RegisteredUnderItsProgIdsWithTheControlKeys)
{
    CLSID clsid {};
    ASSERT_EQ(clsid_from_prog_id(u"pexoViewer.KaViewer.1", &clsid), S_OK);
    EXPECT_EQ(clsid, pexo::CLSID_KaViewer);
    ASSERT_EQ(clsid_from_prog_id(u"pexoViewer.KaViewer", &clsid), S_OK);
    EXPECT_EQ(clsid, pexo::CLSID_KaViewer);
    // The viewer's own file, whatever other module exports entry points of the same names.
    auto module = class_module_path(clsid);
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->ends_with("/libpexoViewer.so")) << *module;
    // The control's keys: its friendly name, apartment threading, the control and programmable
    // marks, its OLEMISC bits, its toolbox picture and its version.
    auto text = [](std::string const& key, std::string const& name = "") {
        // Opens a key under the control's CLSID and reads its default or named value. "(no value)"
        // and "(no key)" make a missing value or key visible in the failure text.
        auto k = platform::registry::Key::open(
            platform::registry::Hive::Classes, "CLSID\\{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}" + key);
        return k ? k->query_string(name).value_or("(no value)") : "(no key)";
    };
    EXPECT_EQ(text(""), "Ondar KELVO Viewer Control");
    EXPECT_EQ(text("\\InprocServer32"), *module);
    EXPECT_EQ(text("\\InprocServer32", "ThreadingModel"), "apartment");
    EXPECT_EQ(text("\\Control"), "(no value)");
    EXPECT_EQ(text("\\Programmable"), "(no value)");
    EXPECT_EQ(text("\\MiscStatus"), "0");
    EXPECT_EQ(text("\\MiscStatus\\1"), "131473");
    EXPECT_EQ(text("\\ToolboxBitmap32"), *module + ", 205");
    EXPECT_EQ(text("\\Version"), "1.0");
    EXPECT_EQ(text("\\ProgID"), "pexoViewer.KaViewer.1");
    EXPECT_EQ(text("\\VersionIndependentProgID"), "pexoViewer.KaViewer");
    auto app = platform::registry::Key::open(
        platform::registry::Hive::Classes, "AppID\\{335F73CF-32BC-4729-A383-64C33019ACF7}");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->query_string(""), "pexoViewer");
    auto dll = platform::registry::Key::open(platform::registry::Hive::Classes, "AppID\\pexoViewer.DLL");
    ASSERT_TRUE(dll);
    EXPECT_EQ(dll->query_string("AppID"), "{335F73CF-32BC-4729-A383-64C33019ACF7}");
}

// The expected order is Initialized, ImageLoaded, ViewChange, and finally the generic Event
// numbered 3. Initialized carries one dispatch argument. Event carries a dispatch, a 32-bit
// integer and two by-reference variants.
TEST_F(ViewerControlTest, EventsInOrderWithTheirArgumentTypes)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto c = create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text_utf8(p.folder.string())), S_OK);
    ASSERT_EQ(c->call_method(ka_dispid::UpdateImage), S_OK);
    ASSERT_TRUE(run_until_idle_after_load());
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[0].id, ka_event_dispid::Initialized);
    EXPECT_EQ(heard[1].id, ka_event_dispid::ImageLoaded);
    EXPECT_EQ(heard[2].id, ka_event_dispid::ViewChange);
    EXPECT_EQ(heard[0].types, (std::vector<VARTYPE> { VT_DISPATCH }));
    auto const& generic = heard.back();
    EXPECT_EQ(generic.id, ka_event_dispid::Event);
    EXPECT_EQ(generic.eid, 3);
    EXPECT_EQ(generic.types,
        (std::vector<VARTYPE> { VT_DISPATCH, VT_I4, VT_BYREF | VT_VARIANT, VT_BYREF | VT_VARIANT }));
    Variant width;
    ASSERT_EQ(c->get_property(ka_dispid::ImageWidth, width), S_OK);
    // ImageWidth is reported as a double equal to the picture's 300-pixel width.
    EXPECT_EQ(width.get().dblVal, 300.0);
}

// A sink that fails ends the delivery of that event: the sinks after it do not hear it.
TEST_F(ViewerControlTest, AFailingSinkEndsTheDeliveryOfItsEvent)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto c = create();
    ASSERT_TRUE(c);
    // The fixture's sink from create comes first, then the failing sink, then the later one.
    int failing_heard = 0, later_heard = 0;
    std::uint32_t cookies[2] {};
    ASSERT_EQ(c->sink_events(
                  pexo::DIID_IKaViewerEvents,
                  [&](EventCall const&) {
                      ++failing_heard;
                      return E_FAIL;
                  },
                  &cookies[0]),
        S_OK);
    ASSERT_EQ(c->sink_events(
                  pexo::DIID_IKaViewerEvents,
                  [&](EventCall const&) {
                      ++later_heard;
                      return S_OK;
                  },
                  &cookies[1]),
        S_OK);
    ASSERT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text_utf8(p.folder.string())), S_OK);
    ASSERT_EQ(c->call_method(ka_dispid::UpdateImage), S_OK);
    ASSERT_TRUE(run_until_idle_after_load());
    EXPECT_GE(failing_heard, 3);
    // The failing sink heard as many events as the fixture's sink before it, so each event reached
    // it.
    EXPECT_EQ(std::size_t(failing_heard), heard.size()) << "the first sink heard every event";
    EXPECT_EQ(later_heard, 0);
}

TEST_F(ViewerControlTest, UnusableAddressGivesTheErrorAndItsText)
{
    auto c = create();
    ASSERT_TRUE(c);
    // Without a base address a relative path cannot be used: the put returns this failure code and
    // sets error info whose description the test reads.
    EXPECT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text(u"images/harbour")), hr_from(0x80040200));
    auto info = get_error_info();
    ASSERT_TRUE(info);
    BSTR text = nullptr;
    info->GetDescription(&text);
    Bstr owned(text);
    EXPECT_EQ(owned.view(), u"Invalid Mesh Image URL.");
}

TEST_F(ViewerControlTest, RelativeAddressResolvesAgainstTheHostsBase)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto c = create();
    ASSERT_TRUE(c);
    // The base address is a file URL of a page in the temporary folder, so "pic" resolves to a
    // folder beside that page.
    c->set_base_address(CnString(("file://" + dir.path().string() + "/page.html").c_str()).to_wide());
    ASSERT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text(u"pic")), S_OK);
    Variant url;
    ASSERT_EQ(c->get_property(ka_dispid::ImageURL, url), S_OK);
    // The stored URL is the resolved folder URL with a trailing slash, matching the built
    // pyramid's folder.
    EXPECT_EQ(
        string_view(url.get().bstrVal), CnString(("file://" + p.folder.string() + "/").c_str()).to_wide());
    ASSERT_EQ(c->call_method(ka_dispid::UpdateImage), S_OK);
    ASSERT_TRUE(run_until_idle_after_load());
    EXPECT_EQ(heard[1].id, ka_event_dispid::ImageLoaded);
}

// The results of most puts are not checked. The round trip only requires that whatever each
// property holds after them survives a save and reload.
TEST_F(ViewerControlTest, PersistedPropertiesRoundTrip)
{
    auto c = create();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->put_property(ka_dispid::ImageURL, Variant::text(u"http://host/images/harbour")), S_OK);
    c->put_property(ka_dispid::PositionX, Variant::r8(120.5));
    c->put_property(ka_dispid::PositionY, Variant::r8(80.0));
    c->put_property(ka_dispid::ScaleFactor, Variant::r8(2.5));
    c->put_property(ka_dispid::BackStyle, Variant::text(u"/background-color=#102030"));
    c->put_property(ka_dispid::ProgressStyle, Variant::text(u"/bar-color=red"));
    c->put_property(ka_dispid::TextStyle, Variant::text(u"/font-size=14"));
    c->put_property(ka_dispid::ZoomBarStyle, Variant::text(u"/visible=no"));
    c->put_property(ka_dispid::AlternateLevel, Variant::i2(1));
    c->put_property(ka_dispid::RmStyle, Variant::text(u"/frame-color=blue"));
    c->put_property(ka_dispid::NaStyle, Variant::text(u"/frame-color=green"));
    c->put_property(ka_dispid::MinViewLevel, Variant::i2(1));
    c->put_property(ka_dispid::MaxViewLevel, Variant::i2(3));
    c->put_property(ka_dispid::DMode, Variant::i2(5));
    c->put_property(ka_dispid::RBtnScrollMode, Variant::i2(2));
    c->put_property(ka_dispid::LBtnScrollMode, Variant::i2(3));
    auto bag = PropertyBag::create();
    auto persist = c->query<IPersistPropertyBag>();
    ASSERT_TRUE(persist);
    // The saved bag becomes the initial state of a second control, and each listed property of the
    // two controls must then read the same. ViewLevelCount is compared even though it was never
    // set.
    ASSERT_EQ(persist->Save(bag.get(), true, true), S_OK);

    auto copy = create(320, 240, bag.get());
    ASSERT_TRUE(copy);
    for (DISPID id : { ka_dispid::ImageURL, ka_dispid::PositionX, ka_dispid::PositionY,
             ka_dispid::ScaleFactor, ka_dispid::BackStyle, ka_dispid::ProgressStyle, ka_dispid::TextStyle,
             ka_dispid::ZoomBarStyle, ka_dispid::AlternateLevel, ka_dispid::ViewLevelCount,
             ka_dispid::RmStyle, ka_dispid::NaStyle, ka_dispid::MinViewLevel, ka_dispid::MaxViewLevel,
             ka_dispid::DMode, ka_dispid::RBtnScrollMode, ka_dispid::LBtnScrollMode }) {
        Variant a, b;
        ASSERT_EQ(c->get_property(id, a), S_OK) << id;
        ASSERT_EQ(copy->get_property(id, b), S_OK) << id;
        Variant ta, tb;
        // Converting both values to BSTR compares them as text, whatever VARTYPE each getter
        // returns.
        variant_change_type(ta.get(), a.get(), 0, VT_BSTR);
        variant_change_type(tb.get(), b.get(), 0, VT_BSTR);
        EXPECT_EQ(string_view(ta.get().bstrVal), string_view(tb.get().bstrVal)) << "dispid " << id;
    }
}

// Before any image loads, the test expects these results. GetImageInfo gives S_FALSE and
// GetViewInfo gives E_PENDING. DMode 8 and these SetViewRect arguments are rejected.
// ViewLevelCount stays -1 after a put of 4. IKaViewerPty rejects text and double keys, accepts
// this unsigned key, and answers get with a missing out pointer by E_POINTER. GetImage fails while
// there is no image.
TEST_F(ViewerControlTest, ScriptingInterfacesAnswerBeforeLoading)
{
    auto c = create();
    ASSERT_TRUE(c);
    auto viewer = c->query<pexo::IKaViewerC>();
    ASSERT_TRUE(viewer);
    KaImageInfo info {};
    EXPECT_EQ(viewer->GetImageInfo(&info), S_FALSE);
    KaViewInfo view {};
    EXPECT_EQ(viewer->GetViewInfo(&view), E_PENDING);
    Variant version;
    ASSERT_EQ(c->call_method(ka_dispid::GetVersionID, {}, &version), S_OK);
    EXPECT_EQ(version.get().lVal, 50000002);
    EXPECT_EQ(c->put_property(ka_dispid::DMode, Variant::i2(8)), E_INVALIDARG);
    Variant count;
    c->put_property(ka_dispid::ViewLevelCount, Variant::i2(4));
    ASSERT_EQ(c->get_property(ka_dispid::ViewLevelCount, count), S_OK);
    EXPECT_EQ(count.get().iVal, -1);
    EXPECT_EQ(c->call_method(ka_dispid::SetViewRect,
                  std::vector<Variant> { Variant::r8(1), Variant::r8(1), Variant::r8(1), Variant::r8(5) }),
        E_INVALIDARG);
    auto pty = c->query<pexo::IKaViewerPty>();
    ASSERT_TRUE(pty);
    EXPECT_EQ(pty->set(Variant::text(u"1781436868").get(), Variant::i4(3).get()), E_INVALIDARG);
    EXPECT_EQ(pty->set(Variant::r8(1.0).get(), Variant::i4(3).get()), E_INVALIDARG);
    EXPECT_EQ(pty->set(Variant::ui4(0x371361D4).get(), Variant::text(u"redraw=yes").get()), S_OK);
    VARIANT out {};
    EXPECT_EQ(pty->get(Variant::i4(1).get(), &out), E_INVALIDARG);
    EXPECT_EQ(pty->get(Variant::i4(1).get(), nullptr), E_POINTER);
    auto provider = c->query<pexo::IImageProvider>();
    ASSERT_TRUE(provider);
    CPyramidImage* image = nullptr;
    EXPECT_EQ(provider->GetImage(&image), E_FAIL);
}

TEST_F(ViewerControlTest, SnapshotThroughTheByteArrayKey)
{
    krbtest::TempDir dir;
    auto p = make_pyramid(dir.path());
    auto c = create(300, 200);
    ASSERT_TRUE(c);
    c->put_property(ka_dispid::ScaleFactor, Variant::r8(1.0));
    c->put_property(ka_dispid::ImageURL, Variant::text_utf8(p.folder.string()));
    c->call_method(ka_dispid::UpdateImage);
    ASSERT_TRUE(run_until_idle_after_load());
    auto pty = c->query<pexo::IKaViewerPty>();
    // The request asks for a 16 by 8 region at the origin, passed to IKaViewerPty::get as a
    // byte-array key.
    auto request = make_snapshot_request({ 0, 0, 16, 8 });
    Variant key = Variant::bytes(request);
    VARIANT out {};
    ASSERT_EQ(pty->get(key.get(), &out), S_OK);
    Variant answer = Variant::adopt(out);
    ASSERT_EQ(answer.get().vt, VT_ARRAY | VT_UI1);
    auto bytes = safe_array_bytes(answer.get().parray);
    // The answer's length is 40 + 16 * 3 * 8 + 114 bytes: 40 plus three bytes per pixel for the
    // 128 pixels, plus 114.
    EXPECT_EQ(bytes.size(), 40u + 16 * 3 * 8 + 114);
    // The first 14 bytes are skipped so that the rest decodes as a packed DIB.
    auto picture = platform::gdi::bitmap_from_packed_dib(bytes.subspan(14));
    ASSERT_TRUE(picture);
    // Pixel (5, 3) of the snapshot is compared with the stored pixel of the last built level: its
    // blue with the stored first byte and its red with the stored third byte.
    auto const* e = p.levels.back().picture.at(5, 3);
    auto c53 = picture->pixel(5, 3);
    EXPECT_EQ(platform::gdi::blue_of(c53), e[0]);
    EXPECT_EQ(platform::gdi::red_of(c53), e[2]);
}
