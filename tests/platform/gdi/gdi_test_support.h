#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"

#include <memory>

namespace gditest {

using namespace platform::gdi;

// A memory context holding a fresh section of the given size and depth.
struct Canvas {
    BitmapPtr bitmap;
    DcPtr dc;

    Canvas(int width, int height, int bpp = 24, Orientation orientation = Orientation::TopDown)
        : bitmap(Bitmap::create_section(width, height, bpp, orientation))
        , dc(DeviceContext::create_memory())
    {
        dc->select(bitmap);
    }

    void fill(COLORREF color)
    {
        for (int y = 0; y < bitmap->height(); ++y)
            for (int x = 0; x < bitmap->width(); ++x)
                bitmap->set_pixel(x, y, color);
    }
    COLORREF at(int x, int y) const { return bitmap->pixel(x, y); }
};

} // namespace gditest
