#pragma once

#include "viewer/markup/control_point_shape.h"

// A rectangle with eight control points (corners and middles, clockwise from the top-left),
// used by the rubber band and the navigator. Its bounds are the rectangle itself, always
// normalised. Style keys of its own: "frame-color", "frame-width". Made by create(); a derived
// shape may answer fewer control points and draw fewer. UI thread only.
class CRectShape : public CControlPointShape {
public:
    static constexpr int kControlPointCount = 8;

    static platform::com::Ptr<CRectShape> create();

    bool SetRect(ImageRect const& rect) override;
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) override;
    // Within 8 window pixels of an edge (anywhere inside the grown rectangle for control-point
    // type "none").
    bool HitTest(CViewGeometry const& geometry, ImagePoint point) override;
    void Move(double dx, double dy) override;
    // Within 6 window pixels of a control point; -1 for control-point type "none".
    int HitControlPoint(CViewGeometry const& geometry, ImagePoint point) override;
    // Moves the edges the control point stands on, never past the opposite edge.
    void SetControlPoint(int index, ImagePoint point) override;
    void MoveControlPoint(int index, double dx, double dy) override;
    bool GetControlPoint(int index, ImagePoint& point) override;
    bool AddPoint(ImagePoint) override { return false; }
    int GetPointCount() override { return 0; }
    bool SetPoints(std::span<ImagePoint const>) override { return false; }

    platform::gdi::COLORREF frame_color() const { return m_frame_color; }
    int32_t frame_width() const { return m_frame_width; }

protected:
    friend struct platform::com::ObjectAccess;
    CRectShape() = default;

    // The frame and the control points whose bit is set in `mask`, whether visible or not.
    void DrawFrame(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry, uint32_t mask);
    void Normalise();

private:
    void ParseOwnStyle(CnOptions const& options) override;
    CnString WriteOwnStyle() override;
    void ResolveOwnDefaults() override;

    platform::gdi::COLORREF m_frame_color { 255 };
    int32_t m_frame_width { 2 };
};
