#pragma once

#include "foundation/imaging/contribution_table.h"

#include <cstddef>
#include <cstdint>

// The inner loops of the fast resampling implementations, in four builds: plain C++, SSE2
// (every x86-64 processor), SSE4.1 and AVX2. All compute the same float sums in the same order,
// so their results agree to the bit. Any thread.
namespace resample_loops {

enum class SimdLevel : int32_t { Plain = 0, Sse2 = 1, Sse41 = 2, Avx2 = 3 };

// The best level this processor runs.
SimdLevel best_simd_level();

// Fixed-point weights of the vertical pass: kWeightOne stands for 1.
constexpr int32_t kWeightOne = 1 << 14;

// out[i] = (sum over t < count of weights[t] x (byte i of source row first + t)) / kWeightOne,
// for bytes begin .. end - 1 of a row; rows are `stride` bytes apart from `base`. The sums are
// exact integers. Requires: |weights| below 2 x kWeightOne and their absolute sum below
// 256 x kWeightOne.
void vertical(SimdLevel level, uint8_t const* base, ptrdiff_t stride, int32_t first, int32_t count,
    int16_t const* weights, int32_t begin, int32_t end, float* out);

// The weights of one table entry in fixed point, rounded so that they sum to kWeightOne
// exactly when the float weights sum to 1 (the largest weight takes the difference).
void quantise_weights(float const* weights, int32_t count, int16_t* out);

// Destination pixels x0 .. x1 - 1 of one row from a row of 4 floats per pixel (blue, green,
// red, unused): each the weighted sum by its column entry, clamped to 0..255 and rounded to the
// nearest (ties to even). Written as 32 bits (blue, green, red, 0) or, with dst_bpp 16, as 5-6-5.
// `taps` is the table's contributors(): `row` must hold `taps` readable pixels of finite values
// past the last pixel an entry reads.
void horizontal4(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t taps,
    int32_t x0, int32_t x1, uint8_t* dst_row, int32_t dst_bpp);

// The same from a row of 3 floats per pixel into 24-bit pixels. `row` must hold one readable
// float past its last pixel.
void horizontal3(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t x0, int32_t x1,
    uint8_t* dst_row);

// `count` 3-byte pixels into 4-byte pixels whose fourth byte is 0 (no overlap).
void bgr_to_bgrx(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count);
// `count` 4-byte pixels into 3-byte pixels, dropping the fourth byte (no overlap).
void bgrx_to_bgr(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count);

} // namespace resample_loops
