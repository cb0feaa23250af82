#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/device_context.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::gdi {

// Raster operations (ternary codes: bits 16-23 hold the truth table over pattern, source and
// destination pixel values).
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

constexpr unsigned DIB_RGB_COLORS = 0;

// Pixel values convert between every layout on the way: a colour is read from the source
// (bit fields expand an n-bit field v to floor(v x 255 / (2^n - 1))) and written as the
// nearest the destination can hold (fields keep the top n bits; indexed layouts take the nearest
// colour-table entry). A monochrome mask copied into colour takes the destination's text colour
// for 0 and background colour for 1; colour copied into a mask gives 1 where the source equals
// the source context's background colour, else 0. Operations other than a plain copy combine
// pixel values bit by bit in the destination's layout. Pixels whose source lies outside the
// source's bitmap are left alone. Every call writes only inside the destination's target and
// drawable region, and answers false when nothing could be attempted (no target or source, a
// size below 1).

// Copies a w x h block from `src` at (sx, sy) to `dst` at (x, y). `src` may be null for
// operations that do not read a source.
bool bit_blt(
    DeviceContext& dst, int x, int y, int w, int h, DeviceContext const* src, int sx, int sy, uint32_t rop);

// Copies the source rectangle (sx, sy, sw, sh) onto the destination rectangle (x, y, w, h),
// sampling the nearest pixel: destination column i (0 .. w-1) takes source column
// sx + floor(i x sw / w), and likewise for rows. A negative width or height mirrors. Every
// stretch mode samples this way.
bool stretch_blt(DeviceContext& dst, int x, int y, int w, int h, DeviceContext const* src, int sx, int sy,
    int sw, int sh, uint32_t rop);

// Fills (x, y, w, h) with the selected brush by `rop` (PATCOPY, PATINVERT, DSTINVERT,
// BLACKNESS, WHITENESS).
bool pat_blt(DeviceContext& dst, int x, int y, int w, int h, uint32_t rop);

// Copies rows of a device-independent pixel block: `bits` holds the rows start_scan ..
// start_scan + lines - 1 of the image that `info` describes (counted from the bottom for a
// bottom-up image, from the top for a top-down one); the source rectangle (sx, sy, w, h) is in
// image coordinates with sy counted the same way. Answers the number of rows supplied, 0 on a
// failure (an unusable header, or `bits` shorter than the rows).
int set_dib_bits_to_device(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy,
    unsigned start_scan, unsigned lines, std::span<std::byte const> bits, BitmapInfo const& info);

// Stretches the source rectangle (sx, sy, sw, sh) of a whole device-independent image onto
// (x, y, w, h) as stretch_blt() does; sy is counted from the bottom for a bottom-up image.
// Answers the number of rows of the image, 0 on a failure.
int stretch_dib_bits(DeviceContext& dst, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
    std::span<std::byte const> bits, BitmapInfo const& info, uint32_t rop);

// Reads rows of `bitmap` in the layout `info` asks for. With empty `bits` and a depth of 0 in
// `info`, fills `info` with the bitmap's own header, masks and colours and answers its height.
// Otherwise writes rows start_scan .. start_scan + lines - 1 (counted from the bottom for a
// bottom-up request) into `bits`, fills the colour table of an indexed request (the bitmap's
// own table when the depths match, else the selected palette of `dc` or a grey ramp) and
// answers the rows written (rows of a request taller than the bitmap that it lacks are left
// alone); 0 when the request is unusable or `bits` is too short.
int get_dib_bits(DeviceContext const& dc, Bitmap const& bitmap, unsigned start_scan, unsigned lines,
    std::span<std::byte> bits, BitmapInfo& info);

// A bitmap in the layout of the context's device (a top-down section at the screen depth, or
// 24 bits for a printer), black. nullptr for a size below 1.
BitmapPtr create_compatible_bitmap(DeviceContext const& dc, int width, int height);
// The same, filled from a device-independent image (`bits` laid out as `info` says).
BitmapPtr create_dib_bitmap(DeviceContext const& dc, BitmapInfo const& info, std::span<std::byte const> bits);

} // namespace platform::gdi
