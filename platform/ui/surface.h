#pragma once

#include "platform/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The pixels of a top-level window: 32 bits per pixel, rows top-down, each pixel the bytes
// blue, green, red, unused (a 32-bit DIB), read and written as 0x00RRGGBB. Child windows draw
// into their top-level window's surface. Used on the thread that owns the window.
namespace platform::ui {

class Surface {
public:
    explicit Surface(Size size);

    Size size() const { return m_size; }
    int width() const { return m_size.width; }
    int height() const { return m_size.height; }
    int stride_bytes() const { return m_size.width * 4; }
    std::span<std::byte> bits();
    std::span<std::byte const> bits() const;

    // 0x00RRGGBB; 0 outside the surface.
    std::uint32_t pixel(int x, int y) const;
    // Ignored outside the surface.
    void set_pixel(int x, int y, std::uint32_t rgb);
    // Fills the part of `rect` that lies on the surface.
    void fill(Rect const& rect, std::uint32_t rgb);
    // Copies the pixels of `source` to `source` moved by (dx, dy), both clipped to the surface;
    // overlapping source and target are fine.
    void move_pixels(Rect const& source, int dx, int dy);
    // New size; the pixels of the common part stay, new pixels are 0.
    void resize(Size size);

    // Writes `area` (clipped to the surface; the whole surface when empty) as an 8-bit RGB PNG.
    // False when the file cannot be written or nothing is left to write.
    bool save_png(std::string const& path, Rect area = {}) const;

private:
    Size m_size;
    std::vector<std::uint32_t> m_pixels;
};

} // namespace platform::ui
