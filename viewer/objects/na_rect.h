#pragma once

#include "platform/com/unknown.h"
#include "viewer/markup/rect_shape.h"
#include "viewer/objects/overlay_frame.h"
#include "viewer/objects/viewer_event_sink.h"
#include "viewer/site/ka_viewer_interfaces.h"
#include "viewer/site/viewer_site.h"

#include <cstdint>
#include <string>

// The navigator's rectangle: red, hollow corner handles only, hit anywhere inside (and 8 pixels
// around), resized about its centre keeping its aspect. UI thread only.
class CNaRectShape final : public CRectShape {
public:
    static platform::com::Ptr<CNaRectShape> create();

    // Only visible with a positive width and height; handles at the corners only.
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) override;
    // Inside the rectangle grown by 8 window pixels on every side, the inside included.
    bool HitTest(CViewGeometry const& geometry, ImagePoint point) override;
    // The corners (even indices) only.
    bool GetControlPoint(int index, ImagePoint& point) override;
    // Scales the rectangle about its centre by how far `point` lies from the centre compared
    // with corner `index`, keeping its aspect.
    void SetControlPoint(int index, ImagePoint point) override;

private:
    friend struct platform::com::ObjectAccess;
    CNaRectShape();

    // Red handles drawn with a pen of 2 and no fill; the frame's defaults are the rectangle's.
    ControlPointDefaults DefaultControlPoints() const override { return { 255, kDefaultColor, 3, 2 }; }

    bool HasArea() const { return m_bounds.right > m_bounds.left && m_bounds.bottom > m_bounds.top; }
};

// The navigator: one viewer shows, as a rectangle over its own image, the area that another
// viewer of the same host displays; it follows that viewer's view changes (through a sink on
// its events) and steers it when the user drags or resizes the rectangle or clicks beside it.
// Its shape lives in its own viewer's second layer list. UI thread only.
class CNaRect final : public platform::com::Object<IOverlayInput>, private IViewerEventOwner {
public:
    enum Drag : int { NoDrag = 0, Moving = 1, Sizing = 2 };
    // The handler id the ViewChange event of the other viewer is bound to.
    static constexpr int kSyncHandler = 1;

    static platform::com::Ptr<CNaRect> create();

    // Couples to `viewer` (which must answer IKaViewerC and offer the viewer events) for the
    // viewer whose site is `site`; uncouples first. False when either is missing or the
    // coupling fails (nothing is then held).
    bool Advise(IViewerSite* site, platform::com::IUnknown* viewer);
    // Takes the shape away and lets go of the other viewer and the site. Nothing while
    // uncoupled.
    void Unadvise();
    bool is_coupled() const { return m_viewer_c != nullptr; }

    void SetStyle(std::string const& style);
    std::string GetStyle();

    // IOverlayInput
    void ButtonDown(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void ButtonUp(int button, platform::gdi::Point point, std::uint32_t keys) override;
    void DoubleClick(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void MouseMove(platform::gdi::Point point, std::uint32_t keys) override;
    void Clear() override { }

    int drag_state() const { return m_drag; }
    CNaRectShape* shape() const { return m_shape.get(); }
    CViewerEventSink* sink() const { return m_sink.get(); }

    // Brings the rectangle to the other viewer's view; re-zooms or re-centres the own view when
    // the rectangle grows too large or small in it, or leaves it.
    void Synchronise();

private:
    friend struct platform::com::ObjectAccess;
    CNaRect() = default;

    void FinalRelease() override;
    platform::com::HRESULT DispatchViewerEvent(
        int handler_id, std::span<platform::com::VARIANT const> args) override;

    // Redraws the 60-pixel strips along the rectangle's edges; the last with `update`.
    void RepaintFrame(bool update);
    void EndDrag();
    void SetCursor(int id);
    int CursorAt(ImagePoint p);

    platform::com::Ptr<IViewerSite> m_site;
    CViewGeometry* m_geometry { nullptr };
    platform::com::Ptr<ILayerList> m_list;
    platform::com::Ptr<CNaRectShape> m_shape;
    platform::com::Ptr<platform::com::IUnknown> m_viewer;
    platform::com::Ptr<pexo::IKaViewerC> m_viewer_c;
    platform::com::Ptr<CViewerEventSink> m_sink;
    double m_last_scale { -1.0 };
    int m_drag { NoDrag };
    ImagePoint m_grab {};
    int m_corner { -1 };
    OverlayCapture m_capture;
};
