#pragma once

#include "platform/gdi/brush.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/region.h"

#include <span>

// Filled areas, shapes, lines and single pixels. Shapes take their frame from the selected pen
// and their inside from the selected brush; all drawing is clipped to the context's drawable
// region. Each call answers false only when the context has nothing to draw into.
namespace platform::gdi {

// Fills `rect` (right and bottom excluded) with `brush`, from the context's brush origin.
bool fill_rect(DeviceContext& dc, Rect const& rect, Brush const& brush);
bool fill_region(DeviceContext& dc, Region const& region, Brush const& brush);

// The box (left, top) to (right, bottom), right and bottom excluded. A pen of width w draws a
// frame w pixels thick: inside the box for an inside-frame pen (and for widths of 1), centred on
// the box's outermost pixels otherwise. The brush fills what the frame leaves inside. With the
// null pen the filled box is one pixel narrower and shorter (right and bottom edges excluded
// once more), as the platform draws it.
bool rectangle(DeviceContext& dc, int left, int top, int right, int bottom);
// The ellipse inscribed in the same box: a pixel belongs to it when its centre lies inside; the
// frame is the ring between that ellipse and one w pixels smaller on each side.
bool ellipse(DeviceContext& dc, int left, int top, int right, int bottom);
// A closed polygon: the inside filled by the context's fill mode (ALTERNATE: even-odd, so a
// self-intersecting star keeps its centre empty; WINDING: non-zero) for pixels whose centre is
// inside, then every edge drawn with the pen (a square of the pen's width along each line).
bool polygon(DeviceContext& dc, std::span<Point const> points);
bool polyline(DeviceContext& dc, std::span<Point const> points);
// A pen line from the current position to `p`, the last pixel excluded; `p` becomes current.
bool line_to(DeviceContext& dc, Point p);

// Sets a pixel to the nearest colour the target holds and answers that colour; CLR_INVALID
// outside the drawable region.
COLORREF set_pixel(DeviceContext& dc, int x, int y, COLORREF color);
// The colour of a pixel; CLR_INVALID outside the drawable region.
COLORREF get_pixel(DeviceContext const& dc, int x, int y);

} // namespace platform::gdi
