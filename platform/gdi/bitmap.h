#pragma once

#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::gdi {

namespace detail {
class PixelLayout;
}
class DeviceContext;

// A bitmap: a device-independent section (1, 4, 8, 16, 24 or 32 bits per pixel, with its colour
// table or bit-field masks, rows top-down or bottom-up) whose bits the owner reads and writes
// directly, or a monochrome mask (1 bit per pixel, 0 black and 1 white, taking the text and
// background colours of the contexts it is copied between). Shared by the handles that hold it;
// a bitmap is selected into at most one memory context at a time. One thread at a time.
class Bitmap {
public:
    enum class Kind { Section, Mask };

    // A section laid out as `info` says, its bits zeroed. nullptr when the layout is not one a
    // section can hold (see BitmapInfo::is_section_format) or the memory cannot be had.
    static std::shared_ptr<Bitmap> create_section(BitmapInfo const& info);
    // A section of the given depth with BitmapInfo::make()'s plain layout and, for depths up to
    // 8, `colors` as its colour table (grey ramp when empty).
    static std::shared_ptr<Bitmap> create_section(int width, int height, int bits_per_pixel,
        Orientation orientation = Orientation::TopDown, std::span<RGBQUAD const> colors = {});
    // A monochrome mask, all black (0). nullptr for a size below 1 or too large.
    static std::shared_ptr<Bitmap> create_mask(int width, int height);

    Bitmap(Bitmap const&) = delete;
    Bitmap& operator=(Bitmap const&) = delete;

    Kind kind() const { return m_kind; }
    bool is_mask() const { return m_kind == Kind::Mask; }
    int width() const { return m_info.width(); }
    int height() const { return m_info.height(); }
    int bits_per_pixel() const { return m_info.bits_per_pixel(); }
    Orientation orientation() const { return m_info.orientation(); }
    size_t stride() const { return m_info.stride(); }
    // The header, masks and colour table that describe bits(); the height is negative for a
    // top-down section. A mask describes itself as a top-down 1-bit black and white section.
    BitmapInfo const& info() const { return m_info; }
    std::span<RGBQUAD const> colors() const { return m_info.colors; }
    // Replaces colour-table entries from `first` on; answers how many were set.
    size_t set_colors(size_t first, std::span<RGBQUAD const> colors);

    // The pixel block as stored: the bottom row first for a bottom-up section.
    std::span<std::byte> bits() { return m_bits; }
    std::span<std::byte const> bits() const { return m_bits; }
    // Row y counted from the top. Requires: 0 <= y < height().
    std::byte* row(int y);
    std::byte const* row(int y) const;

    // The colour of a pixel; CLR_INVALID outside the bitmap.
    COLORREF pixel(int x, int y) const;
    // Stores the nearest value the layout can hold; false outside the bitmap.
    bool set_pixel(int x, int y, COLORREF color);

    // The memory context that holds this bitmap, or nullptr.
    DeviceContext const* selected_in() const { return m_selected_in; }

    detail::PixelLayout layout();

private:
    friend class DeviceContext;
    Bitmap(Kind kind, BitmapInfo info, std::vector<std::byte> bits);

    Kind m_kind;
    BitmapInfo m_info;
    std::vector<std::byte> m_bits;
    DeviceContext const* m_selected_in { nullptr };
};

using BitmapPtr = std::shared_ptr<Bitmap>;

} // namespace platform::gdi
