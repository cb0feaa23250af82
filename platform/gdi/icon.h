#pragma once

#include "platform/gdi/bitmap.h"

#include <memory>

namespace platform::gdi {

// The two bitmaps of an icon.
struct IconInfo {
    BitmapPtr color; // the picture
    BitmapPtr mask; // a monochrome mask of the same size: 1 where the icon is transparent
};

// An icon: a colour picture and its transparency mask. Immutable; shared by its holders.
class Icon {
public:
    // nullptr without a colour bitmap, or with a mask that is not a monochrome mask of its size.
    static std::shared_ptr<Icon const> create(BitmapPtr color, BitmapPtr mask)
    {
        if (!color || !mask || !mask->is_mask() || mask->width() != color->width()
            || mask->height() != color->height())
            return nullptr;
        return std::shared_ptr<Icon const>(new Icon(IconInfo { std::move(color), std::move(mask) }));
    }

    // The bitmaps themselves (shared, not copied).
    IconInfo const& info() const { return m_info; }

private:
    explicit Icon(IconInfo info)
        : m_info(std::move(info))
    { }
    IconInfo m_info;
};

using IconPtr = std::shared_ptr<Icon const>;

} // namespace platform::gdi
