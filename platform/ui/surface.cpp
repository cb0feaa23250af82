/*
 * Keeps a window's pixels as a row-major vector of 32-bit words, width times height, with clipped
 * reads, writes, fills, in-place moves, resizing and PNG export. Every pixel access computes y *
 * width + x after checking or clipping against the current size, so coordinates off the surface
 * are dropped rather than touched. set_pixel and fill clear the top byte of what they store, and
 * pixel clears it on the way out. save_png clips the area, opens the file and hands the buffer to
 * write_png, which streams it through libpng one row at a time.
 */
#include "platform/ui/surface.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

namespace platform::ui {

namespace {

// Negative sizes become 0, so a size of {-5, 10} gives a surface of 0 by 10 with no pixels, and
// every later access is outside it.
Size clamp_size(Size s)
{
    return { std::max(0, s.width), std::max(0, s.height) };
}

} // namespace

// m_size is declared before m_pixels, so the buffer is sized from the clamped size; every pixel
// starts as 0.
Surface::Surface(Size size)
    : m_size(clamp_size(size))
    , m_pixels(size_t(m_size.width) * size_t(m_size.height), 0u)
{ }

std::span<std::byte> Surface::bits()
{
    return std::as_writable_bytes(std::span(m_pixels));
}
std::span<std::byte const> Surface::bits() const
{
    return std::as_bytes(std::span(m_pixels));
}

std::uint32_t Surface::pixel(int x, int y) const
{
    // A coordinate off the surface reads as 0, the same value as a black pixel.
    if (x < 0 || y < 0 || x >= m_size.width || y >= m_size.height) return 0;
    return m_pixels[size_t(y) * size_t(m_size.width) + size_t(x)] & 0x00FFFFFFu;
}

void Surface::set_pixel(int x, int y, std::uint32_t rgb)
{
    if (x < 0 || y < 0 || x >= m_size.width || y >= m_size.height) return;
    m_pixels[size_t(y) * size_t(m_size.width) + size_t(x)] = rgb & 0x00FFFFFFu;
}

void Surface::fill(Rect const& rect, std::uint32_t rgb)
{
    // Clipping first keeps the row loop inside the buffer; a rect wholly off the surface gives an
    // empty r and no rows.
    Rect const r = rect.intersected({ 0, 0, m_size.width, m_size.height });
    for (int y = r.top; y < r.bottom; ++y) {
        auto* row = m_pixels.data() + size_t(y) * size_t(m_size.width);
        std::fill(row + r.left, row + r.right, rgb & 0x00FFFFFFu);
    }
}

void Surface::move_pixels(Rect const& source, int dx, int dy)
{
    Rect const all { 0, 0, m_size.width, m_size.height };
    // The source is clipped to the surface, moved, and clipped again, so only pixels that exist
    // both before and after the move are copied.
    Rect const target = source.intersected(all).offset_by(dx, dy).intersected(all);
    if (target.is_empty()) return;
    // Maps the clipped target back to where its pixels come from, so source and target always have
    // the same size.
    Rect const from = target.offset_by(-dx, -dy);
    // Rows in the order that never overwrites a row still to be read; memmove within a row.
    size_t const w = size_t(target.width());
    auto copy_row = [&](int i) {
        auto* dst = m_pixels.data() + size_t(target.top + i) * size_t(m_size.width) + size_t(target.left);
        auto const* src = m_pixels.data() + size_t(from.top + i) * size_t(m_size.width) + size_t(from.left);
        std::memmove(dst, src, w * sizeof(std::uint32_t));
    };
    int const rows = target.height();
    // When moving down (dy > 0) the target rows lie below the source rows, so copying bottom-up
    // reads each source row before it is overwritten; otherwise top-down does the same. For dy =
    // 0, memmove handles the overlap within each row.
    if (dy > 0)
        for (int i = rows - 1; i >= 0; --i)
            copy_row(i);
    else
        for (int i = 0; i < rows; ++i)
            copy_row(i);
}

void Surface::resize(Size size)
{
    size = clamp_size(size);
    // Same size is a no-op and keeps the pixels untouched.
    if (size == m_size) return;
    std::vector<std::uint32_t> pixels(size_t(size.width) * size_t(size.height), 0u);
    // Only the common top-left part is copied: shrinking 100x50 to 60x80 keeps 60 columns of the
    // first 50 rows, and rows 50 to 79 stay 0.
    int const w = std::min(size.width, m_size.width);
    int const h = std::min(size.height, m_size.height);
    for (int y = 0; y < h; ++y)
        std::copy_n(m_pixels.data() + size_t(y) * size_t(m_size.width), w,
            pixels.data() + size_t(y) * size_t(size.width));
    // The size changes only after the new buffer is complete, so an allocation failure leaves the
    // old surface as it was.
    m_pixels = std::move(pixels);
    m_size = size;
}

namespace {

// libpng reports errors by longjmp; nothing with a destructor lives in this frame after setjmp.
bool write_png(std::FILE* file, std::uint32_t const* pixels, int stride_pixels, Rect area, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng jumps back here on any error after this point; both structs are freed and the caller
    // removes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(area.width()), png_uint_32(area.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint32_t const* src = pixels + size_t(y) * size_t(stride_pixels);
        // A stored 0x00123456 is written as the bytes 0x12, 0x34, 0x56, that is red, green, blue.
        for (int x = area.left, i = 0; x < area.right; ++x, i += 3) {
            std::uint32_t const p = src[x];
            row[i] = png_byte((p >> 16) & 0xFF);
            row[i + 1] = png_byte((p >> 8) & 0xFF);
            row[i + 2] = png_byte(p & 0xFF);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool Surface::save_png(std::string const& path, Rect area) const
{
    Rect const all { 0, 0, m_size.width, m_size.height };
    // An empty area means the whole surface; any other area is clipped, and if nothing of it is on
    // the surface, no file is created.
    area = area.is_empty() ? all : area.intersected(all);
    if (area.is_empty()) return false;
    // The row buffer is made here, outside write_png, and passed in as a raw pointer.
    std::vector<png_byte> row(size_t(area.width()) * 3);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = write_png(file, m_pixels.data(), m_size.width, area, row.data());
    // A failed close also counts as a failure, since buffered bytes may not have reached the file.
    ok = std::fclose(file) == 0 && ok;
    // A failed write leaves no partial file at the path.
    if (!ok) std::remove(path.c_str());
    return ok;
}

} // namespace platform::ui
