/*
 * Tests for the layer object and the widget object, driven through their COM interfaces with no
 * image ever loaded. The layer's Init runs a call script that sets its centre, size, pending image
 * address and renderer background. The static Place maps the host's view and the layer's box onto
 * a device rectangle and an image scale, and OnDraw and OnMessage handle drawing, attach and
 * detach. Both objects go through the object-safety, class-factory and registration checks, and
 * the widget's style parsing, host flag and early drawing come last. Canvas supplies a 40 x 30
 * bitmap in a memory DC, and StopHost stands in for both kinds of host with a settable ShouldStop
 * answer.
 */
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/variant.h"
#include "platform/gdi/bitmap.h"
#include "viewer/layer/layer_module.h"
#include "viewer/layer/orlu_pexo_layer.h"
#include "viewer/layer/widy.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace platform::com;
using platform::gdi::Rect;

namespace {

// Every Canvas pixel starts in this colour, so a pixel that no longer matches it after a draw was
// painted by the object under test.
constexpr std::uint32_t kHostColour = 0x00336699;

Ptr<OrluPexoLayer> make_layer()
{
    Ptr<OrluPexoLayer> layer;
    EXPECT_EQ(make_object(layer), S_OK);
    return layer;
}

Ptr<Widy> make_widy()
{
    Ptr<Widy> widy;
    EXPECT_EQ(make_object(widy), S_OK);
    return widy;
}

// Result starts at -1 so a call that never writes it shows up; the cases expect 0 for a script
// that ran to its end and 1 for one that stopped on a bad call. The HRESULT is checked here, so
// callers see only the script result.
std::int32_t init(OrluPexoLayer& layer, char16_t const* script)
{
    std::int32_t result = -1;
    EXPECT_EQ(layer.Init(Variant::text(script).get(), &result), S_OK);
    return result;
}

// A host's drawing surface of 40 x 30 pixels in a known colour.
struct Canvas {
    // The section is 32 bits per pixel and top-down; selecting it into the memory DC makes
    // anything drawn through dc land in the bitmap's pixels, which are then all set to the host
    // colour.
    Canvas()
    {
        bitmap = platform::gdi::Bitmap::create_section(40, 30, 32, platform::gdi::Orientation::TopDown);
        dc = platform::gdi::DeviceContext::create_memory();
        dc->select(bitmap);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                bitmap->set_pixel(x, y, kHostColour);
    }
    // Counts exact matches over all 1200 pixels; each comparison adds 1 or 0.
    int count(std::uint32_t colour) const
    {
        int n = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                n += bitmap->pixel(x, y) == colour;
        return n;
    }
    platform::gdi::BitmapPtr bitmap;
    platform::gdi::DcPtr dc;
};

// One object serves as both the layer's item host and the widget's host; answer is what ShouldStop
// reports and drawn counts OnWidgetDrawn calls.
class StopHost final : public Object<pexo::ILayerItemHost, pexo::IWidyHost> {
public:
    bool ShouldStop() override { return answer; }
    HRESULT OnWidgetDrawn(IUnknown*) override
    {
        ++drawn;
        return S_OK;
    }
    bool answer { false };
    int drawn { 0 };
};

} // namespace

// ---- The layer's call script ----

TEST(OrluPexoLayer, InitCallScript)
{
    // What a fresh layer holds after running the script: the script result, the box's centre and
    // size, and the pending image address.
    struct Case {
        char16_t const* script;
        std::int32_t result;
        double cx, cy, w, h;
        std::string pending;
    };
    // A new layer's box is centred on (0, 0) at 10 x 10. location takes two corners: (10, 10, 0,
    // 0) gives centre (5, 5) and size 10 x 10, and (0, 0, 100, 40) gives centre (50, 20) and 100 x
    // 40. Zero, negative, infinite or NaN values and wrong argument counts give result 1 and leave
    // the defaults. Call names ignore case, and an imageurl argument is kept as written.
    Case const cases[] = {
        { u"", 0, 0, 0, 10, 10, "" },
        { u"size(30, 20);", 0, 0, 0, 30, 20, "" },
        { u"size(0, 5);", 1, 0, 0, 10, 10, "" },
        { u"size(5, -1);", 1, 0, 0, 10, 10, "" },
        { u"size(5);", 1, 0, 0, 10, 10, "" },
        { u"size(inf, 5);", 1, 0, 0, 10, 10, "" },
        { u"center(3.5, -4);", 0, 3.5, -4, 10, 10, "" },
        { u"center(nan, 1);", 1, 0, 0, 10, 10, "" },
        { u"location(10, 10, 0, 0);", 0, 5, 5, 10, 10, "" },
        { u"location(0, 0, 100, 40);", 0, 50, 20, 100, 40, "" },
        { u"location(0, 0, 100, 0);", 1, 0, 0, 10, 10, "" },
        { u"location(0, 0, 1);", 1, 0, 0, 10, 10, "" },
        // An unknown call stops the run; what came before it stays.
        { u"center(1, 2); nothing(3); size(7, 8);", 1, 1, 2, 10, 10, "" },
        { u"IMAGEURL(http://host/pic/); Size(4, 3);", 0, 0, 0, 4, 3, "http://host/pic/" },
        { u"imageurl();", 1, 0, 0, 10, 10, "" },
        { u"imageurl(a, b);", 1, 0, 0, 10, 10, "" },
        { u"backstyle(glass);", 1, 0, 0, 10, 10, "" },
    };
    for (Case const& c : cases) {
        // Cases are labelled by their script's length in UTF-16 units.
        SCOPED_TRACE(std::u16string(c.script).size());
        auto layer = make_layer();
        EXPECT_EQ(init(*layer, c.script), c.result);
        EXPECT_EQ(layer->centre_x(), c.cx);
        EXPECT_EQ(layer->centre_y(), c.cy);
        EXPECT_EQ(layer->width(), c.w);
        EXPECT_EQ(layer->height(), c.h);
        EXPECT_EQ(std::string(layer->pending_address().c_str()), c.pending);
        // Init only records the address; no case starts a load, so the state stays idle.
        EXPECT_EQ(layer->state(), pexo::kLayerIdle);
    }
}

TEST(OrluPexoLayer, BackStyleAndColour)
{
    auto layer = make_layer();
    auto& r = layer->image().renderer();
    // A new layer's renderer paints an opaque white background.
    EXPECT_EQ(r.GetBackground(), 0xFFFFFFu);
    EXPECT_FALSE(r.IsTransparent());
    EXPECT_EQ(init(*layer, u"backstyle(TRANSPARENT); backcolor(#102030);"), 0);
    EXPECT_TRUE(r.IsTransparent());
    // #102030 is read as red 0x10, green 0x20, blue 0x30 and stored with blue in the high byte,
    // giving 0x302010.
    EXPECT_EQ(r.GetBackground(), 0x302010u);
    // Style names ignore case and may be quoted.
    EXPECT_EQ(init(*layer, u"backstyle(\"Opaque\");"), 0);
    EXPECT_FALSE(r.IsTransparent());
}

TEST(OrluPexoLayer, InitParameterThatIsNoText)
{
    auto layer = make_layer();
    std::int32_t result = -1;
    // An object without a default value converts to no text.
    auto other = make_layer();
    // Another layer wrapped as an IUnknown variant: Init still returns S_OK but reports result 1.
    Variant const object = Variant::unknown(static_cast<pexo::ILayerEvents*>(other.get()));
    EXPECT_EQ(layer->Init(object.get(), &result), S_OK);
    EXPECT_EQ(result, 1);
    // A number is text ("5"), a script without calls.
    EXPECT_EQ(layer->Init(Variant::i4(5).get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(layer->Init(Variant::text(u"size(1,1);").get(), nullptr), E_POINTER);
}

TEST(OrluPexoLayer, VisibleAndEnabled)
{
    auto layer = make_layer();
    VARIANT_BOOL v = VARIANT_FALSE;
    EXPECT_EQ(layer->get_visible(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    EXPECT_EQ(layer->get_enabled(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    EXPECT_EQ(layer->put_visible(VARIANT_FALSE), S_OK);
    EXPECT_EQ(layer->get_visible(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    // A VARIANT_BOOL of 2 reads back as VARIANT_TRUE, so any nonzero value counts as true and the
    // getter returns the canonical value.
    EXPECT_EQ(layer->put_enabled(VARIANT_BOOL(2)), S_OK);
    EXPECT_EQ(layer->get_enabled(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    EXPECT_EQ(layer->get_visible(nullptr), E_POINTER);
    EXPECT_EQ(layer->get_enabled(nullptr), E_POINTER);
}

TEST(OrluPexoLayer, ScriptedThroughItsDispatchInterface)
{
    auto layer = make_layer();
    // The cast picks the IOrluPexoLayer base, so the query starts from that interface's IUnknown.
    auto dispatch = query<IDispatch>(static_cast<pexo::IOrluPexoLayer*>(layer.get()));
    ASSERT_TRUE(dispatch);
    DISPID id = 0;
    // The lower-case name resolves to the Init dispid, and the script result comes back as a
    // VT_I4.
    ASSERT_EQ(dispid_of_name(dispatch.get(), u"init", &id), S_OK);
    EXPECT_EQ(id, pexo::layer_dispid::Init);
    Variant result;
    Variant const args[] = { Variant::text(u"size(3, 4);") };
    ASSERT_EQ(invoke_by_id(dispatch.get(), id, DISPATCH_METHOD, args, &result.get()), S_OK);
    EXPECT_EQ(result.get().vt, VT_I4);
    EXPECT_EQ(result.get().lVal, 0);
    EXPECT_EQ(layer->width(), 3);
    Variant visible;
    ASSERT_EQ(
        invoke_by_id(dispatch.get(), pexo::layer_dispid::visible, DISPATCH_PROPERTYGET, {}, &visible.get()),
        S_OK);
    EXPECT_EQ(visible.get().vt, VT_BOOL);
    EXPECT_EQ(visible.get().boolVal, VARIANT_TRUE);
    // The dispatch pointer answers QueryInterface for each of the object's other interfaces.
    EXPECT_TRUE(query<pexo::IORLULayerDisp>(dispatch.get()));
    EXPECT_TRUE(query<pexo::ILayerEvents>(dispatch.get()));
    EXPECT_TRUE(query<pexo::ILayerItem>(dispatch.get()));
    EXPECT_TRUE(query<IObjectSafety>(dispatch.get()));
}

// ---- Placement ----

TEST(OrluPexoLayer, Placement)
{
    using P = OrluPexoLayer::Placement;
    // Each case gives the device rectangle, the host view's corners in host units, the image size,
    // the layer's box in host units, and the expected placement or none. Placement x and y are the
    // image point shown at the device centre, and scale is image-to-device size.
    struct Case {
        char const* label;
        Rect device;
        double x1, y1, x2, y2; // the host's view
        double iw, ih; // the image
        double cx, cy, w, h; // the layer's box
        std::optional<P> want;
    };
    // In the first case the view maps 1:1 onto the 200 x 100 device, the box covers it, and a 400
    // x 200 image fits at 0.5 with its centre (200, 100) in the middle. Moving the box centre to
    // 150 puts the image centre 50 device pixels right of the device centre, so the centre shows
    // image x 200 - 50 / 0.5 = 100. The scale is the larger of box over image width and height: a
    // 200 x 50 box on a 100 x 100 image gives max(2, 0.5) = 2. In the flipped view host x 150 maps
    // to device x 50, so x = 200 + 50 / 0.5 = 300.
    Case const cases[] = {
        { "box fills the view", { 0, 0, 200, 100 }, 0, 0, 200, 100, 400, 200, 100, 50, 200, 100,
            P { 200, 100, 0.5 } },
        { "device offset", { 50, 20, 250, 120 }, 0, 0, 200, 100, 400, 200, 100, 50, 200, 100,
            P { 200, 100, 0.5 } },
        { "box right of the view centre", { 0, 0, 200, 100 }, 0, 0, 200, 100, 400, 200, 150, 50, 200, 100,
            P { 100, 100, 0.5 } },
        { "anisotropic view: the larger scale wins", { 0, 0, 200, 100 }, 0, 0, 100, 100, 400, 200, 50, 60,
            100, 50, P { 200, 100 - 1 * 10 / 0.5, 0.5 } },
        { "box wider than the image's shape", { 0, 0, 100, 100 }, 0, 0, 100, 100, 100, 100, 50, 50, 200, 50,
            P { 50, 50, 2 } },
        { "flipped view", { 0, 0, 200, 100 }, 200, 0, 0, 100, 400, 200, 150, 50, 200, 100,
            P { 300, 100, 0.5 } },
        { "odd image: half in whole pixels", { 0, 0, 200, 100 }, 0, 0, 200, 100, 401, 201, 100, 50, 200, 100,
            P { 200, 100, std::max(200.0 / 401, 100.0 / 201) } },
        { "host view without width", { 0, 0, 200, 100 }, 5, 0, 5, 100, 400, 200, 100, 50, 200, 100,
            std::nullopt },
        { "host view without height", { 0, 0, 200, 100 }, 0, 7, 200, 7, 400, 200, 100, 50, 200, 100,
            std::nullopt },
        { "empty device", { 10, 10, 10, 100 }, 0, 0, 200, 100, 400, 200, 100, 50, 200, 100, std::nullopt },
        { "no image", { 0, 0, 200, 100 }, 0, 0, 200, 100, 0, 0, 100, 50, 200, 100, std::nullopt },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const got
            = OrluPexoLayer::Place(c.device, c.x1, c.y1, c.x2, c.y2, c.iw, c.ih, c.cx, c.cy, c.w, c.h);
        // A case expecting no placement must get none; only then are the values compared.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->x, c.want->x);
        EXPECT_DOUBLE_EQ(got->y, c.want->y);
        EXPECT_DOUBLE_EQ(got->scale, c.want->scale);
    }
}

// ---- Messages and drawing before an image ----

TEST(OrluPexoLayer, Events)
{
    auto layer = make_layer();
    Canvas canvas;
    pexo::LayerDrawParams params;
    params.dc = canvas.dc.get();
    params.device = { 5, 5, 25, 15 };
    params.x1 = 0;
    params.y1 = 0;
    params.x2 = 100;
    params.y2 = 50;
    // Per case: the message sent, the layer's visibility and renderer transparency, the device
    // rectangle, OnDraw's expected return, the result pair for a draw and the count of white
    // pixels.
    struct Case {
        char const* label;
        std::uint32_t message;
        bool visible;
        bool transparent;
        Rect device;
        bool answer;
        pexo::LayerResultPair pair;
        int white; // pixels painted with the background
    };
    // With no image the layer is not ready: a visible opaque layer fills its 20 x 10 device
    // rectangle with white, 200 pixels, and reports {1, 0}. A rectangle whose left exceeds its
    // right draws nothing and reports {0, 0}. Every case expects OnDraw to return true, whatever
    // the message.
    Case const cases[] = {
        { "another message does nothing", 0x10002, true, false, { 5, 5, 25, 15 }, true, { 0, 0 }, 0 },
        { "invisible: nothing drawn", pexo::kLayerDraw, false, false, { 5, 5, 25, 15 }, true, { 0, 0 }, 0 },
        { "not ready: background", pexo::kLayerDraw, true, false, { 5, 5, 25, 15 }, true, { 1, 0 }, 200 },
        { "not ready, transparent: nothing", pexo::kLayerDraw, true, true, { 5, 5, 25, 15 }, true, { 1, 0 },
            0 },
        { "empty device rectangle", pexo::kLayerDraw, true, false, { 25, 5, 5, 15 }, true, { 0, 0 }, 0 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh canvas per case keeps one case's paint out of the next one's counts.
        Canvas fresh;
        params.dc = fresh.dc.get();
        params.device = c.device;
        layer->put_visible(c.visible ? VARIANT_TRUE : VARIANT_FALSE);
        layer->image().renderer().SetTransparent(c.transparent);
        // Both members start at 7 so the check sees that a draw overwrites each of them.
        pexo::LayerResultPair pair { 7, 7 };
        EXPECT_EQ(layer->OnDraw(c.message, &params, &pair), c.answer);
        if (c.message == pexo::kLayerDraw) {
            EXPECT_EQ(pair, c.pair);
        }
        EXPECT_EQ(fresh.count(0xFFFFFF), c.white);
        // White plus host-coloured pixels must make up all 1200, so nothing else was painted.
        EXPECT_EQ(fresh.count(kHostColour), 40 * 30 - c.white);
    }
    // OnMessage returns true for an unknown message and for attach with no parameters.
    EXPECT_TRUE(layer->OnMessage(77, nullptr, nullptr));
    EXPECT_TRUE(layer->OnMessage(pexo::kLayerAttach, nullptr, nullptr));
}

TEST(OrluPexoLayer, AttachAsksTheItemHostAndLoadsThePendingAddress)
{
    auto layer = make_layer();
    auto host = make_object<StopHost>();
    EXPECT_FALSE(layer->ShouldStop());
    // A relative address with a host that cannot resolve it: failed, pending address used up.
    EXPECT_EQ(init(*layer, u"imageurl(pic/pic.IMI);"), 0);
    pexo::LayerAttachParams params { nullptr, host.get(), static_cast<pexo::ILayerItemHost*>(host.get()) };
    // Attaching consumes the pending address: the load fails at once, the address is cleared and
    // no timer runs.
    EXPECT_TRUE(layer->OnMessage(pexo::kLayerAttach, &params, nullptr));
    EXPECT_EQ(layer->state(), pexo::kLayerFailed);
    EXPECT_TRUE(layer->pending_address().is_empty());
    EXPECT_FALSE(layer->ticker().IsRunning());
    EXPECT_FALSE(layer->ShouldStop());
    host->answer = true;
    // ShouldStop now passes the item host's answer through.
    EXPECT_TRUE(layer->ShouldStop());
    // Detached, the layer holds no reference to its host.
    EXPECT_TRUE(layer->OnMessage(pexo::kLayerDetach, nullptr, nullptr));
    EXPECT_FALSE(layer->ShouldStop());
    // AddRef returning 2 counts only the test's own reference and this call, so detach released
    // the layer's hold on the host; Release restores the count.
    EXPECT_EQ(host->AddRef(), 2u);
    host->Release();
}

TEST(OrluPexoLayer, LoadImageRejects)
{
    auto layer = make_layer();
    // An empty address fails with E_INVALIDARG and puts the layer in the failed state.
    EXPECT_EQ(layer->LoadImage(CnString("")), E_INVALIDARG);
    EXPECT_EQ(layer->state(), pexo::kLayerFailed);
    // Without ":/" an address is relative, and there is no host to resolve it.
    EXPECT_EQ(layer->LoadImage(CnString("mailbox:thing")), E_NOINTERFACE);
    EXPECT_EQ(layer->state(), pexo::kLayerFailed);
    EXPECT_EQ(layer->LoadImage(CnString("pic.IMI")), E_NOINTERFACE);
    EXPECT_EQ(layer->state(), pexo::kLayerFailed);
    // A timer tick after a failure returns S_OK and changes nothing.
    EXPECT_EQ(layer->_OnTimer(), S_OK);
    EXPECT_EQ(layer->state(), pexo::kLayerFailed);
}

// ---- Safety options (both objects) ----

TEST(LayerObjects, ObjectSafety)
{
    auto layer = make_layer();
    auto widy = make_widy();
    for (IObjectSafety* safety :
        { static_cast<IObjectSafety*>(layer.get()), static_cast<IObjectSafety*>(widy.get()) }) {
        // Each object reports options under its own interface IID; other IIDs get E_NOINTERFACE.
        IID const own = safety == static_cast<IObjectSafety*>(layer.get()) ? pexo::IOrluPexoLayer::iid
                                                                           : pexo::IWidy::iid;
        // Preset to 9 so the checks see both outputs written.
        std::uint32_t supported = 9, enabled = 9;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(own, &supported, &enabled), S_OK);
        // Two option bits, 1 and 2, are supported; none is enabled on a new object.
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, 0u);
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(own, nullptr, &enabled), E_POINTER);
        EXPECT_EQ(
            safety->GetInterfaceSafetyOptions(IPersistPropertyBag::iid, &supported, &enabled), E_NOINTERFACE);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(IPersistPropertyBag::iid, 1, 1), E_NOINTERFACE);
        // Bit 4 is outside the supported set, so the call fails.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(own, 4, 4), E_FAIL);
        // The first argument selects the bits to change and the second gives their values: mask 3
        // with 1 enables bit 1; mask 2 with 2 adds bit 2 for 3; mask 1 with 0 clears bit 1 only,
        // leaving 2.
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(own, 3, 1), S_OK);
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(own, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 1u);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(own, 2, 2), S_OK);
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(own, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 3u);
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(own, 1, 0), S_OK);
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(own, &supported, &enabled), S_OK);
        EXPECT_EQ(enabled, 2u);
    }
}

TEST(LayerObjects, ClassObjectsAndRegistration)
{
    // Each served CLSID yields a factory whose instances, asked for IUnknown, also answer
    // ILayerItem.
    for (CLSID const clsid : { pexo::CLSID_Widy, pexo::CLSID_OrluPexoLayer }) {
        Ptr<IClassFactory> factory;
        ASSERT_EQ(get_layer_class_object(clsid, IClassFactory::iid, factory.put_void()), S_OK);
        Ptr<IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IUnknown::iid, object.put_void()), S_OK);
        EXPECT_TRUE(object);
        EXPECT_EQ(query<pexo::ILayerItem>(object.get()) != nullptr, true);
    }
    Ptr<IClassFactory> none;
    // A CLSID that get_layer_class_object does not serve gets CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(get_layer_class_object(pexo::CLSID_KaRect, IClassFactory::iid, none.put_void()),
        CLASS_E_CLASSNOTAVAILABLE);

    // Registered as served by the viewer module, both are made by their ProgIDs.
    std::string const module = module_path_of(reinterpret_cast<void const*>(&get_layer_class_object));
    ASSERT_EQ(register_layer_classes(module), S_OK);
    CLSID clsid {};
    ASSERT_EQ(clsid_from_prog_id(u"pexoViewer.OrluPexoLayer.1", &clsid), S_OK);
    EXPECT_EQ(clsid, pexo::CLSID_OrluPexoLayer);
    Ptr<pexo::IOrluPexoLayer> layer;
    ASSERT_EQ(create_instance(clsid, layer), S_OK);
    ASSERT_EQ(clsid_from_prog_id(u"pexoViewer.Widy.1", &clsid), S_OK);
    EXPECT_EQ(clsid, pexo::CLSID_Widy);
    Ptr<pexo::IWidy> widy;
    ASSERT_EQ(create_instance(clsid, widy), S_OK);
    EXPECT_EQ(unregister_layer_classes(), S_OK);
    // After unregistering, the ProgID no longer resolves.
    EXPECT_NE(clsid_from_prog_id(u"pexoViewer.Widy.1", &clsid), S_OK);
}

// ---- The widget's style, before any loading ----

TEST(Widy, StyleBackgroundKeysAndAddresses)
{
    // Per case: the style string, the background expected on both the widget and its renderer,
    // transparency, and ParseStyle's return.
    struct Case {
        char16_t const* style;
        std::uint32_t background;
        bool transparent;
        bool accepted;
    };
    // With no colour key the background is grey 0x808080. When keys compete, bg_color wins over
    // background-color, which wins over backcolor, whatever their order in the string. transparent
    // accepts true and ON but not yes. ParseStyle returns false in every case, including those
    // without an image address.
    Case const cases[] = {
        { u"", 0x808080, false, false },
        { u"/backcolor=#010203", 0x030201, false, false },
        { u"/background-color=#0A0B0C /backcolor=#010203", 0x0C0B0A, false, false },
        { u"/backcolor=#010203 /bg_color=#112233 /background-color=#0A0B0C", 0x332211, false, false },
        { u"/transparent=true", 0x808080, true, false },
        { u"/transparent=ON", 0x808080, true, false },
        { u"/transparent=yes", 0x808080, false, false },
        // A bare name is relative: there is no host document to resolve it against.
        { u"/imageurl=pic.IMI", 0x808080, false, false },
        { u"/imageurl=mailbox:pic", 0x808080, false, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::u16string(c.style).size());
        auto widy = make_widy();
        auto host = make_object<StopHost>();
        EXPECT_EQ(widy->ParseStyle(static_cast<pexo::IWidyHost*>(host.get()), c.style), c.accepted);
        EXPECT_EQ(widy->GetBackground(), c.background);
        EXPECT_EQ(widy->image().renderer().GetBackground(), c.background);
        EXPECT_EQ(widy->image().renderer().IsTransparent(), c.transparent);
        // The widget's renderer resamples in every case.
        EXPECT_TRUE(widy->image().renderer().IsResampling());
        // A failed parse leaves the widget failed, and Update then reports that state.
        EXPECT_EQ(widy->state(), pexo::kLayerFailed);
        EXPECT_EQ(widy->Update(0, 0), pexo::kLayerFailed);
        // The host given to ParseStyle stays in use after the failure, so ShouldStop follows its
        // answer.
        host->answer = true;
        EXPECT_TRUE(widy->ShouldStop());
    }
}

TEST(Widy, HostFlagQueryAndDrawBeforeTheImage)
{
    auto widy = make_widy();
    EXPECT_EQ(widy->state(), pexo::kLayerIdle);
    // The host flag starts set; SetHostFlag returns the flag as it now stands, so 0 clears it and
    // 5 sets it.
    EXPECT_TRUE(widy->GetHostFlag());
    EXPECT_FALSE(widy->SetHostFlag(0));
    EXPECT_FALSE(widy->GetHostFlag());
    EXPECT_TRUE(widy->SetHostFlag(5));
    EXPECT_TRUE(widy->GetHostFlag());
    // With no host, Query and ShouldStop both return false.
    EXPECT_FALSE(widy->Query(1, 2));
    EXPECT_FALSE(widy->ShouldStop());

    for (bool transparent : { false, true }) {
        Canvas canvas;
        widy->image().renderer().SetTransparent(transparent);
        pexo::WidyDrawParams params;
        params.dc = canvas.dc.get();
        params.target = { 0, 0, 10, 10 };
        params.scale = 1;
        pexo::LayerResultPair pair;
        EXPECT_EQ(widy->Draw(&params, &pair), S_OK);
        // Before any image, Draw reports {0, 1} and fills the 10 x 10 target with the grey
        // background, 100 pixels, unless transparent.
        EXPECT_EQ(pair, (pexo::LayerResultPair { 0, 1 }));
        EXPECT_EQ(canvas.count(0x808080), transparent ? 0 : 100);
    }
    EXPECT_EQ(widy->Draw(nullptr, nullptr), E_POINTER);
}
