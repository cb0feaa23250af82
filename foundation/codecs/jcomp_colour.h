#pragma once

#include <cstddef>
#include <cstdint>

namespace JComp {

// The pixels of one decoded MCU: `rows` x `cols` (at most 16 x 16) pixels of 3 bytes at `out`,
// rows `stride` apart, from a 16 x 16 luminance plane and 8 x 8 Cb and Cr planes (each chroma
// sample covers 2 x 2 pixels): B = Y + 1.7718 (Cb - 128), G = Y - 0.3441 (Cb - 128) -
// 0.7139 (Cr - 128), R = Y + 1.402 (Cr - 128), rounded to the nearest integer and clamped to
// 0..255, exactly as those sums in double precision.
void colour_mcu(int const* luma, int const* cb, int const* cr, std::uint32_t rows, std::uint32_t cols,
    std::uint8_t* out, std::size_t stride);

// One pixel by the same formula, evaluated in double precision.
void colour_pixel(int luma, int cb, int cr, std::uint8_t* out);

} // namespace JComp
