/*
 * Converts bitmap-information records between their byte form and BitmapInfo, and answers
 * questions about the described layout. parse() accepts either the 12-byte core header or a
 * 40-byte or longer header, and normalises both to a 40-byte BITMAPINFOHEADER with RGBQUAD
 * colours. to_bytes() always writes that normalised form back out. make() and is_section_format()
 * build and check the uncompressed layouts that sections use, with the size limits from the
 * header.
 */
#include "platform/gdi/bitmap_info.h"

#include <cstring>

namespace platform::gdi {

namespace {

// Copies sizeof(T) bytes through memcpy, so the offset need not be aligned for T. The caller must
// have checked that offset + sizeof(T) lies within the block.
template<typename T>
T load(std::span<std::byte const> bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

bool is_depth(int bpp)
{
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

} // namespace

// Example: make(10, 5, 8, TopDown) gives biHeight -5, 256 zeroed colours, a stride of 12 and a
// biSizeImage of 60. Depth 16 switches to bit fields with 5-6-5 masks instead of the BI_RGB
// default.
BitmapInfo BitmapInfo::make(int width, int height, int bits_per_pixel, Orientation orientation)
{
    BitmapInfo info;
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = orientation == Orientation::TopDown ? -height : height;
    info.header.biPlanes = 1;
    info.header.biBitCount = uint16_t(bits_per_pixel);
    info.header.biCompression = BI_RGB;
    if (bits_per_pixel == 16) {
        info.header.biCompression = BI_BITFIELDS;
        info.masks = { 0xF800, 0x07E0, 0x001F };
    }
    if (bits_per_pixel <= 8 && bits_per_pixel > 0) {
        info.colors.resize(size_t(1) << bits_per_pixel);
        info.header.biClrUsed = uint32_t(info.colors.size());
    }
    info.header.biSizeImage = uint32_t(info.pixel_bytes());
    return info;
}

std::optional<BitmapInfo> BitmapInfo::parse(std::span<std::byte const> block, size_t* consumed)
{
    // Four bytes are the least needed to read the header size that selects the branch below.
    if (block.size() < 4) return std::nullopt;
    uint32_t const header_size = load<uint32_t>(block, 0);
    BitmapInfo info;
    size_t offset = 0;
    if (header_size == sizeof(BITMAPCOREHEADER)) {
        if (block.size() < sizeof(BITMAPCOREHEADER)) return std::nullopt;
        auto const core = load<BITMAPCOREHEADER>(block, 0);
        if (core.bcPlanes != 1
            || !(core.bcBitCount == 1 || core.bcBitCount == 4 || core.bcBitCount == 8
                || core.bcBitCount == 24))
            return std::nullopt;
        // The core header's fields are widened into the 40-byte header; core headers carry no
        // compression, so BI_RGB is set.
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = core.bcWidth;
        info.header.biHeight = core.bcHeight;
        info.header.biPlanes = 1;
        info.header.biBitCount = core.bcBitCount;
        info.header.biCompression = BI_RGB;
        offset = sizeof(BITMAPCOREHEADER);
        if (core.bcBitCount <= 8) {
            size_t const n = size_t(1) << core.bcBitCount;
            if (block.size() - offset < n * sizeof(RGBTRIPLE)) return std::nullopt;
            for (size_t i = 0; i < n; ++i) {
                auto const t = load<RGBTRIPLE>(block, offset + i * sizeof(RGBTRIPLE));
                info.colors.push_back({ t.rgbtBlue, t.rgbtGreen, t.rgbtRed, 0 });
            }
            offset += n * sizeof(RGBTRIPLE);
            info.header.biClrUsed = uint32_t(n);
        }
    } else {
        // Header sizes between 12 and 40 are rejected, as are sizes over 4096. Only the first 40
        // bytes are kept, but the offset still steps past the whole header.
        if (header_size < sizeof(BITMAPINFOHEADER) || header_size > 4096 || header_size > block.size())
            return std::nullopt;
        info.header = load<BITMAPINFOHEADER>(block, 0);
        // biSize is reset to 40 because only a 40-byte header is kept, whatever the block
        // declared.
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        offset = header_size;
        int const bpp = info.header.biBitCount;
        uint32_t const compression = info.header.biCompression;
        if (info.header.biPlanes != 1 || !is_depth(bpp)) return std::nullopt;
        bool const fits = compression == BI_RGB || (compression == BI_BITFIELDS && (bpp == 16 || bpp == 32))
            || (compression == BI_RLE8 && bpp == 8) || (compression == BI_RLE4 && bpp == 4);
        if (!fits) return std::nullopt;
        if (compression == BI_BITFIELDS) {
            if (header_size >= 52) {
                // Newer headers carry the masks inside themselves.
                info.masks
                    = { load<uint32_t>(block, 40), load<uint32_t>(block, 44), load<uint32_t>(block, 48) };
            } else {
                if (block.size() - offset < 12) return std::nullopt;
                info.masks = { load<uint32_t>(block, offset), load<uint32_t>(block, offset + 4),
                    load<uint32_t>(block, offset + 8) };
                offset += 12;
            }
        }
        // For depths up to 8, a zero count means the full 2^bpp table, and larger counts are
        // rejected. Deeper layouts may carry an optional table of at most 256 entries.
        uint64_t colours = info.header.biClrUsed;
        if (bpp <= 8) {
            uint64_t const most = uint64_t(1) << bpp;
            if (colours == 0) colours = most;
            if (colours > most) return std::nullopt;
        } else if (colours > 256) {
            return std::nullopt;
        }
        // Dividing the remaining length keeps this check free of the multiplication overflow that
        // colours x 4 could cause.
        if ((block.size() - offset) / sizeof(RGBQUAD) < colours) return std::nullopt;
        info.colors.resize(size_t(colours));
        if (colours > 0)
            std::memcpy(info.colors.data(), block.data() + offset, size_t(colours) * sizeof(RGBQUAD));
        offset += size_t(colours) * sizeof(RGBQUAD);
        info.header.biClrUsed = uint32_t(colours);
    }
    // A negative height is allowed here and marks a top-down image; width must be positive and
    // both sides within kMaxBitmapSide.
    if (info.header.biWidth <= 0 || info.header.biHeight == 0 || info.width() > kMaxBitmapSide
        || info.height() > kMaxBitmapSide)
        return std::nullopt;
    if (consumed) *consumed = offset;
    return info;
}

// Matches what to_bytes() writes: always a 40-byte header, so a block parsed from a longer header
// comes out shorter than it went in.
size_t BitmapInfo::block_size() const
{
    return sizeof(BITMAPINFOHEADER) + (header.biCompression == BI_BITFIELDS ? 12 : 0)
        + colors.size() * sizeof(RGBQUAD);
}

std::vector<std::byte> BitmapInfo::to_bytes() const
{
    std::vector<std::byte> out(block_size());
    BITMAPINFOHEADER h = header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    // biClrUsed is rewritten from the table actually held, so a stale header count cannot disagree
    // with the emitted colours.
    h.biClrUsed = uint32_t(colors.size());
    std::memcpy(out.data(), &h, sizeof h);
    size_t offset = sizeof h;
    if (header.biCompression == BI_BITFIELDS) {
        std::memcpy(out.data() + offset, masks.data(), 12);
        offset += 12;
    }
    if (!colors.empty()) std::memcpy(out.data() + offset, colors.data(), colors.size() * sizeof(RGBQUAD));
    return out;
}

std::array<uint32_t, 3> BitmapInfo::effective_masks() const
{
    if (header.biCompression == BI_BITFIELDS) return masks;
    // Without bit fields, 16 bits means 5-5-5 (0x7C00, 0x03E0, 0x001F), and 32 bits uses 8-8-8
    // masks.
    if (header.biBitCount == 16) return { 0x7C00, 0x03E0, 0x001F };
    return { 0xFF0000, 0x00FF00, 0x0000FF };
}

bool BitmapInfo::is_section_format() const
{
    int const bpp = header.biBitCount;
    // INT32_MIN is rejected explicitly because height() clamps it to INT32_MAX instead of negating
    // it.
    if (!is_depth(bpp) || header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN)
        return false;
    if (width() > kMaxBitmapSide || height() > kMaxBitmapSide || pixel_bytes() > kMaxBitmapBytes)
        return false;
    // BI_RLE4 and BI_RLE8, which parse() accepts, fall through to false here, as sections hold
    // only uncompressed pixels.
    if (header.biCompression == BI_BITFIELDS) return bpp == 16 || bpp == 32;
    return header.biCompression == BI_RGB;
}

} // namespace platform::gdi
