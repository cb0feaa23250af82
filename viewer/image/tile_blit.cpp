/*
 * Copies and scales pixels between tile bitmaps and clears pixel blocks. CopyTile and StretchTile
 * check sizes, depths, row order and bounds. Top-down 24- and 32-bit bitmaps then go through the
 * byte loops here, and every other case goes to the platform's block transfer. ConvertRows is the
 * row loop that CopyTile uses. ClearPixels zeroes large blocks with aligned streaming stores and
 * small ones with memset.
 */
#include "viewer/image/tile_blit.h"

#include "foundation/imaging/cn_img.h"
#include "platform/gdi/blit.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool is_direct(int bpp)
{
    // Only these depths have a fixed 3 or 4 bytes per pixel that the loops here can index
    // directly; any other depth makes the callers fall back to the platform.
    return bpp == 24 || bpp == 32;
}

bool inside(CnImg const& image, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    // Zero or negative sizes count as outside, so StretchTile hands them to the platform instead
    // of dividing by w or h below.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= image.width() && y + h <= image.height();
}

// One pixel from a 24- or 32-bit row into another: between equal depths the bytes as they
// are, else blue, green, red (and a zero fourth byte for 32 bits).
inline void put_pixel(std::uint8_t const* source, int source_bytes, std::uint8_t* target, int target_bytes)
{
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
    // From 32 to 24 bits only three bytes are written, so the fourth is dropped.
    if (target_bytes == 4) target[3] = source_bytes == 4 ? source[3] : 0;
}

} // namespace

void ClearPixels(std::uint8_t* pixels, std::size_t bytes)
{
#if defined(__SSE2__)
    if (bytes >= kStreamingClearBytes) {
        // Bytes up to the next 16-byte boundary, which streaming stores need: an address ending in
        // 0x5 gives (16 - 5) & 15 = 11, and an aligned one gives 0.
        std::size_t const head = (16 - (reinterpret_cast<std::uintptr_t>(pixels) & 15)) & 15;
        std::memset(pixels, 0, head);
        pixels += head;
        bytes -= head;
        __m128i const zero = _mm_setzero_si128();
        // Four 16-byte stores per pass; a tail under 64 bytes is left for the memset below.
        for (; bytes >= 64; bytes -= 64, pixels += 64) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(pixels), zero);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pixels + 16), zero);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pixels + 32), zero);
            _mm_stream_si128(reinterpret_cast<__m128i*>(pixels + 48), zero);
        }
        // Orders the streaming stores before the stores that follow (the lock that publishes
        // the slot among them).
        _mm_sfence();
    }
#endif
    // Clears a whole small block, or the tail left after the streamed part.
    std::memset(pixels, 0, bytes);
}

bool ConvertRows(CnImg const& from, std::uint8_t* to, int to_bpp, std::size_t to_row_bytes)
{
    int const from_bpp = from.bpp();
    // The source must be top-down so that row 0 comes first in memory; the target block is written
    // as top-down rows from `to`.
    if (!from.is_valid() || !from.is_top_down() || !is_direct(from_bpp) || !is_direct(to_bpp)) return false;
    std::int32_t const width = from.width();
    std::int32_t const height = from.height();
    int const from_bytes = from_bpp / 8;
    int const to_bytes = to_bpp / 8;
    for (std::int32_t row = 0; row < height; ++row) {
        std::uint8_t const* source = from.bits() + static_cast<std::size_t>(row) * from.row_bytes();
        std::uint8_t* target = to + static_cast<std::size_t>(row) * to_row_bytes;
        // Copies only each row's pixel bytes and not its padding, so the two row strides may
        // differ.
        if (from_bytes == to_bytes) {
            std::memcpy(target, source, static_cast<std::size_t>(width) * from_bytes);
        } else if (to_bytes == 4) {
            // The common case of a decoded tile on a 32-bit screen: one 4-byte load and store
            // per pixel (the fourth byte read is the next pixel's, and masked off); the last
            // pixel of the row, whose fourth byte may lie past the row, byte by byte.
            std::int32_t i = 0;
            // Stops one pixel short. At i = width - 2 the load reads bytes 3i to 3i + 3, and the
            // last of these is the first byte of pixel width - 1, still inside the row.
            for (; i + 1 < width; ++i) {
                std::uint32_t pixel;
                std::memcpy(&pixel, source + 3 * i, 4);
                static_assert(std::endian::native == std::endian::little);
                pixel &= 0x00FFFFFFu; // the first three bytes in memory
                std::memcpy(target + 4 * i, &pixel, 4);
            }
            // Handles only the last pixel, which is the only one when width is 1.
            for (; i < width; ++i) {
                target[4 * i] = source[3 * i];
                target[4 * i + 1] = source[3 * i + 1];
                target[4 * i + 2] = source[3 * i + 2];
                target[4 * i + 3] = 0;
            }
        } else {
            // From 32 to 24 bits: the fourth byte of each source pixel is dropped.
            for (std::int32_t i = 0; i < width; ++i) {
                target[3 * i] = source[4 * i];
                target[3 * i + 1] = source[4 * i + 1];
                target[3 * i + 2] = source[4 * i + 2];
            }
        }
    }
    return true;
}

bool CopyTile(CnImg const& from, CnImg& to)
{
    if (!from.is_valid() || !to.is_valid() || from.width() != to.width() || from.height() != to.height())
        return false;
    // ConvertRows writes straight into a top-down target. It declines other depths, and those then
    // go through the platform's device contexts.
    if (to.is_top_down() && ConvertRows(from, to.bits(), to.bpp(), static_cast<std::size_t>(to.row_bytes())))
        return true;
    return platform::gdi::bit_blt(
        *to.dc(), 0, 0, to.width(), to.height(), from.dc(), 0, 0, platform::gdi::SRCCOPY);
}

bool StretchTile(CnImg const& from, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
    CnImg& to, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    if (!from.is_valid() || !to.is_valid()) return false;
    int const from_bpp = from.bpp();
    int const to_bpp = to.bpp();
    if (!is_direct(from_bpp) || !is_direct(to_bpp) || !from.is_top_down() || !to.is_top_down()
        || !inside(from, sx, sy, sw, sh) || !inside(to, x, y, w, h))
        return platform::gdi::stretch_blt(
            *to.dc(), x, y, w, h, from.dc(), sx, sy, sw, sh, platform::gdi::SRCCOPY);
    int const from_bytes = from_bpp / 8;
    int const to_bytes = to_bpp / 8;
    // The source byte offset of each target column, worked out once instead of once per row.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(w));
    // Example: sw = 100 and w = 50 give target column 3 the source column sx + 6. The 64-bit
    // product keeps i x sw from overflowing 32 bits.
    for (std::int32_t i = 0; i < w; ++i)
        columns[static_cast<std::size_t>(i)]
            = (sx + static_cast<std::int32_t>(std::int64_t { i } * sw / w)) * from_bytes;
    for (std::int32_t j = 0; j < h; ++j) {
        // Rows scale the same way, so a target row may repeat a source row or skip one.
        std::int32_t const source_row = sy + static_cast<std::int32_t>(std::int64_t { j } * sh / h);
        std::uint8_t const* source = from.bits() + static_cast<std::size_t>(source_row) * from.row_bytes();
        std::uint8_t* target = to.bits() + static_cast<std::size_t>(y + j) * to.row_bytes()
            + static_cast<std::size_t>(x) * to_bytes;
        for (std::int32_t i = 0; i < w; ++i)
            put_pixel(
                source + columns[static_cast<std::size_t>(i)], from_bytes, target + i * to_bytes, to_bytes);
    }
    return true;
}
