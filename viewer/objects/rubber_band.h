#pragma once

#include "platform/com/unknown.h"
#include "viewer/markup/rect_shape.h"
#include "viewer/objects/overlay_frame.h"
#include "viewer/site/viewer_site.h"

#include <cstdint>
#include <string>

// The rubber band: one rectangle over the image that the user draws, moves and resizes with the
// left button while the host watches it (RubberStateChange, RubberChanging) and reads or sets
// it. Its rectangle shape lives in the viewer's second layer list, so the markup script never
// clears it and it is no hot spot. It reaches the viewer only through its site. UI thread only.
class CRubberBand final : public platform::com::Object<IOverlay, IOverlayInput> {
public:
    // Flags word.
    static constexpr std::uint32_t kHasRect = 1;
    static constexpr std::uint32_t kActive = 2;
    static constexpr std::uint32_t kDragging = 4;

    enum Mode : int { Detached = 0, Attached = 1, Inactive = 2, Active = 3 };
    enum Drag : int { NoDrag = 0, Creating = 1, Grown = 2, Sizing = 3, Moving = 4 };

    // Edge flags of RubberChanging: 1 left, 2 right, 4 top, 8 bottom (as the control points'),
    // 16 the whole rectangle moved.
    static constexpr std::int32_t kEdgeMove = 16;
    // The view zoomed under the rectangle.
    static constexpr std::int32_t kEdgeZoom = 32;

    static platform::com::Ptr<CRubberBand> create();

    // IOverlay
    bool Attach(IViewerSite* site) override;
    void Enable() override;
    void Disable() override;
    void Reset() override;
    bool GetCurrentShape(ILayerChild** shape) override;
    std::uint32_t GetFlags() override { return m_flags; }
    void SetStyle(std::string const& style) override;
    std::string GetStyle() override;
    void SetRect(double left, double top, double right, double bottom) override;

    // IOverlayInput
    void ButtonDown(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void ButtonUp(int button, platform::gdi::Point point, std::uint32_t keys) override;
    void DoubleClick(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void MouseMove(platform::gdi::Point point, std::uint32_t keys) override;
    void Clear() override;

    // The view zoomed: with a rectangle, the host sees it (RubberChanging, edge 32) and may
    // change it.
    void ReportZoom();

    int mode() const { return m_mode; }
    int drag_state() const { return m_drag; }
    CRectShape* shape() const { return m_shape.get(); }

private:
    friend struct platform::com::ObjectAccess;
    CRubberBand() = default;

    // flags := (flags | set) & ~clear, reported to the site when it changed.
    void ChangeFlags(std::uint32_t set, std::uint32_t clear);
    // Lets the host see (and change) the rectangle being dragged; the shape takes it back.
    void ReportChanging(std::int32_t edge);
    // Redraws the four strips along the shape's edges; the last one with `update`.
    void RepaintFrame(bool update);
    void Hide();
    // Ends a drag: the drag state returns to none and the mouse is let go when it was taken.
    void EndDrag();
    void SetCursor(int id);
    ImagePoint ToImage(platform::gdi::Point point) const;
    static int CursorForControlPoint(int index);

    platform::com::Ptr<IViewerSite> m_site;
    std::uint32_t m_flags { 0 };
    CViewGeometry* m_geometry { nullptr };
    platform::com::Ptr<ILayerList> m_list;
    platform::com::Ptr<CRectShape> m_shape;
    ImagePoint m_anchor {};
    ImagePoint m_moving {};
    ImagePoint m_grab {};
    int m_control_point { -1 };
    int m_mode { Detached };
    int m_drag { NoDrag };
    bool m_recentre { false };
    bool m_no_new { false };
    OverlayCapture m_capture;
};
