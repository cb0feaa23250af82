#include "viewer/render/resample_loops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace resample_loops {

namespace plain {
void vertical(uint8_t const*, ptrdiff_t, int32_t, int32_t, int16_t const*, int32_t, int32_t, float*);
void horizontal4(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*, int32_t);
void horizontal3(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*);
void bgr_to_bgrx(uint8_t const*, uint8_t*, int32_t);
void bgrx_to_bgr(uint8_t const*, uint8_t*, int32_t);
} // namespace plain
#if defined(__x86_64__) || defined(__i386__)
#define KRB_HAVE_X86 1
namespace sse2 {
void vertical(uint8_t const*, ptrdiff_t, int32_t, int32_t, int16_t const*, int32_t, int32_t, float*);
void horizontal4(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*, int32_t);
void horizontal3(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*);
void bgr_to_bgrx(uint8_t const*, uint8_t*, int32_t);
void bgrx_to_bgr(uint8_t const*, uint8_t*, int32_t);
} // namespace sse2
namespace sse41 {
void vertical(uint8_t const*, ptrdiff_t, int32_t, int32_t, int16_t const*, int32_t, int32_t, float*);
void horizontal4(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*, int32_t);
void horizontal3(float const*, sip::Contribution const*, int32_t, int32_t, uint8_t*);
void bgr_to_bgrx(uint8_t const*, uint8_t*, int32_t);
void bgrx_to_bgr(uint8_t const*, uint8_t*, int32_t);
} // namespace sse41
#else
#define KRB_HAVE_X86 0
#endif

SimdLevel best_simd_level()
{
#if KRB_HAVE_X86
    static SimdLevel const s_level = [] {
        __builtin_cpu_init();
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
        out[k] = int16_t(std::clamp<long>(q, -2 * kWeightOne + 1, 2 * kWeightOne - 1));
        sum += out[k];
        if (std::abs(out[k]) > std::abs(out[largest])) largest = k;
    }
    if (count > 0 && std::abs(sum - kWeightOne) <= count)
        out[largest] = int16_t(
            std::clamp<int32_t>(out[largest] + kWeightOne - sum, -2 * kWeightOne + 1, 2 * kWeightOne - 1));
}

// A level the processor lacks falls back to the best it has.
static SimdLevel usable(SimdLevel level)
{
    return level > best_simd_level() ? best_simd_level() : level;
}

void vertical(SimdLevel level, uint8_t const* base, ptrdiff_t stride, int32_t first, int32_t count,
    int16_t const* weights, int32_t begin, int32_t end, float* out)
{
    switch (usable(level)) {
#if KRB_HAVE_X86
    case SimdLevel::Sse41:
        return sse41::vertical(base, stride, first, count, weights, begin, end, out);
    case SimdLevel::Sse2:
        return sse2::vertical(base, stride, first, count, weights, begin, end, out);
#endif
    default:
        return plain::vertical(base, stride, first, count, weights, begin, end, out);
    }
}

void horizontal4(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t x0, int32_t x1,
    uint8_t* dst_row, int32_t dst_bpp)
{
    switch (usable(level)) {
#if KRB_HAVE_X86
    case SimdLevel::Sse41:
        return sse41::horizontal4(row, columns, x0, x1, dst_row, dst_bpp);
    case SimdLevel::Sse2:
        return sse2::horizontal4(row, columns, x0, x1, dst_row, dst_bpp);
#endif
    default:
        return plain::horizontal4(row, columns, x0, x1, dst_row, dst_bpp);
    }
}

void horizontal3(SimdLevel level, float const* row, sip::Contribution const* columns, int32_t x0, int32_t x1,
    uint8_t* dst_row)
{
    switch (usable(level)) {
#if KRB_HAVE_X86
    case SimdLevel::Sse41:
        return sse41::horizontal3(row, columns, x0, x1, dst_row);
    case SimdLevel::Sse2:
        return sse2::horizontal3(row, columns, x0, x1, dst_row);
#endif
    default:
        return plain::horizontal3(row, columns, x0, x1, dst_row);
    }
}

void bgr_to_bgrx(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count)
{
    switch (usable(level)) {
#if KRB_HAVE_X86
    case SimdLevel::Sse41:
        return sse41::bgr_to_bgrx(src, dst, count);
#endif
    default:
        return plain::bgr_to_bgrx(src, dst, count);
    }
}

void bgrx_to_bgr(SimdLevel level, uint8_t const* src, uint8_t* dst, int32_t count)
{
    switch (usable(level)) {
#if KRB_HAVE_X86
    case SimdLevel::Sse41:
        return sse41::bgrx_to_bgr(src, dst, count);
#endif
    default:
        return plain::bgrx_to_bgr(src, dst, count);
    }
}

} // namespace resample_loops
