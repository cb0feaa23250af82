#include "foundation/codecs/jcomp_colour.h"

#include "foundation/codecs/target_clones.h"

#include <algorithm>
#include <cstring>

namespace JComp {

namespace {

std::uint8_t to_byte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0) + 0.5);
}

// Chroma offsets below this bound have colour terms whose exact values are multiples of 1/10000,
// far from any rounding error of the double sums.
constexpr int kExactBound = 2500;

} // namespace

void colour_pixel(int luma, int cb, int cr, std::uint8_t* out)
{
    double const l = luma;
    double const u = cb - 128;
    double const v = cr - 128;
    out[0] = to_byte(l + 1.7718 * u);
    out[1] = to_byte(l - 0.3441 * u - 0.7139 * v);
    out[2] = to_byte(l + 1.402 * v);
}

using Int8 = std::int32_t __attribute__((vector_size(32)));
using Short8 = std::int16_t __attribute__((vector_size(16)));
using Short16 = std::int16_t __attribute__((vector_size(32)));
using Byte16 = std::uint8_t __attribute__((vector_size(16)));

namespace {

// The pixel rows of an MCU whose chroma terms are all exact: per row, Y plus each term, clamped,
// sixteen pixels at a time. Luminance far outside 0..255 is clamped first so that the sums fit
// 16 bits; the outcome of the final clamp does not change. Built for processors with AVX2 and
// for all others.
KRB_AVX2_CLONES void colour_rows(int const* luma, std::int16_t const (*terms)[64], std::uint32_t rows,
    std::uint32_t cols, std::uint8_t* out, std::size_t stride)
{
    Int8 const luma_low = Int8 {} - 16384;
    Int8 const luma_high = Int8 {} + 16383;
    Short16 const zero = {};
    Short16 const full = zero + 255;
    for (std::uint32_t y = 0; y < rows; ++y) {
        Int8 halves[2];
        std::memcpy(&halves[0], luma + y * 16, sizeof halves[0]);
        std::memcpy(&halves[1], luma + y * 16 + 8, sizeof halves[1]);
        for (Int8& half : halves) {
            half = half < luma_low ? luma_low : half;
            half = half > luma_high ? luma_high : half;
        }
        Short8 const left = __builtin_convertvector(halves[0], Short8);
        Short8 const right = __builtin_convertvector(halves[1], Short8);
        Short16 const l
            = __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        int const base = static_cast<int>(y / 2) * 8;
        Byte16 channels[3];
        for (int ch = 0; ch < 3; ++ch) {
            Short8 half;
            std::memcpy(&half, terms[ch] + base, sizeof half);
            Short16 const term
                = __builtin_shufflevector(half, half, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            Short16 value = l + term;
            value = value < zero ? zero : value;
            value = value > full ? full : value;
            channels[ch] = __builtin_convertvector(value, Byte16);
        }
        // Interleave blue, green and red into 48 bytes.
        Byte16 const b = channels[0];
        Byte16 const g = channels[1];
        Byte16 const r = channels[2];
        Byte16 const bg0 = __builtin_shufflevector(b, g, 0, 16, 0, 1, 17, 1, 2, 18, 2, 3, 19, 3, 4, 20, 4, 5);
        Byte16 const out0
            = __builtin_shufflevector(bg0, r, 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15);
        Byte16 const bg1
            = __builtin_shufflevector(b, g, 21, 5, 6, 22, 6, 7, 23, 7, 8, 24, 8, 9, 25, 9, 10, 26);
        Byte16 const out1
            = __builtin_shufflevector(bg1, r, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15);
        Byte16 const bg2
            = __builtin_shufflevector(b, g, 10, 11, 27, 11, 12, 28, 12, 13, 29, 13, 14, 30, 14, 15, 31, 15);
        Byte16 const out2
            = __builtin_shufflevector(bg2, r, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31);
        std::uint8_t* px = out + y * stride;
        if (cols == 16) {
            std::memcpy(px, &out0, 16);
            std::memcpy(px + 16, &out1, 16);
            std::memcpy(px + 32, &out2, 16);
        } else {
            std::uint8_t row[48];
            std::memcpy(row, &out0, 16);
            std::memcpy(row + 16, &out1, 16);
            std::memcpy(row + 32, &out2, 16);
            std::memcpy(px, row, 3 * std::size_t { cols });
        }
    }
}

} // namespace

namespace {

// The colour terms of the 64 chroma samples of an MCU: round(1.7718 u), round(-0.3441 u -
// 0.7139 v) and round(1.402 v), u = Cb - 128 and v = Cr - 128, in integers: each is
// floor((k u + 5000) / 10000), the numerator made positive by a bias of 5000 x 10000 (more than
// any |k u| below the bound). False when a sample lies outside the bound or a green term lies
// exactly at a half. No early exit, so that the loop runs over vectors.
KRB_AVX2_CLONES bool colour_terms(int const* cb, int const* cr, std::int16_t (*terms)[64])
{
    constexpr unsigned kBias = 5000u * 10000u;
    constexpr unsigned kSpan = 2 * (kExactBound - 1);
    unsigned inexact = 0;
    for (int i = 0; i < 64; ++i) {
        unsigned const u = static_cast<unsigned>(cb[i]) - 128u;
        unsigned const v = static_cast<unsigned>(cr[i]) - 128u;
        inexact |= static_cast<unsigned>(u + (kExactBound - 1) > kSpan)
            | static_cast<unsigned>(v + (kExactBound - 1) > kSpan);
        unsigned const blue = 17718u * u + 5000u + kBias;
        unsigned const green = 5000u - 3441u * u - 7139u * v + kBias;
        unsigned const red = 14020u * v + 5000u + kBias;
        unsigned const green_whole = green / 10000u;
        inexact |= static_cast<unsigned>(green == green_whole * 10000u);
        terms[0][i] = static_cast<std::int16_t>(blue / 10000u - 5000u);
        terms[1][i] = static_cast<std::int16_t>(green_whole - 5000u);
        terms[2][i] = static_cast<std::int16_t>(red / 10000u - 5000u);
    }
    return inexact == 0;
}

} // namespace

// With Y an integer, round(Y + t) = Y + round(t) unless t lies exactly at a half. The terms are
// exact decimal fractions (17718 u / 10000 and so on), so they are computed per chroma sample in
// integers; only the green term can lie at a half, and an MCU with such a sample (or with chroma
// values outside the bound, which only corrupt data produce) takes the double formula per pixel.
void colour_mcu(int const* luma, int const* cb, int const* cr, std::uint32_t rows, std::uint32_t cols,
    std::uint8_t* out, std::size_t stride)
{
    std::int16_t terms[3][64];
    bool const exact = colour_terms(cb, cr, terms);
    if (exact) {
        colour_rows(luma, terms, rows, cols, out, stride);
        return;
    }
    for (std::uint32_t y = 0; y < rows; ++y) {
        int const* ys = luma + y * 16;
        int const base = static_cast<int>(y / 2) * 8;
        std::uint8_t* px = out + y * stride;
        for (std::uint32_t x = 0; x < cols; ++x, px += 3) {
            int const c = base + static_cast<int>(x / 2);
            colour_pixel(ys[x], cb[c], cr[c], px);
        }
    }
}

} // namespace JComp
