#pragma once

#include <cstddef>
#include <cstdint>

class CnImg;

// Block transfers between tile bitmaps (top-down CnImg sections of one tile's size), with the
// platform's results: nearest-pixel stretching (destination column i takes source column
// sx + floor(i x sw / w), rows likewise) and colour conversion between depths. Copies between
// 24 and 32 bits per pixel run as direct loops; anything else goes through the platform's
// block transfer. The caller serialises use of each bitmap.

// Sets `bytes` bytes from `pixels` to zero. Blocks of kStreamingClearBytes and more are written
// past the processor's caches where it has streaming stores: a black fallback picture is
// written once and read or replaced later, and should not push out what the caller works on.
void ClearPixels(std::uint8_t* pixels, std::size_t bytes);
inline constexpr std::size_t kStreamingClearBytes = 64 * 1024;

// Copies the whole of `from` onto `to` (same size), converting the pixel form.
bool CopyTile(CnImg const& from, CnImg& to);

// Writes the rows of `from` (top-down, 24 or 32 bits per pixel) into the pixel block `to` of
// rows `to_row_bytes` apart at 24 or 32 bits per pixel, as CopyTile would. False, nothing
// written, for any other depth.
bool ConvertRows(CnImg const& from, std::uint8_t* to, int to_bpp, std::size_t to_row_bytes);

// Stretches the rectangle (sx, sy, sw, sh) of `from` onto (x, y, w, h) of `to`. Rectangles
// must lie inside their bitmaps.
bool StretchTile(CnImg const& from, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
    CnImg& to, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
