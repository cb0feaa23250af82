#pragma once

#include "viewer/markup/control_point_shape.h"

#include <map>
#include <vector>

// A polygon made by the markup script: its vertices are its control points, its bounds follow
// the vertices, and it carries a parameter store for its host. Style keys of its own:
// "frame-color", "frame-size" (pen width, 0 = no frame), "fill-color", "fill-pattern" (0 none,
// 1 solid, 2-7 hatches). Made by create(). UI thread only.
class CPolygonShape final : public CControlPointShape, public CShapeParams {
public:
    static platform::com::Ptr<CPolygonShape> create();

    platform::com::HRESULT QueryInterface(platform::com::IID const& id, void** out) override;
    uint32_t AddRef() override { return CControlPointShape::AddRef(); }
    uint32_t Release() override { return CControlPointShape::Release(); }

    bool SetRect(ImageRect const&) override { return false; }
    // Needs three vertices and a frame or a fill.
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) override;
    // Inside by the even-odd rule, or on an edge.
    bool HitTest(CViewGeometry const& geometry, ImagePoint point) override;
    void Move(double dx, double dy) override;
    // The first vertex within 8 window pixels, or -1.
    int HitControlPoint(CViewGeometry const& geometry, ImagePoint point) override;
    void SetControlPoint(int index, ImagePoint point) override;
    void MoveControlPoint(int index, double dx, double dy) override;
    bool GetControlPoint(int index, ImagePoint& point) override;
    bool AddPoint(ImagePoint point) override;
    int GetPointCount() override { return int(m_points.size()); }
    bool SetPoints(std::span<ImagePoint const> points) override;

    void Set(CnWString const& name, CnWString const& value) override;
    CnWString Get(CnWString const& name) override;

    int32_t frame_size() const { return m_frame_size; }
    int32_t fill_pattern() const { return m_fill_pattern; }

private:
    friend struct platform::com::ObjectAccess;
    CPolygonShape() = default;

    void ParseOwnStyle(CnOptions const& options) override;
    CnString WriteOwnStyle() override;
    void ResolveOwnDefaults() override;
    void UpdateBounds();
    std::vector<platform::gdi::Point> ClipToArea(CViewGeometry const& geometry) const;

    platform::gdi::COLORREF m_frame_color { 255 };
    int32_t m_frame_size { 0 };
    platform::gdi::COLORREF m_fill_color { 0xFF0000 };
    int32_t m_fill_pattern { 0 };
    std::vector<ImagePoint> m_points;
    std::map<CnWString, CnWString> m_params;
};
