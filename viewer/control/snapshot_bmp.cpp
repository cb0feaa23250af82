/*
 * Writes and reads the snapshot request, a four-byte tag followed by four doubles holding a
 * rectangle, and turns a rectangle into whole pixels inside the image. It also decides whether a
 * picture of that size may become a BMP and writes the picture out as a bottom-up 24-bit BMP file
 * in memory. make_snapshot_bmp repeats the snapshot_fits check itself before it allocates, so it
 * can be called on any bitmap.
 */
#include "viewer/control/snapshot_bmp.h"

#include "platform/gdi/bitmap_info.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoBytes = 40;
constexpr std::size_t kTrailingBytes = 100;

void put16(std::byte* p, std::uint32_t v)
{
    // Little-endian, the byte order of BMP header fields.
    p[0] = std::byte(v & 0xFF);
    p[1] = std::byte((v >> 8) & 0xFF);
}
void put32(std::byte* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::uint64_t bmp_length(std::int64_t width, std::int64_t height)
{
    // Row length that BitmapInfo gives for 24 bits per pixel, used here and for the pixel rows
    // below.
    std::uint64_t const stride = platform::gdi::BitmapInfo::stride_for(std::int32_t(width), 24);
    return kFileHeaderBytes + kInfoBytes + stride * std::uint64_t(height) + kTrailingBytes;
}

} // namespace

std::optional<KaRect> parse_snapshot_request(std::span<std::byte const> request)
{
    if (request.size() != kSnapshotRequestBytes) return std::nullopt;
    std::uint32_t tag = 0;
    // Bytes 0 to 3 are read little-endian, matching put32 in make_snapshot_request.
    for (int i = 3; i >= 0; --i)
        tag = tag << 8 | std::uint32_t(request[std::size_t(i)]);
    if (tag != kSnapshotTag) return std::nullopt;
    double v[4];
    // memcpy because the buffer gives no alignment for doubles; they travel in host byte order.
    std::memcpy(v, request.data() + 4, sizeof v);
    return KaRect { v[0], v[1], v[2], v[3] };
}

std::vector<std::byte> make_snapshot_request(KaRect const& rect)
{
    std::vector<std::byte> out(kSnapshotRequestBytes);
    put32(out.data(), kSnapshotTag);
    double const v[4] = { rect.left, rect.top, rect.right, rect.bottom };
    std::memcpy(out.data() + 4, v, sizeof v);
    return out;
}

std::optional<PixelRect> clip_snapshot_rect(KaRect const& r, std::uint32_t width, std::uint32_t height)
{
    // Example: {-2.5, 1.2, 10.3, 5} in an 8 by 4 image clips to 0, 1.2, 8, 4 and gives pixels {0,
    // 1, 8, 4}.
    for (double v : { r.left, r.top, r.right, r.bottom })
        if (!std::isfinite(v)) return std::nullopt;
    if (!(r.left < r.right) || !(r.top < r.bottom)) return std::nullopt;
    double const left = std::max(r.left, 0.0), top = std::max(r.top, 0.0);
    double const right = std::min(r.right, double(width)), bottom = std::min(r.bottom, double(height));
    if (!(left < right) || !(top < bottom)) return std::nullopt;
    // Left and top round down and right and bottom round up, so a partly covered pixel is kept.
    return PixelRect { std::int64_t(std::floor(left)), std::int64_t(std::floor(top)),
        std::int64_t(std::ceil(right)), std::int64_t(std::ceil(bottom)) };
}

bool snapshot_fits(PixelRect const& rect)
{
    if (rect.width() <= 0 || rect.height() <= 0) return false;
    if (rect.width() > platform::gdi::kMaxBitmapSide || rect.height() > platform::gdi::kMaxBitmapSide)
        return false;
    std::uint64_t const length = bmp_length(rect.width(), rect.height());
    // The length is written with put32, so it must fit in 32 bits.
    return length <= std::numeric_limits<std::uint32_t>::max()
        && length - kFileHeaderBytes - kInfoBytes - kTrailingBytes <= platform::gdi::kMaxBitmapBytes;
}

std::optional<std::vector<std::byte>> make_snapshot_bmp(platform::gdi::Bitmap const& picture)
{
    std::int64_t const w = picture.width(), h = picture.height();
    if (!snapshot_fits({ 0, 0, w, h })) return std::nullopt;
    int const bpp = picture.bits_per_pixel();
    // For a 32-bit source, the fourth byte of each pixel is dropped.
    if (bpp != 24 && bpp != 32) return std::nullopt;
    std::size_t const stride = platform::gdi::BitmapInfo::stride_for(std::int32_t(w), 24);
    std::uint64_t const length = bmp_length(w, h);
    std::vector<std::byte> out(std::size_t(length), std::byte(0));
    std::byte* p = out.data();
    p[0] = std::byte('B');
    p[1] = std::byte('M');
    put32(p + 2, std::uint32_t(length));
    put32(p + 10, std::uint32_t(kFileHeaderBytes + kInfoBytes));
    std::byte* info = p + kFileHeaderBytes;
    put32(info, kInfoBytes);
    put32(info + 4, std::uint32_t(w));
    put32(info + 8, std::uint32_t(h));
    put16(info + 12, 1);
    put16(info + 14, 24);
    // Compression and the remaining header fields stay zero from the vector's initial value.
    put32(info + 20, std::uint32_t(stride * std::size_t(h)));
    std::byte* pixels = info + kInfoBytes;
    int const step = bpp / 8;
    for (std::int64_t y = 0; y < h; ++y) {
        auto const* src = picture.row(int(y));
        // BMP rows run bottom up, so source row 0 becomes the last row in the file.
        std::byte* dst = pixels + stride * std::size_t(h - 1 - y);
        for (std::int64_t x = 0; x < w; ++x) {
            dst[x * 3 + 0] = src[x * step + 0];
            dst[x * 3 + 1] = src[x * step + 1];
            dst[x * 3 + 2] = src[x * step + 2];
        }
    }
    return out;
}
