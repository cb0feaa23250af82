#pragma once

#include "platform/gdi/geometry.h"
#include "platform/gdi/region.h"

// Windows and painting use the drawing layer's points, sizes, rectangles and regions, so that
// an update region or a client rectangle goes straight into a device context.
namespace platform::ui {

using Point = gdi::Point;
using Size = gdi::Size;
using Rect = gdi::Rect;
using Region = gdi::Region;

} // namespace platform::ui
