/*
 * On each call, picks one of the per-instruction-set loop tables and forwards the call to it. The
 * processor's best level is detected once and cached, and a requested level above it is lowered to
 * it. quantise_weights turns float weights into the fixed-point form the vertical loop takes.
 */
#include "viewer/render/resample_loops.h"

#include "viewer/render/resample_loops_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace resample_loops {

#if defined(__x86_64__) || defined(__i386__)
#define KRB_HAVE_X86 1
#else
#define KRB_HAVE_X86 0
#endif

SimdLevel best_simd_level()
{
#if KRB_HAVE_X86
    // A function-local static, so detection runs once, on first use, and later calls only read the
    // cached level.
    static SimdLevel const s_level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
        if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse41;
        if (__builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
        return SimdLevel::Plain;
    }();
    return s_level;
#else
    return SimdLevel::Plain;
#endif
}

void quantise_weights(float const* weights, int32_t count, int16_t* out)
{
    int32_t sum = 0;
    int32_t largest = 0;
    for (int32_t k = 0; k < count; ++k) {
        long const q = std::lround(double(weights[k]) * kWeightOne);
        // The clamp keeps each weight inside the vertical loop's bound. Its top, 2 x kWeightOne -
        // 1, is 32767, the largest int16_t.
        out[k] = int16_t(std::clamp<long>(q, -2 * kWeightOne + 1, 2 * kWeightOne - 1));
        sum += out[k];
        // The comparison is strict, so among equal magnitudes the earliest index stays the
        // largest.
        if (std::abs(out[k]) > std::abs(out[largest])) largest = k;
    }
    // Rounding moves each weight by at most half a unit, so a gap of up to count is taken as
    // rounding drift and the largest weight absorbs it. Example: three weights of 0.33333334 each
    // round to 5461, summing to 16383, and the first becomes 5462.
    if (count > 0 && std::abs(sum - kWeightOne) <= count)
        out[largest] = int16_t(
            std::clamp<int32_t>(out[largest] + kWeightOne - sum, -2 * kWeightOne + 1, 2 * kWeightOne - 1));
}

namespace {

// The loops of `level`, or of the best level the processor has when it lacks that one.
LoopTable const& loops(SimdLevel level)
{
    // Example: Avx2 asked on a processor reporting only SSE4.1 runs the SSE4.1 table. Off x86,
    // every level ends at the plain table.
    if (level > best_simd_level()) level = best_simd_level();
#if KRB_HAVE_X86
    if (level == SimdLevel::Avx2) return avx2::kLoops;
    if (level == SimdLevel::Sse41) return sse41::kLoops;
    if (level == SimdLevel::Sse2) return sse2::kLoops;
#endif
    return plain::kLoops;
}

} // namespace

void vertical(SimdLevel level, uint8_t const* base, ptrdiff_t stride, int32_t first, int32_t count,
    int16_t const* weights, int32_t begin, int32_t end, float* out)
{
    loops(level).vertical(base, stride, first, count, weights, begin, end, out);
}

void horizontal4(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t taps,
    int32_t x0, int32_t x1, uint8_t* dst_row, int32_t dst_bpp)
{
    loops(level).horizontal4(row, columns, taps, x0, x1, dst_row, dst_bpp);
}

void horizontal3(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t x0, int32_t x1,
    uint8_t* dst_row)
{
    loops(level).horizontal3(row, columns, x0, x1, dst_row);
}

void bgr_to_bgrx(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count)
{
    loops(level).bgr_to_bgrx(src, dst, count);
}

void bgrx_to_bgr(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count)
{
    loops(level).bgrx_to_bgr(src, dst, count);
}

} // namespace resample_loops
