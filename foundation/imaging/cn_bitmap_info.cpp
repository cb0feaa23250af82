/*
 * Builds and reads one self-owned bitmap-information block whose layout setup() fixes: the header,
 * then 12 bytes of masks only for bit fields, then the colour table. Each reader works out that
 * layout again from the header's biCompression and biClrUsed, so colors() and masks() find their
 * parts without stored offsets, and all readers answer null or 0 while the block is empty.
 */
#include "foundation/imaging/cn_bitmap_info.h"

#include <cstring>

using platform::gdi::BI_BITFIELDS;
using platform::gdi::BI_RGB;
using platform::gdi::BITMAPINFOHEADER;
using platform::gdi::RGBQUAD;

namespace {

// Largest accepted width and height, 65536.
constexpr int32_t kMaxSide = 1 << 16;

}

bool CnBitmapInfo::setup(int32_t width, int32_t height, int32_t bits, int32_t compression, int32_t colors)
{
    // Clearing first means any false return below leaves the object empty.
    clear();
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    uint32_t masks[3] = { 0, 0, 0 };
    uint32_t mode = BI_RGB;
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
        break;
    // 15-bit pixels are stored as 16 bits with 5-5-5 bit-field masks.
    case 15:
        bits = 16;
        mode = BI_BITFIELDS;
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        break;
    case 16:
        mode = BI_BITFIELDS;
        masks[0] = 0xF800;
        masks[1] = 0x07E0;
        masks[2] = 0x001F;
        break;
    case 32:
        mode = BI_BITFIELDS;
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
        break;
    default:
        return false;
    }
    // Any compression but -1 replaces the mode; a BI_RGB override at 16 or 32 bits then stores no
    // masks.
    if (compression != -1) mode = uint32_t(compression);
    // Default table size is 2^bits up to 8 bits (256 for 8 bits, 16 for 4) and none for deeper
    // pixels.
    if (colors < 0) colors = bits <= 8 ? (1 << bits) : 0;
    if (colors > 256) return false;
    // Example: 8 bits gives 40 + 0 + 256 x 4 = 1064 bytes; 16 bits gives 40 + 12 = 52.
    size_t const size
        = sizeof(BITMAPINFOHEADER) + (mode == BI_BITFIELDS ? 12 : 0) + size_t(colors) * sizeof(RGBQUAD);
    // make_unique on an array value-initialises it, so the mask gap and the colour table start as
    // zeros.
    m_block = std::make_unique<std::byte[]>(size);
    m_size = size;
    BITMAPINFOHEADER h {};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bits);
    h.biCompression = mode;
    h.biClrUsed = uint32_t(colors);
    std::memcpy(m_block.get(), &h, sizeof h);
    // Runs only after the header is copied in, because image_size() reads the width, depth and
    // height back from the block.
    header()->biSizeImage = image_size();
    if (mode == BI_BITFIELDS) std::memcpy(m_block.get() + sizeof h, masks, 12);
    return true;
}

void CnBitmapInfo::clear()
{
    m_block.reset();
    m_size = 0;
}

BITMAPINFOHEADER* CnBitmapInfo::header()
{
    return reinterpret_cast<BITMAPINFOHEADER*>(m_block.get());
}

BITMAPINFOHEADER const* CnBitmapInfo::header() const
{
    return reinterpret_cast<BITMAPINFOHEADER const*>(m_block.get());
}

size_t CnBitmapInfo::header_size() const
{
    return m_block ? m_size : 0;
}

RGBQUAD* CnBitmapInfo::colors()
{
    if (!m_block || header()->biClrUsed == 0) return nullptr;
    // Skips the 12 mask bytes exactly when setup() put them there.
    size_t const offset = sizeof(BITMAPINFOHEADER) + (header()->biCompression == BI_BITFIELDS ? 12 : 0);
    return reinterpret_cast<RGBQUAD*>(m_block.get() + offset);
}

RGBQUAD const* CnBitmapInfo::colors() const
{
    return const_cast<CnBitmapInfo*>(this)->colors();
}

int32_t CnBitmapInfo::color_count() const
{
    return m_block ? int32_t(header()->biClrUsed) : 0;
}

uint32_t const* CnBitmapInfo::masks() const
{
    if (!m_block || header()->biCompression != BI_BITFIELDS) return nullptr;
    return reinterpret_cast<uint32_t const*>(m_block.get() + sizeof(BITMAPINFOHEADER));
}

bool CnBitmapInfo::is_gray() const
{
    if (!m_block || header()->biBitCount > 8) return false;
    RGBQUAD const* table = colors();
    // With no colour table the loop does not run, so a table-less indexed block counts as grey and
    // the null from colors() is never read.
    for (int32_t i = 0; i < color_count(); ++i)
        if (table[i].rgbRed != table[i].rgbGreen || table[i].rgbGreen != table[i].rgbBlue) return false;
    return true;
}

int32_t CnBitmapInfo::stride() const
{
    if (!m_block) return 0;
    int64_t const bits = int64_t(header()->biWidth) * header()->biBitCount;
    // Bits are rounded up to bytes, then to a multiple of 4. Width 3 at 24 bits is 9 bytes, padded
    // to 12; width 10 at 1 bit is 2 bytes, padded to 4.
    return int32_t(((bits + 7) / 8 + 3) / 4 * 4);
}

uint32_t CnBitmapInfo::image_size() const
{
    if (!m_block) return 0;
    // The absolute height is used so that a negated height still gives a positive size.
    return uint32_t(stride()) * uint32_t(header()->biHeight < 0 ? -header()->biHeight : header()->biHeight);
}

bool CnBitmapInfo::check_size(int32_t width, int32_t height, int32_t bits) const
{
    return m_block && header()->biWidth == width && header()->biHeight == height
        && header()->biBitCount == bits;
}

platform::gdi::BitmapInfo CnBitmapInfo::to_platform(platform::gdi::Orientation orientation) const
{
    platform::gdi::BitmapInfo info;
    if (!m_block) return info;
    info.header = *header();
    // The stored height stays positive; only the returned copy is negated for a top-down section.
    if (orientation == platform::gdi::Orientation::TopDown) info.header.biHeight = -info.header.biHeight;
    if (uint32_t const* m = masks()) info.masks = { m[0], m[1], m[2] };
    if (RGBQUAD const* table = colors()) info.colors.assign(table, table + color_count());
    return info;
}
