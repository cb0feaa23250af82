/*
 * Converts between window pixels and finest-level image pixels from a centre, a magnification m
 * and the unit 2^(levels - 1), and keeps m inside a range derived from level codes. The setters
 * change the centre, magnification, window or level limits, then call Recompute. Recompute
 * rebuilds the allowed range and whether the window overlaps the image. SetUp must come first,
 * since magnification changes and Recompute do nothing before it.
 */
#include "viewer/render/view_geometry.h"

#include <algorithm>
#include <cmath>

using platform::gdi::Point;
using platform::gdi::Rect;

int32_t trunc_to_int32(double v)
{
    // NaN is the only value unequal to itself.
    if (!(v == v)) return 0;
    // Out-of-range values are handled before the cast, which would otherwise be undefined.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

int32_t round_to_int32(double v)
{
    return trunc_to_int32(std::nearbyint(v));
}

namespace {

double pow2(int64_t n)
{
    // The clamp keeps the int cast in range; ldexp then gives 0 or infinity at the extremes.
    return std::ldexp(1.0, int(std::clamp<int64_t>(n, -2000, 2000)));
}

// A level code: 9000 < c < 0xFFFFFFFF counts from the finest level (10000), in unsigned
// arithmetic, so a code that reaches below level 0 wraps to a huge value and no longer limits.
uint32_t resolve_level_code(uint32_t code, int32_t finest)
{
    // With finest 5, code 9999 gives 5 + 9999 - 10000 = 4; with finest 0, code 9998 wraps to
    // 0xFFFFFFFE.
    if (code > 9000 && code < CViewGeometry::kNoLevel) return uint32_t(finest) + code - 10000u;
    return code;
}

} // namespace

bool CViewGeometry::SetUp(int32_t width, int32_t height, uint32_t level_count)
{
    if (level_count == 0 || level_count > kMaxLevels) return false;
    m_width = width;
    m_height = height;
    m_unit = pow2(int64_t(level_count) - 1);
    m_finest = int32_t(level_count) - 1;
    m_zoom_cap = level_count + 3;
    m_set_up = true;
    double const cx = m_cx;
    double const cy = m_cy;
    double const m = m_m > 0 ? m_m : 1.0;
    // Both are set to -1 so that SetCentre and SetMagnification see a change and apply the old
    // values again.
    m_cx = m_cy = -1.0;
    m_m = -1.0;
    SetCentre(cx, cy);
    if (!SetMagnification(m)) Recompute();
    return true;
}

void CViewGeometry::SetWindow(Rect const& window)
{
    if (window.left > window.right || window.top > window.bottom) return;
    m_window = window;
    Recompute();
}

Point CViewGeometry::GetWindowCentre() const
{
    // Sums in 64 bits so that extreme window coordinates do not overflow.
    return { int32_t((int64_t(m_window.left) + m_window.right) / 2),
        int32_t((int64_t(m_window.top) + m_window.bottom) / 2) };
}

bool CViewGeometry::SetCentre(double x, double y)
{
    if (m_clamp) {
        x = std::min(std::max(x, 0.0), double(m_width) - 1);
        y = std::min(std::max(y, 0.0), double(m_height) - 1);
    }
    if (x == m_cx && y == m_cy) return false;
    m_cx = x;
    m_cy = y;
    Recompute();
    return true;
}

bool CViewGeometry::Scroll(int32_t& dx, int32_t& dy, bool& free)
{
    free = false;
    if (!m_set_up) return false;
    double const old_x = m_cx;
    double const old_y = m_cy;
    // dx window pixels are dx * unit / m image pixels: with unit 4 and m 2, dx = 10 moves the
    // centre by 20.
    double const tx = m_cx + dx * m_unit / m_m;
    double const ty = m_cy + dy * m_unit / m_m;
    if (!SetCentre(tx, ty)) return false;
    // free is set only when each axis either moved fully or was held entirely; an axis moved part
    // of the way leaves it false.
    if (m_cx == tx && m_cy == ty) {
        free = true;
    } else if (m_cx == old_x && m_cy == ty) {
        dx = 0;
        free = true;
    } else if (m_cy == old_y && m_cx == tx) {
        dy = 0;
        free = true;
    }
    return true;
}

bool CViewGeometry::SetMagnification(double m)
{
    if (!m_set_up || !(m > 0)) return false;
    if (m_clamp) m = std::min(std::max(m, m_min_m), m_max_m);
    if (m_zoom_cap != kNoLevel)
        m = std::min(m, pow2(m_zoom_cap));
    else
        m = 1.0;
    if (m == m_m) return false;
    m_m = m;
    m_requested = m;
    m_view_level = m_finest;
    // Picks the first level n with m < 1.5 * 2^n: m 2.9 gives level 1 and m 3 gives level 2;
    // anything larger stays at the finest level.
    for (int32_t n = 0; n <= m_finest; ++n) {
        if (m < 1.5 * pow2(n)) {
            m_view_level = n;
            break;
        }
    }
    Recompute();
    return true;
}

bool CViewGeometry::SetScale(double s)
{
    // The negated test also sends NaN to the fit.
    if (!(s >= kFitScale)) {
        int32_t const ww = m_window.width();
        int32_t const wh = m_window.height();
        // Fits with a 59-pixel margin: a 859x659 window and a 1600x1200 image give min(800/1600,
        // 600/1200) = 0.5.
        if (m_width <= 0 || m_height <= 0)
            s = -8.0;
        else if (ww <= 59 || wh <= 59)
            s = -1.0;
        else
            s = std::min(double(ww - 59) / m_width, double(wh - 59) / m_height);
    }
    // A negative s is the magnification itself (-8 gives m = 8); a positive s is scaled by the
    // unit.
    return SetMagnification(s < 0 ? -s : s * m_unit);
}

void CViewGeometry::SnapMagnification(double v)
{
    if (!m_set_up || !(v > 0)) return;
    // k finest pixels make one view-level pixel, so v view-level pixels span v * k * m / unit
    // window pixels.
    double const k = pow2(m_finest - m_view_level);
    // A tile that shows below half a window pixel still takes one: a magnification of 0 would
    // break every conversion.
    double const n = std::max(1.0, std::floor(v * m_m * k / m_unit + 0.5));
    m_m = m_unit * n / (v * k);
    Recompute();
}

void CViewGeometry::SetMinLevel(uint32_t code)
{
    m_min_code = code;
    Recompute();
    // Recompute runs first so the range applies even when the replayed magnification is unchanged
    // and SetMagnification returns early.
    SetMagnification(m_requested);
}

void CViewGeometry::SetMaxLevel(uint32_t code)
{
    m_max_code = code;
    Recompute();
    SetMagnification(m_requested);
}

void CViewGeometry::SetLevelCount(uint32_t n)
{
    // The cap never exceeds finest + 4.
    m_zoom_cap = n == kNoLevel ? kNoLevel : std::min(n, uint32_t(m_finest) + 4);
    SetMagnification(m_requested);
}

bool CViewGeometry::IsAtMaxZoom() const
{
    return m_zoom_cap != kNoLevel && m_drawable && m_m == pow2(m_zoom_cap)
        && m_m == pow2(int64_t(m_finest) + 4);
}

void CViewGeometry::Recompute()
{
    if (!m_set_up) return;
    uint32_t const top = uint32_t(m_finest) + 4;
    if (m_max_code != kLevelCountMode) {
        uint32_t const lo = resolve_level_code(m_min_code, m_finest);
        uint32_t const hi = resolve_level_code(m_max_code, m_finest);
        // Codes at or above finest + 4 (kNoLevel and wrapped codes included) set no limit: the
        // minimum falls to 1 and the maximum to 2^(finest + 4).
        m_min_m = lo < top ? pow2(lo) : 1.0;
        m_max_m = hi <= top ? pow2(hi) : pow2(top);
        if (m_min_m > m_max_m) m_max_m = m_min_m;
    } else {
        uint32_t const k = m_min_code;
        m_max_m = pow2(top);
        // In count mode, finest 5 with count 2 gives a minimum of 2^4 = 16; a count of 0 or above
        // finest gives 1.
        m_min_m = k > 0 && k <= uint32_t(m_finest) ? pow2(int64_t(m_finest) - k + 1) : 1.0;
    }
    ImageRect const w = WindowToImage(m_window);
    // Drawable only when m lies in range and the window's image rectangle overlaps the image.
    m_drawable = m_m >= m_min_m && m_m <= m_max_m && w.left < m_width && w.right > 0 && w.top < m_height
        && w.bottom > 0;
}

Point CViewGeometry::ImageToWindow(ImagePoint p) const
{
    Point const c = GetWindowCentre();
    // With unit 4, m 2, centre (100, 100) and window centre (400, 300), image point (120, 100)
    // maps to (410, 300).
    return { round_to_int32((p.x - m_cx) * m_m / m_unit + c.x),
        round_to_int32((p.y - m_cy) * m_m / m_unit + c.y) };
}

Rect CViewGeometry::ImageToWindow(ImageRect const& r) const
{
    Point const a = ImageToWindow(ImagePoint { r.left, r.top });
    Point const b = ImageToWindow(ImagePoint { r.right, r.bottom });
    return { a.x, a.y, b.x, b.y };
}

ImagePoint CViewGeometry::WindowToImage(Point p) const
{
    Point const c = GetWindowCentre();
    return { (double(p.x) - c.x) * m_unit / m_m + m_cx, (double(p.y) - c.y) * m_unit / m_m + m_cy };
}

ImageRect CViewGeometry::WindowToImage(Rect const& r) const
{
    ImagePoint const a = WindowToImage(Point { r.left, r.top });
    ImagePoint const b = WindowToImage(Point { r.right, r.bottom });
    return { a.x, a.y, b.x, b.y };
}

int32_t CViewGeometry::WindowLength(double image_length) const
{
    return round_to_int32(image_length * m_m / m_unit);
}
