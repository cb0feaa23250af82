#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/ui/geometry.h"

#include <string>

namespace platform::ui {

// Writes `area` of the bitmap (clipped to it; the whole bitmap when `area` is empty) as an 8-bit
// RGB PNG. False when the file cannot be written or nothing is left to write; `error`, when
// given, then says why in one line naming the path.
bool save_bitmap_png(
    gdi::Bitmap const& bitmap, Rect area, std::string const& path, std::string* error = nullptr);

} // namespace platform::ui
