/*
 * Creates in-memory bitmaps and gives access to their pixels. There are sections, with a
 * normalised header and colour table, and 1-bit masks, both backed by a zero-filled byte vector.
 * The factories check the format or size and build a Bitmap through its constructor. Pixel access
 * maps a logical row to its stored row according to orientation, then goes through a PixelLayout
 * that reads and writes raw values and converts them to and from COLORREF.
 */
#include "platform/gdi/bitmap.h"

#include "platform/gdi/pixel_layout.h"

#include <algorithm>
#include <new>

namespace platform::gdi {

namespace {

// Refuses sizes above kMaxBitmapBytes and catches allocation failure. `ok` tells an empty vector
// for a zero size apart from a failure.
std::vector<std::byte> zeroed(uint64_t size, bool& ok)
{
    ok = false;
    if (size > kMaxBitmapBytes) return {};
    try {
        std::vector<std::byte> bits(size_t(size), std::byte { 0 });
        ok = true;
        return bits;
    } catch (std::bad_alloc const&) {
        return {};
    }
}

} // namespace

Bitmap::Bitmap(Kind kind, BitmapInfo info, std::vector<std::byte> bits)
    : m_kind(kind)
    , m_info(std::move(info))
    , m_bits(std::move(bits))
{ }

std::shared_ptr<Bitmap> Bitmap::create_section(BitmapInfo const& info)
{
    if (!info.is_section_format()) return nullptr;
    BitmapInfo copy = info;
    if (copy.bits_per_pixel() <= 8) {
        // A section always carries its full colour table; missing entries are black.
        copy.colors.resize(size_t(1) << copy.bits_per_pixel());
    }
    // The header is rewritten from the copy, so the colour count and image size follow the table
    // and the pixel size actually used.
    copy.header.biClrUsed = uint32_t(copy.colors.size());
    copy.header.biSizeImage = uint32_t(copy.pixel_bytes());
    // An uncompressed 32-bit section gets explicit masks: red 0xFF0000, green 0xFF00, blue 0xFF.
    if (copy.bits_per_pixel() == 32 && copy.header.biCompression == BI_RGB)
        copy.masks = { 0xFF0000, 0xFF00, 0xFF };
    bool ok = false;
    auto bits = zeroed(copy.pixel_bytes(), ok);
    if (!ok) return nullptr;
    return std::shared_ptr<Bitmap>(new Bitmap(Kind::Section, std::move(copy), std::move(bits)));
}

std::shared_ptr<Bitmap> Bitmap::create_section(
    int width, int height, int bits_per_pixel, Orientation orientation, std::span<RGBQUAD const> colors)
{
    BitmapInfo info = BitmapInfo::make(width, height, bits_per_pixel, orientation);
    // Given colours fill the table from index 0. With none given the table becomes a gray ramp;
    // for 2 bits that is 0, 85, 170 and 255. With too few given, the rest keep what make() put
    // there.
    if (bits_per_pixel <= 8 && bits_per_pixel > 0) {
        size_t const n = info.colors.size();
        for (size_t i = 0; i < n; ++i) {
            if (i < colors.size()) {
                info.colors[i] = colors[i];
            } else if (colors.empty()) {
                auto const g = uint8_t(i * 255 / (n - 1));
                info.colors[i] = rgbquad(g, g, g);
            }
        }
    }
    return create_section(info);
}

std::shared_ptr<Bitmap> Bitmap::create_mask(int width, int height)
{
    // Masks check their sides here, while sections rely on is_section_format.
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
    BitmapInfo info = BitmapInfo::make(width, height, 1, Orientation::TopDown);
    // Index 0 is black and index 1 white, so the zero-filled bits start all black.
    info.colors = { rgbquad(0, 0, 0), rgbquad(255, 255, 255) };
    bool ok = false;
    auto bits = zeroed(info.pixel_bytes(), ok);
    if (!ok) return nullptr;
    return std::shared_ptr<Bitmap>(new Bitmap(Kind::Mask, std::move(info), std::move(bits)));
}

size_t Bitmap::set_colors(size_t first, std::span<RGBQUAD const> colors)
{
    // Masks keep their fixed table. Returns how many entries were written, clipped at the table's
    // end: first 254 with 5 colours on a 256-entry table writes 2.
    if (m_kind == Kind::Mask || first >= m_info.colors.size()) return 0;
    size_t const n = std::min(colors.size(), m_info.colors.size() - first);
    std::copy_n(colors.begin(), n, m_info.colors.begin() + std::ptrdiff_t(first));
    return n;
}

std::byte* Bitmap::row(int y)
{
    // A bottom-up bitmap stores its last row first, so with height 10 row 0 lives at stored index
    // 9. y is not checked here.
    size_t const stored = orientation() == Orientation::TopDown ? size_t(y) : size_t(height() - 1 - y);
    return m_bits.data() + stored * stride();
}

std::byte const* Bitmap::row(int y) const
{
    return const_cast<Bitmap*>(this)->row(y);
}

detail::PixelLayout Bitmap::layout()
{
    if (m_kind == Kind::Mask) return detail::PixelLayout::mask(width(), height(), m_bits.data());
    return detail::PixelLayout(m_info, m_bits.data());
}

COLORREF Bitmap::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width() || y >= height()) return CLR_INVALID;
    // layout() is non-const, so the const read casts away const to reuse it.
    auto const l = const_cast<Bitmap*>(this)->layout();
    // Reads the raw value at x and converts it to a colour. Coordinates outside the bitmap answer
    // CLR_INVALID above.
    return l.to_color(l.get(l.row(y), x));
}

bool Bitmap::set_pixel(int x, int y, COLORREF color)
{
    if (x < 0 || y < 0 || x >= width() || y >= height()) return false;
    auto const l = layout();
    l.put(l.row(y), x, l.from_color(color));
    return true;
}

} // namespace platform::gdi
