#pragma once

#include "foundation/strings/cn_string.h"
#include "foundation/strings/xn_call_script.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/unknown.h"
#include "viewer/layer/layer_image.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/layer/layer_ticker.h"
#include "viewer/layer/object_safety.h"

#include <cstdint>
#include <map>
#include <string>

// The layer object (class id CLSID_OrluPexoLayer, ProgID "pexoViewer.OrluPexoLayer.1"): one
// tiled image laid over a host's view. The host configures it with a call script (Init: which
// image, where in the host's image coordinates, opaque or transparent), attaches it
// (ILayerEvents kLayerAttach, which loads the image) and has it draw into its device context
// with the host's current view (kLayerDraw). The layer drives its own loading: a ticker thread
// calls _OnTimer every 100 ms on the host's thread. The ticker holds no reference: when the
// host lets go of the layer (kLayerDetach, or its last Release) the ticker and every loader
// thread are stopped and joined. Host's thread only.
class OrluPexoLayer final : public platform::com::Dispatchable<OrluPexoLayer,
                                platform::com::Object<pexo::IOrluPexoLayer, pexo::ILayerEvents,
                                    pexo::ILayerItem, platform::com::IObjectSafety>> {
public:
    using HRESULT = platform::com::HRESULT;
    using VARIANT = platform::com::VARIANT;
    using VARIANT_BOOL = platform::com::VARIANT_BOOL;

    static constexpr std::uint32_t kTickMs = 100;
    static constexpr std::uint32_t kUnloadWaitMs = 1000;
    static constexpr platform::gdi::COLORREF kDefaultBackground = 0xFFFFFF;

    static platform::com::DispatchTable<OrluPexoLayer> dispatch_table();

    HRESULT FinalConstruct() override;
    void FinalRelease() override;

    // IORLULayerDisp
    HRESULT get_visible(VARIANT_BOOL* visible) override;
    HRESULT put_visible(VARIANT_BOOL visible) override;
    HRESULT get_enabled(VARIANT_BOOL* enabled) override;
    HRESULT put_enabled(VARIANT_BOOL enabled) override;
    // IOrluPexoLayer
    HRESULT Init(VARIANT InitParam, std::int32_t* Result) override;
    HRESULT _OnTimer() override;
    // ILayerEvents
    bool OnMessage(std::uint32_t message, void const* params, void* extra) override;
    bool OnDraw(
        std::uint32_t message, pexo::LayerDrawParams const* params, pexo::LayerResultPair* result) override;
    // ILayerItem: the item host's answer; false without one.
    bool ShouldStop() override;
    // IObjectSafety
    HRESULT GetInterfaceSafetyOptions(
        platform::com::IID const& id, std::uint32_t* supported, std::uint32_t* enabled) override;
    HRESULT SetInterfaceSafetyOptions(
        platform::com::IID const& id, std::uint32_t mask, std::uint32_t enabled) override;

    // Loads the image at `address`: E_INVALIDARG (state failed) for an empty or unusable one;
    // a relative one resolved through the host's bind host (its failure: state failed and that
    // error); E_FAIL when it cannot be opened. On success the ticker runs.
    HRESULT LoadImage(CnString const& address);
    // Draws the layer at the host's view; false when the host interrupted it.
    bool Draw(pexo::LayerDrawParams const& params, pexo::LayerResultPair& result);
    // Stops the ticker and every loader thread, closes the image; state idle.
    void Unload();

    struct Placement {
        double x { 0 }, y { 0 }; // the renderer's centre in image pixels
        double scale { 0 }; // device pixels per image pixel
        friend bool operator==(Placement const&, Placement const&) = default;
    };
    // Where an image of `image_width` x `image_height` pixels, laid over the box of `width` x
    // `height` host units centred on (`cx`, `cy`), lands when the host shows (x1, y1)-(x2, y2)
    // in `device`: the larger of the two scales wins, so the image covers its box. Nullopt
    // when nothing can be placed (an empty device rectangle or host view, an empty image).
    static std::optional<Placement> Place(platform::gdi::Rect const& device, double x1, double y1, double x2,
        double y2, double image_width, double image_height, double cx, double cy, double width,
        double height);

    // For hosts and tests.
    std::int32_t state() const { return m_image.state(); }
    CLayerImage& image() { return m_image; }
    CLayerTicker& ticker() { return m_ticker; }
    CnString const& pending_address() const { return m_pending; }
    double centre_x() const { return m_cx; }
    double centre_y() const { return m_cy; }
    double width() const { return m_width; }
    double height() const { return m_height; }

private:
    friend struct platform::com::ObjectAccess;
    OrluPexoLayer();

    using Handler = std::int32_t (OrluPexoLayer::*)(XnCall const& call);
    std::int32_t OnImageUrl(XnCall const& call);
    std::int32_t OnBackStyle(XnCall const& call);
    std::int32_t OnBackColor(XnCall const& call);
    std::int32_t OnSize(XnCall const& call);
    std::int32_t OnCenter(XnCall const& call);
    std::int32_t OnLocation(XnCall const& call);
    void Attach(pexo::LayerAttachParams const& params);
    void Detach();

    CLayerTicker m_ticker;
    CLayerImage m_image;
    CnString m_pending;
    CnString m_loaded; // the address loaded last, pending again after a detach
    double m_cx { 0 }, m_cy { 0 };
    double m_width { 10 }, m_height { 10 };
    bool m_visible { true };
    bool m_enabled { true };
    platform::com::Ptr<pexo::ILayerItemHost> m_item_host;
    platform::com::Ptr<platform::com::IUnknown> m_host;
    std::map<std::string, Handler> m_calls;
    CObjectSafety m_safety;
};
