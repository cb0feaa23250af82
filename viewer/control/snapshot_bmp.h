#pragma once

#include "platform/gdi/bitmap.h"
#include "viewer/site/ka_records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The snapshot of IKaViewerPty::get: a request is a byte array of 36 bytes, the tag 0x5D17C2E9
// and four doubles (left, top, right, bottom in image pixels); the answer is a BMP file of that
// part of the image, one image pixel of the finest level per pixel, in an array 100 bytes longer
// than the file's header, information and pixels (those bytes are zero, and the file-size field
// counts them).

inline constexpr std::uint32_t kSnapshotTag = 0x5D17C2E9;
inline constexpr std::size_t kSnapshotRequestBytes = 36;

// The rectangle of a snapshot request; nullopt unless `request` is exactly 36 bytes with the tag.
std::optional<KaRect> parse_snapshot_request(std::span<std::byte const> request);
std::vector<std::byte> make_snapshot_request(KaRect const& rect);

// Whole image pixels covered by `rect` inside an image of `width` x `height`: the rectangle must
// be finite with left < right and top < bottom; it is clipped to the image, then widened to
// whole pixels. nullopt when it is malformed or misses the image.
struct PixelRect {
    std::int64_t left { 0 };
    std::int64_t top { 0 };
    std::int64_t right { 0 };
    std::int64_t bottom { 0 };
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }
};
std::optional<PixelRect> clip_snapshot_rect(KaRect const& rect, std::uint32_t width, std::uint32_t height);

// True when a snapshot of that size can be made: its BMP length fits in 32 bits and its pixels
// stay within the platform's bitmap limits.
bool snapshot_fits(PixelRect const& rect);

// The snapshot array for a 24- or 32-bit picture: file header "BM", length, zero, zero, offset
// 54; a 40-byte information header (bottom-up, 24 bits); the rows; 100 zero bytes. nullopt when
// the picture is too large.
std::optional<std::vector<std::byte>> make_snapshot_bmp(platform::gdi::Bitmap const& picture);
