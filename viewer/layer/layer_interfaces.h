#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/gdi/device_context.h"
#include "viewer/site/ka_viewer_interfaces.h"

#include <cstdint>

// The windowless image objects: the image widget (Widy) and the layer object (OrluPexoLayer).
// Neither has a window: a host creates one by its ProgID, tells it what to show and hands it a
// device context to draw into with the host's own view. Everything here is called on the
// host's thread. Hosts include this header only; the objects live in the viewer module.
namespace pexo {

using platform::com::DISPID;

inline constexpr char kWidyProgId[] = "pexoViewer.Widy.1";
inline constexpr char kWidyFriendlyName[] = "Widy Object";
inline constexpr char kOrluPexoLayerProgId[] = "pexoViewer.OrluPexoLayer.1";
inline constexpr char kOrluPexoLayerFriendlyName[] = "OrluPexoLayer Object";

// How far a draw got: {done, total} of the tiles and requests it needed ({1, 0}: try again).
struct LayerResultPair {
    std::int32_t first { 0 };
    std::int32_t second { 0 };
    friend bool operator==(LayerResultPair const&, LayerResultPair const&) = default;
};

// Asked after each tile a draw puts down; true stops the draw (the host has input waiting).
struct ILayerItem : IUnknown {
    static constexpr IID iid = guid("41819FB8-CF4F-46A8-A819-33AECA323BCD");
    virtual bool ShouldStop() = 0;

protected:
    ~ILayerItem() = default;
};

// ---- The image widget ----

// The widget's host. ShouldStop answers the widget's ILayerItem; OnWidgetDrawn is called from
// Update when tiles the widget loaded are waiting to be drawn (the host then redraws it).
struct IWidyHost : IUnknown {
    static constexpr IID iid = guid("600EBE0F-ED76-4B4A-8627-ABEC46D0DEFE");
    virtual bool ShouldStop() = 0;
    virtual HRESULT OnWidgetDrawn(IUnknown* widget) = 0;

protected:
    ~IWidyHost() = default;
};

struct WidyDrawParams {
    platform::gdi::DeviceContext* dc { nullptr };
    platform::gdi::Rect target {};
    // The clip rectangles; with no count or no array the target rectangle is the only one.
    std::uint32_t clip_count { 0 };
    platform::gdi::Rect const* clips { nullptr };
    // The view: the image point at the target's centre and the magnification.
    double x { 0 };
    double y { 0 };
    double scale { 1 };
    // kWidyModeResample draws with the resampler; any other value with the stretching copy.
    std::int32_t mode { 0 };
};
inline constexpr std::int32_t kWidyModeResample = 3;

struct IWidyBase : IUnknown {
    static constexpr IID iid = guid("2D4B9378-42E5-462A-AA68-5FDB87A87191");

protected:
    ~IWidyBase() = default;
};

struct IWidy : IWidyBase {
    static constexpr IID iid = guid("DC6E8AC0-4B8A-4319-B6A0-076A99428DC4");
    using Base = IWidyBase;
    // Draws the image at the view of `params`; `result` (may be null) gets {done, total}.
    virtual HRESULT Draw(WidyDrawParams const* params, LayerResultPair* result) = 0;
    // Always false.
    virtual bool Query(std::int32_t a, std::int32_t b) = 0;
    // Keeps `host` (its IWidyHost) and applies the style: "bg_color|background-color|backcolor",
    // "transparent", "imageurl". True when the image address was taken.
    virtual bool ParseStyle(IUnknown* host, char16_t const* style) = 0;
    // A flag the host keeps in the widget (true at creation).
    virtual bool GetHostFlag() = 0;
    virtual bool SetHostFlag(std::int32_t value) = 0;
    // Advances the loading; the host calls it at its own pace. Answers the state.
    virtual std::int32_t Update(std::int32_t unused1, std::int32_t unused2) = 0;

protected:
    ~IWidy() = default;
};

// The widget's and the layer's states.
enum LayerState : std::int32_t {
    kLayerIdle = 0,
    kLayerOpening = 1,
    kLayerDrawing = 2, // the header is read, the first tile not yet there
    kLayerDrawn = 3, // the first tile is there: draws show the image
    kLayerFailed = 4,
};

// ---- The layer object ----

// What the layer asks of the host's item that holds it: whether a draw should stop.
struct ILayerItemHost : IUnknown {
    static constexpr IID iid = guid("A3E5C0F4-5B0E-4F6A-9C0B-6E7E1D2A4C51");
    virtual bool ShouldStop() = 0;

protected:
    ~ILayerItemHost() = default;
};

struct IORLULayerDisp : platform::com::IDispatch {
    static constexpr IID iid = guid("8DD7DC57-6527-463C-BC2C-F68033A7B8DF");
    using Base = platform::com::IDispatch;
    virtual HRESULT get_visible(VARIANT_BOOL* visible) = 0;
    virtual HRESULT put_visible(VARIANT_BOOL visible) = 0;
    virtual HRESULT get_enabled(VARIANT_BOOL* enabled) = 0;
    virtual HRESULT put_enabled(VARIANT_BOOL enabled) = 0;

protected:
    ~IORLULayerDisp() = default;
};

struct IOrluPexoLayer : IORLULayerDisp {
    static constexpr IID iid = guid("1C9C3871-DF4E-46D6-850A-2C7BC9255590");
    using Base = IORLULayerDisp;
    // Runs the call script `InitParam` (converted to text); Result 0, or 1 at the first call
    // that is unknown or has wrong arguments. Always S_OK (E_POINTER for a null Result).
    virtual HRESULT Init(VARIANT InitParam, std::int32_t* Result) = 0;
    // Advances the loading (the layer's ticker calls it every 100 ms on the owner's thread).
    virtual HRESULT _OnTimer() = 0;

protected:
    ~IOrluPexoLayer() = default;
};

namespace layer_dispid {
inline constexpr DISPID visible = 30000;
inline constexpr DISPID enabled = 30001;
inline constexpr DISPID Init = 100;
inline constexpr DISPID OnTimer = 2000;
} // namespace layer_dispid

// ILayerEvents messages.
inline constexpr std::uint32_t kLayerAttach = 1; // params: LayerAttachParams
// The host lets go of the layer: the layer stops loading and drops the host's pointers (a
// pending address is kept for the next attach).
inline constexpr std::uint32_t kLayerDetach = 2;
inline constexpr std::uint32_t kLayerDraw = 0x10001; // params: LayerDrawParams

struct LayerAttachParams {
    void* reserved { nullptr };
    ILayerItemHost* item_host { nullptr };
    // The host's object: relative image addresses resolve through its IServiceProvider.
    IUnknown* host { nullptr };
};

struct LayerDrawParams {
    platform::gdi::DeviceContext* dc { nullptr };
    platform::gdi::Rect device {};
    // The host's view in the host's image coordinates.
    double x1 { 0 }, y1 { 0 }, x2 { 0 }, y2 { 0 };
    // The clip rectangles; with no count or no array the device rectangle is the only one.
    std::uint32_t clip_count { 0 };
    platform::gdi::Rect const* clips { nullptr };
};

struct ILayerEvents : IUnknown {
    static constexpr IID iid = guid("425B263D-AD7F-457A-80E3-FFA038AD7717");
    // kLayerAttach and kLayerDetach; true for any other message, which does nothing.
    virtual bool OnMessage(std::uint32_t message, void const* params, void* extra) = 0;
    // kLayerDraw: draws; `result` gets the draw's pair. True for any other message.
    virtual bool OnDraw(std::uint32_t message, LayerDrawParams const* params, LayerResultPair* result) = 0;

protected:
    ~ILayerEvents() = default;
};

} // namespace pexo
