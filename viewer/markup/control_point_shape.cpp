/*
 * Implements what the markup shapes share: reading and writing the control-point style keys,
 * drawing the drag handles, and two geometry helpers. ParseStyle reads the base keys and passes
 * the same options to the derived shape's ParseOwnStyle. It then replaces every field still
 * holding kDefaultInt or kDefaultColor, first from DefaultControlPoints and then through
 * ResolveOwnDefaults. WriteStyle writes the keys in the same order, with the derived keys last.
 * DrawControlPoints selects one brush and one pen for all handles and puts the old ones back
 * afterwards.
 */
#include "viewer/markup/control_point_shape.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/text_conversions.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"

#include <algorithm>

using platform::gdi::Brush;
using platform::gdi::COLORREF;
using platform::gdi::Pen;
using platform::gdi::Point;

namespace {

// Handles beyond this half-size would only overflow the pixel arithmetic.
constexpr int32_t kMaxControlPointSize = 4096;

struct TypeName {
    char const* name;
    int32_t type;
};
// Names are matched after ParseStyle trims and lower-cases the value. "def" and "default" both
// give kBox.
constexpr TypeName kTypeNames[] = {
    { "hollowbox", CControlPointShape::kHollowBox },
    { "hollowcircle", CControlPointShape::kHollowCircle },
    { "box", CControlPointShape::kBox },
    { "def", CControlPointShape::kBox },
    { "default", CControlPointShape::kBox },
    { "circle", CControlPointShape::kCircle },
    { "none", CControlPointShape::kNoControlPoints },
};

// Used when writing. Any value not named here, kBox included, writes "box", so an unknown type
// that is written and read back becomes kBox.
char const* TypeText(int32_t type)
{
    switch (type) {
    case CControlPointShape::kHollowBox:
        return "hollowbox";
    case CControlPointShape::kHollowCircle:
        return "hollowcircle";
    case CControlPointShape::kCircle:
        return "circle";
    case CControlPointShape::kNoControlPoints:
        return "none";
    default:
        return "box";
    }
}

} // namespace

// Answers false and leaves `field` untouched when the key is absent. The value is trimmed and
// lower-cased first, so " Default " also reads as kDefaultInt. Any other text goes through
// parse_int.
bool CControlPointShape::ReadInt(CnOptions const& options, char const* key, int32_t& field)
{
    CnString value;
    if (!options.get(value, key)) return false;
    CnString lower = value;
    lower.trim(" \t\n\r");
    lower.to_lower();
    field = (lower == "def" || lower == "default") ? kDefaultInt : parse_int(lower.c_str());
    return true;
}

CnString CControlPointShape::WriteInt(char const* key, int32_t value)
{
    // Writes kDefaultInt as "default" so that ReadInt reads it back as kDefaultInt.
    if (value == kDefaultInt) return CnString("/") + key + "=default ";
    return element_style::WriteIntValue(key, value);
}

CnString CControlPointShape::WriteColor(char const* key, COLORREF color)
{
    return element_style::WriteColorValue(key, color);
}

void CControlPointShape::ParseStyle(char const* style)
{
    CnOptions const options(style);
    element_style::ReadColor(options, "cp-frame-color", m_cp_frame_color);
    element_style::ReadColor(options, "cp-fill-color", m_cp_fill_color);
    ReadInt(options, "cp-frame-size", m_cp_size);
    ReadInt(options, "cp-frame-width", m_cp_frame_width);
    CnString type;
    // A cp-type name that is not in kTypeNames leaves m_cp_type as it was.
    if (options.get(type, "cp-type")) {
        type.trim(" \t\n\r");
        type.to_lower();
        for (auto const& t : kTypeNames)
            if (type == t.name) m_cp_type = t.type;
    }
    // The derived keys are read before any default is resolved, so their "default" values also
    // reach ResolveOwnDefaults.
    ParseOwnStyle(options);

    // The defaults come from a virtual call made after all reading, so a derived shape can give
    // its own.
    ControlPointDefaults const defaults = DefaultControlPoints();
    if (m_cp_frame_color == kDefaultColor) m_cp_frame_color = defaults.frame_color;
    if (m_cp_fill_color == kDefaultColor) m_cp_fill_color = defaults.fill_color;
    if (m_cp_size == kDefaultInt) m_cp_size = defaults.size;
    if (m_cp_frame_width == kDefaultInt) m_cp_frame_width = defaults.frame_width;
    ResolveOwnDefaults();
}

CnString CControlPointShape::WriteStyle()
{
    CnString text = WriteColor("cp-frame-color", m_cp_frame_color);
    text += WriteColor("cp-fill-color", m_cp_fill_color);
    text += WriteInt("cp-frame-size", m_cp_size);
    text += WriteInt("cp-frame-width", m_cp_frame_width);
    text += "/cp-type=";
    text += TypeText(m_cp_type);
    text += " ";
    text += WriteOwnStyle();
    return text;
}

void CControlPointShape::DrawControlPoints(
    platform::gdi::DeviceContext& dc, std::span<Point const> points, uint32_t mask) const
{
    if (m_cp_type == kNoControlPoints) return;
    COLORREF fill = m_cp_fill_color;
    // A fill equal to 0xFFFFFFFE is drawn as 0.
    if (fill == 0xFFFFFFFEu) fill = 0;
    COLORREF frame = m_cp_frame_color;
    // A frame equal to CLR_INVALID is left as it is; below it selects the null pen.
    if (frame == kDefaultColor || frame == 0xFFFFFFFEu) frame = 0xFFFFFF;
    // The handle spans from x - size up to x + size + 1, exclusive. With size 3 at x = 10 that is
    // 7 to 14, seven pixels. A negative size clamps to 0, which gives a one-pixel handle.
    int32_t const size = std::clamp(m_cp_size == kDefaultInt ? 3 : m_cp_size, 0, kMaxControlPointSize);
    int32_t const width
        = std::min(m_cp_frame_width == kDefaultInt ? 1 : m_cp_frame_width, kMaxDrawnFrameWidth);

    // Only bit 1 fills, so the hollow types 0 and 1 always use the null brush.
    bool const filled = (m_cp_type & 2) != 0 && fill != platform::gdi::CLR_INVALID;
    auto old_brush = dc.select(filled ? Brush::solid(fill) : Brush::null_brush());
    auto old_pen = dc.select(frame == platform::gdi::CLR_INVALID
            ? Pen::null_pen()
            : Pen::create(platform::gdi::PS_INSIDEFRAME, width, frame));
    for (size_t i = 0; i < points.size(); ++i) {
        // The mask covers only indices 0 to 31; points from index 32 on are always drawn.
        if (i < 32 && (mask & (1u << i)) == 0) continue;
        // Window points may sit anywhere in the 32-bit range: widen before adding the size.
        auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        int64_t const x = points[i].x, y = points[i].y;
        // Each coordinate is widened to 64 bits, offset, then clamped back into int32. Example: x
        // = 10 and size = 3 give l = 7 and r = 14.
        int const l = clamp(x - size), t = clamp(y - size), r = clamp(x + size + 1), b = clamp(y + size + 1);
        if (m_cp_type & 1)
            platform::gdi::ellipse(dc, l, t, r, b);
        else
            platform::gdi::rectangle(dc, l, t, r, b);
    }
    // Restores the pen and brush in the reverse order of selection.
    dc.select(old_pen);
    dc.select(old_brush);
}

// Shifts only the bounds; the derived shape moves its own points.
void CControlPointShape::MoveBounds(double dx, double dy)
{
    m_bounds.left += dx;
    m_bounds.right += dx;
    m_bounds.top += dy;
    m_bounds.bottom += dy;
}

ImageRect DrawingArea(CViewGeometry const& geometry)
{
    platform::gdi::Rect const w = geometry.GetWindow();
    // Grows the window by kDrawMargin = 2 * 256 + 16 = 528 on each side.
    return { w.left - kDrawMargin, w.top - kDrawMargin, w.right + kDrawMargin, w.bottom + kDrawMargin };
}

double SquaredDistanceToSegment(ImagePoint p, ImagePoint a, ImagePoint b)
{
    double const dx = b.x - a.x, dy = b.y - a.y;
    double const len2 = dx * dx + dy * dy;
    double t = 0.0;
    // Projects p onto the line and clamps t to the segment. Example: p (1,1), a (0,0), b (2,0)
    // gives t = 0.5, nearest point (1,0), result 1. When a == b, t stays 0 and the result is the
    // distance to a.
    if (len2 > 0.0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    double const ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}
