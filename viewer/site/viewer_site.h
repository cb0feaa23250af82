#pragma once

#include "platform/com/unknown.h"
#include "platform/gdi/geometry.h"
#include "platform/ui/cursor.h"
#include "viewer/render/layer_list.h"
#include "viewer/site/ka_records.h"

#include <cstdint>
#include <string>
#include <variant>

class CViewGeometry;

// What the viewer control offers the objects over its view, and what it asks of them: the
// site and overlay interfaces sit below the control, so that the objects reach them without
// reaching into the control.

// One argument of the generic Event: empty, a 32-bit number, a double or a text.
using ViewerEventArg = std::variant<std::monostate, std::int32_t, double, std::u16string>;

// The viewer's host services for the objects that live over its view (rubber band, navigator
// rectangle, child object): repainting, cursors, mouse capture, the layer lists and geometry,
// and the way back to the host through events. Internal: not in the type library. UI thread
// only.
struct IViewerSite : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("7A0C61E2-3D55-4F0B-9E4A-1B2C8D6E5F30");
    // Repaints the image rectangle `rect` once converted to the window (only while the window
    // exists and an image is attached); with `update` at once.
    virtual void InvalidateArea(KaRect const& rect, bool update) = 0;
    // Repaints the window rectangle `rect` grown by 10 pixels (a well formed one only).
    virtual void Redraw(platform::gdi::Rect const& rect, bool update) = 0;
    // 0 clears the current cursor; ids above 30000 are the system's; answers the handle.
    virtual platform::ui::Hcursor SetCursorById(int id) = 0;
    virtual CViewGeometry* GetGeometry() = 0;
    // The renderer's layer list `index` with a reference added; false when there is none.
    virtual bool HitTest(int index, ILayerList** list) = 0;
    // Nested capture: the first request captures, the last release lets go.
    virtual void CaptureMouse(bool capture) = 0;
    virtual platform::com::HRESULT OnRubberState(std::uint8_t state, std::uint8_t changed) = 0;
    // Fires RubberChanging; the handler may change `rect`, which is read back.
    virtual platform::com::HRESULT OnRubberChanging(std::int32_t edge, KaRect& rect) = 0;
    virtual platform::com::HRESULT FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2) = 0;
    virtual platform::com::HRESULT MoveViewTo(KaPoint const& point) = 0;
    virtual platform::com::HRESULT SetViewRect(KaRect const& rect) = 0;

protected:
    ~IViewerSite() = default;
};

// The control side of an overlay: attaching to a viewer, enabling, styles.
struct IOverlay : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("26C1F815-6494-4F9A-87B2-4E7972CED206");
    // A site attaches (false: the overlay declines); null detaches.
    virtual bool Attach(IViewerSite* site) = 0;
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    virtual void Reset() = 0;
    // The overlay's current shape with a reference added, when it has one.
    virtual bool GetCurrentShape(ILayerChild** shape) = 0;
    virtual std::uint32_t GetFlags() = 0;
    virtual void SetStyle(std::string const& style) = 0;
    virtual std::string GetStyle() = 0;
    virtual void SetRect(double left, double top, double right, double bottom) = 0;

protected:
    ~IOverlay() = default;
};

// The mouse side of an overlay: it sees the viewer's mouse first; the view moves only when the
// overlay leaves the event alone. `button` 0 is the left one; points are client coordinates;
// `keys` is the message's key state.
struct IOverlayInput : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("5642486B-11FF-4A7B-BF1D-EF215B4DE225");
    virtual void ButtonDown(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) = 0;
    virtual void ButtonUp(int button, platform::gdi::Point point, std::uint32_t keys) = 0;
    virtual void DoubleClick(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) = 0;
    virtual void MouseMove(platform::gdi::Point point, std::uint32_t keys) = 0;
    virtual void Clear() = 0;

protected:
    ~IOverlayInput() = default;
};
