/*
 * Implements the nine predictors as one compile-time template and runs them over a plane in a
 * single walk that both builds residuals and rebuilds samples. walk_any turns the runtime
 * Predictor into a template instance. The Encode and Decode policies choose subtraction or
 * addition mod 256, so both directions share the same neighbour logic and stay exact inverses.
 * When rebuilding, neighbours are read from the output being written, so samples must be produced
 * in the walk's row-major order.
 */
#include "foundation/codecs/predictors.h"

#include <algorithm>
#include <cstdlib>

namespace codecs {

namespace {

constexpr int kAdaptThreshold = 16;

// Inputs are widened to int so sums do not wrap; only the final cast reduces modulo 256. For
// example, Linear with a = 10, b = 5, c = 20 gives -5, stored as 251.
template<Predictor P>
inline std::uint8_t predict_as(int a, int b, int c, int d)
{
    if constexpr (P == Predictor::Pre) {
        return static_cast<std::uint8_t>(a);
    } else if constexpr (P == Predictor::Preline) {
        return static_cast<std::uint8_t>(b);
    } else if constexpr (P == Predictor::Ave2) {
        // Averages round down, since all inputs are 0-255.
        return static_cast<std::uint8_t>((a + b) / 2);
    } else if constexpr (P == Predictor::Ave3) {
        return static_cast<std::uint8_t>((a + b + c) / 3);
    } else if constexpr (P == Predictor::Ave4) {
        return static_cast<std::uint8_t>((a + b + c + d) / 4);
    } else if constexpr (P == Predictor::Linear) {
        return static_cast<std::uint8_t>(a + b - c);
    } else if constexpr (P == Predictor::Paeth) {
        int const p = a + b - c;
        int const pa = std::abs(p - a);
        int const pb = std::abs(p - b);
        int const pc = std::abs(p - c);
        // Ties favour a, then b. Example: a = 10, b = 20, c = 15 gives p = 15, pa = pb = 5 and pc
        // = 0, so c is chosen.
        if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
        if (pb <= pc) return static_cast<std::uint8_t>(b);
        return static_cast<std::uint8_t>(c);
    } else if constexpr (P == Predictor::Loco) {
        int const lo = std::min(a, b);
        int const hi = std::max(a, b);
        // An up-left value at or above both neighbours predicts the smaller one, and one at or
        // below both predicts the larger; otherwise the prediction is a + b - c. Example: a = 10,
        // b = 20, c = 25 gives 10.
        if (c >= hi) return static_cast<std::uint8_t>(lo);
        if (c <= lo) return static_cast<std::uint8_t>(hi);
        return static_cast<std::uint8_t>(a + b - c);
    } else {
        static_assert(P == Predictor::Adapt);
        // A step of 16 or more between b and c selects a + b - c when a and c also differ by 16 or
        // more, and b otherwise. Failing that, a large a-c step selects a. Smooth areas average
        // four neighbours when d is within 16 of b, and three otherwise.
        if (std::abs(b - c) >= kAdaptThreshold)
            return static_cast<std::uint8_t>(std::abs(a - c) >= kAdaptThreshold ? a + b - c : b);
        if (std::abs(a - c) >= kAdaptThreshold) return static_cast<std::uint8_t>(a);
        if (std::abs(d - b) < kAdaptThreshold) return static_cast<std::uint8_t>((a + b + c + d) / 4);
        return static_cast<std::uint8_t>((a + b + c) / 3);
    }
}

// Residual direction: encoding subtracts the prediction from the source sample; decoding adds it
// to the residual and stores the result where later predictions read it.
struct Encode {
    static std::uint8_t apply(std::uint8_t in, std::uint8_t prediction)
    {
        // Wraps mod 256, so Decode's addition restores the sample exactly: 5 - 20 = 241, and 241 +
        // 20 = 261, which wraps to 5.
        return static_cast<std::uint8_t>(in - prediction);
    }
};
struct Decode {
    static std::uint8_t apply(std::uint8_t in, std::uint8_t prediction)
    {
        return static_cast<std::uint8_t>(in + prediction);
    }
};

// Walks the plane once. `ref` is the plane the neighbours come from (the source when encoding,
// the rebuilt output when decoding); `in` holds the values combined with each prediction and
// `out` receives the results. The boundary cases are separate loops so that the interior runs
// without tests.
template<Predictor P, typename Direction>
void walk(std::uint8_t const* in, PlaneLayout in_layout, std::uint8_t* out, PlaneLayout out_layout,
    std::uint8_t const* ref, PlaneLayout ref_layout, std::uint32_t width, std::uint32_t height)
{
    std::size_t const is = in_layout.step;
    std::size_t const os = out_layout.step;
    std::size_t const rs = ref_layout.step;

    // Row 0: only the left neighbour exists.
    {
        std::uint8_t const* src = in;
        std::uint8_t* dst = out;
        std::uint8_t const* cur = ref;
        // The first sample is predicted from all-zero neighbours.
        dst[0] = Direction::apply(src[0], predict_as<P>(0, 0, 0, 0));
        for (std::uint32_t x = 1; x < width; ++x)
            dst[x * os] = Direction::apply(src[x * is], predict_as<P>(cur[(x - 1) * rs], 0, 0, 0));
    }
    // In the rows after the first, the left column has a = c = 0 and the last column has d = 0; a
    // width-1 row has only b.
    for (std::uint32_t y = 1; y < height; ++y) {
        std::uint8_t const* src = in + y * in_layout.row_stride;
        std::uint8_t* dst = out + y * out_layout.row_stride;
        std::uint8_t const* cur = ref + y * ref_layout.row_stride;
        // When decoding, `ref` is the output itself, so `up` and `cur[at - rs]` are samples
        // rebuilt earlier in this walk.
        std::uint8_t const* up = cur - ref_layout.row_stride;
        if (width == 1) {
            dst[0] = Direction::apply(src[0], predict_as<P>(0, up[0], 0, 0));
            continue;
        }
        dst[0] = Direction::apply(src[0], predict_as<P>(0, up[0], 0, up[rs]));
        std::uint32_t const last = width - 1;
        for (std::uint32_t x = 1; x < last; ++x) {
            std::size_t const at = x * rs;
            dst[x * os] = Direction::apply(
                src[x * is], predict_as<P>(cur[at - rs], up[at], up[at - rs], up[at + rs]));
        }
        std::size_t const at = last * rs;
        dst[last * os]
            = Direction::apply(src[last * is], predict_as<P>(cur[at - rs], up[at], up[at - rs], 0));
    }
}

template<typename Direction>
void walk_any(Predictor predictor, std::uint8_t const* in, PlaneLayout in_layout, std::uint8_t* out,
    PlaneLayout out_layout, std::uint8_t const* ref, PlaneLayout ref_layout, std::uint32_t width,
    std::uint32_t height)
{
    switch (predictor) {
// Each case instantiates walk for one predictor.
#define KRB_PREDICTOR_CASE(name)                                                                             \
    case Predictor::name:                                                                                    \
        return walk<Predictor::name, Direction>(                                                             \
            in, in_layout, out, out_layout, ref, ref_layout, width, height);
        KRB_PREDICTOR_CASE(Pre)
        KRB_PREDICTOR_CASE(Preline)
        KRB_PREDICTOR_CASE(Ave2)
        KRB_PREDICTOR_CASE(Ave3)
        KRB_PREDICTOR_CASE(Ave4)
        KRB_PREDICTOR_CASE(Linear)
        KRB_PREDICTOR_CASE(Paeth)
        KRB_PREDICTOR_CASE(Loco)
        KRB_PREDICTOR_CASE(Adapt)
#undef KRB_PREDICTOR_CASE
    }
}

} // namespace

std::uint8_t predict(Predictor predictor, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    switch (predictor) {
    case Predictor::Pre:
        return predict_as<Predictor::Pre>(a, b, c, d);
    case Predictor::Preline:
        return predict_as<Predictor::Preline>(a, b, c, d);
    case Predictor::Ave2:
        return predict_as<Predictor::Ave2>(a, b, c, d);
    case Predictor::Ave3:
        return predict_as<Predictor::Ave3>(a, b, c, d);
    case Predictor::Ave4:
        return predict_as<Predictor::Ave4>(a, b, c, d);
    case Predictor::Linear:
        return predict_as<Predictor::Linear>(a, b, c, d);
    case Predictor::Paeth:
        return predict_as<Predictor::Paeth>(a, b, c, d);
    case Predictor::Loco:
        return predict_as<Predictor::Loco>(a, b, c, d);
    case Predictor::Adapt:
        return predict_as<Predictor::Adapt>(a, b, c, d);
    }
    // Values outside the enumeration predict 0.
    return 0;
}

void make_residuals(Predictor predictor, std::uint8_t const* samples, PlaneLayout samples_layout,
    std::uint32_t width, std::uint32_t height, std::uint8_t* residuals, PlaneLayout residuals_layout)
{
    // The source doubles as the neighbour plane, so predictions use the original samples.
    walk_any<Encode>(predictor, samples, samples_layout, residuals, residuals_layout, samples, samples_layout,
        width, height);
}

void rebuild_samples(Predictor predictor, std::uint8_t const* residuals, PlaneLayout residuals_layout,
    std::uint32_t width, std::uint32_t height, std::uint8_t* samples, PlaneLayout samples_layout)
{
    // The output doubles as the neighbour plane. Its neighbours match the encoder's only because
    // each sample is rebuilt before it is read.
    walk_any<Decode>(predictor, residuals, residuals_layout, samples, samples_layout, samples, samples_layout,
        width, height);
}

} // namespace codecs
