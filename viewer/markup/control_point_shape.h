#pragma once

#include "platform/gdi/device_context.h"
#include "platform/gdi/records.h"
#include "viewer/markup/markup_shape.h"

#include <cstdint>

class CnOptions;

// What every markup shape shares: the id, the bounds, the flags word and the look of the control
// points (the small handles the user drags). Derived shapes add their outline, drawing and hit
// tests. UI thread only.
class CControlPointShape : public platform::com::Object<CMarkupShape> {
public:
    // Control-point types: bit 0 draws an ellipse, bit 1 fills it.
    static constexpr int32_t kHollowBox = 0;
    static constexpr int32_t kHollowCircle = 1;
    static constexpr int32_t kBox = 2;
    static constexpr int32_t kCircle = 3;
    static constexpr int32_t kNoControlPoints = 99;
    // A style field set to "def" or "default" until the parse replaces it by its default.
    static constexpr int32_t kDefaultInt = -1;
    static constexpr platform::gdi::COLORREF kDefaultColor = 0xFFFFFFFFu;

    void SetId(CnWString const& id) override { m_id = id; }
    CnWString GetId() override { return m_id; }
    ImageRect GetBounds() override { return m_bounds; }
    void ParseStyle(char const* style) override;
    CnString WriteStyle() override;
    uint32_t SetFlags(uint32_t set, uint32_t clear) override { return m_flags = (m_flags | set) & ~clear; }
    uint32_t GetFlags() override { return m_flags; }
    void MoveTo(ImagePoint point) override { Move(point.x - m_bounds.left, point.y - m_bounds.top); }

    int32_t control_point_type() const { return m_cp_type; }
    bool is_visible() const { return (m_flags & kVisible) != 0; }

protected:
    CControlPointShape() = default;

    // The shape's own style keys, read after and written after the control-point keys.
    virtual void ParseOwnStyle(CnOptions const& options) = 0;
    virtual CnString WriteOwnStyle() = 0;
    // Fields left at kDefaultInt / kDefaultColor take their defaults.
    virtual void ResolveOwnDefaults() = 0;

    // What control-point fields set to "default" become after a parse; a shape with a look of
    // its own gives its own.
    struct ControlPointDefaults {
        platform::gdi::COLORREF frame_color;
        platform::gdi::COLORREF fill_color;
        int32_t size;
        int32_t frame_width;
    };
    virtual ControlPointDefaults DefaultControlPoints() const { return { 0xFFFFFF, 0, 3, 1 }; }

    // Draws the control points whose bit is set in `mask` (bit i for point i; ~0u for all),
    // given in window coordinates.
    void DrawControlPoints(platform::gdi::DeviceContext& dc, std::span<platform::gdi::Point const> points,
        uint32_t mask = ~0u) const;

    // Shifts the bounds by (dx, dy).
    void MoveBounds(double dx, double dy);

    // Reads "def"/"default" as kDefaultInt, anything else as a decimal integer.
    static bool ReadInt(CnOptions const& options, char const* key, int32_t& field);
    static CnString WriteInt(char const* key, int32_t value);
    static CnString WriteColor(char const* key, platform::gdi::COLORREF color);

    CnWString m_id;
    ImageRect m_bounds {};
    uint32_t m_flags { kVisible };
    platform::gdi::COLORREF m_cp_frame_color { 0xFFFFFF };
    platform::gdi::COLORREF m_cp_fill_color { 0 };
    int32_t m_cp_size { 3 };
    int32_t m_cp_frame_width { 1 };
    int32_t m_cp_type { kBox };
};

// Frames wider than this draw as this wide: nothing wider is useful over a view, and the
// rasteriser's cost grows with the width.
inline constexpr int32_t kMaxDrawnFrameWidth = 256;

// How far outside the view's window figures are still drawn; beyond it they are clipped away,
// so that far-off vertices cost nothing.
inline constexpr double kDrawMargin = 2.0 * kMaxDrawnFrameWidth + 16.0;

// The window rectangle grown by kDrawMargin, in doubles.
ImageRect DrawingArea(CViewGeometry const& geometry);

// Squared distance from `p` to the segment a-b.
double SquaredDistanceToSegment(ImagePoint p, ImagePoint a, ImagePoint b);
