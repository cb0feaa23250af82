/*
 * Builds the weight functions of the resampling filters from a table indexed by ResampleFilter.
 * Each entry pairs a name, a support radius and a function of the absolute offset.
 * make_resample_kernel wraps one entry in a Kernel object.
 */
#include "viewer/render/resample_kernel.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

double sinc(double u)
{
    // This is 0 / 0 at u = 0, so each caller that can pass 0 returns 1 for ax == 0 before calling
    // it.
    return std::sin(u) / u;
}

// A kernel given by a function of |x| (all the kernels are even) and the radius, bounded as the
// filter table says.
class Kernel final : public CResampleKernel {
public:
    Kernel(float radius, double (*function)(double ax, double r))
        : CResampleKernel(radius)
        , m_function(function)
    { }
    // The sign of the offset is dropped before the function sees it. The kernel's support is
    // passed as the second argument, for the functions that use it.
    double weight(float x) const override { return m_function(std::fabs(double(x)), double(m_support)); }

private:
    double (*m_function)(double, double);
};

double box(double ax, double r)
{
    return ax <= r ? 1.0 : 0.0;
}
double nearest(double, double)
{
    return 1.0;
}
double bilinear(double ax, double r)
{
    // A tent of height r: with radius 1, ax 0.25 gives 0.75.
    return ax < r ? r - ax : 0.0;
}
double bilinear2(double ax, double r)
{
    if (ax >= r) return 0.0;
    double const t = r - ax;
    return t * t * t;
}
double bicubic(double ax, double r)
{
    if (ax >= r) return 0.0;
    auto p = [](double t) { return t > 0 ? t * t * t : 0.0; };
    // At ax 0 this is (8 - 4) / 6 = 2/3; at ax 1 it is (27 - 32 + 6) / 6 = 1/6.
    return (p(ax + 2) - 4 * p(ax + 1) + 6 * p(ax) - 4 * p(ax - 1)) * 0.16666666666666666;
}
double poly3(double ax, double)
{
    if (ax < 1) return (1.25 * ax - 2.25) * ax * ax + 1;
    if (ax < 2) return ((-0.75 * ax + 3.75) * ax - 6) * ax + 3;
    return 0.0;
}
double spline16(double ax, double)
{
    if (ax < 1) return ((ax - 1.8) * ax - 0.2) * ax + 1;
    if (ax < 2) {
        double const t = ax - 1;
        return ((0.8 - t / 3) * t - 7.0 / 15) * t;
    }
    return 0.0;
}
double spline36(double ax, double)
{
    if (ax < 1) return ((13.0 / 11 * ax - 453.0 / 209) * ax - 3.0 / 209) * ax + 1;
    if (ax < 2) {
        double const t = ax - 1;
        return ((270.0 / 209 - 6.0 / 11 * t) * t - 156.0 / 209) * t;
    }
    if (ax < 3) {
        double const t = ax - 2;
        return ((1.0 / 11 * t - 45.0 / 209) * t + 26.0 / 209) * t;
    }
    return 0.0;
}
double lanczos2(double ax, double)
{
    if (ax == 0) return 1.0;
    return ax < 2 ? sinc(kPi * ax) * sinc(kPi * ax / 2) : 0.0;
}
double lanczos3(double ax, double)
{
    if (ax == 0) return 1.0;
    // The window's factor is one third in single precision.
    return ax < 3 ? sinc(kPi * ax) * sinc(kPi * ax * double(0.33333334f)) : 0.0;
}
double gaussian(double ax, double r)
{
    // The peak is not scaled to 1: ax 0 gives about 0.399, and the tables' normalisation absorbs
    // the difference.
    return ax <= r ? std::exp(-ax * ax / 2) / std::sqrt(2 * kPi) : 0.0;
}
double hamming(double ax, double r)
{
    if (ax > r) return 0.0;
    if (ax == 0) return 1.0;
    return (0.54 + 0.46 * std::cos(2 * kPi * ax)) * sinc(kPi * ax);
}
double blackman(double ax, double r)
{
    if (ax > r) return 0.0;
    // n is the window's full width, twice the radius.
    double const n = 2 * r;
    return 0.42 + 0.5 * std::cos(2 * kPi * ax / n) + 0.08 * std::cos(4 * kPi * ax / n);
}

struct FilterInfo {
    char const* name;
    float radius;
    double (*function)(double, double);
};

// The order must match ResampleFilter, and the static_assert checks only the count. The "ss" entry
// has no function, so make_resample_kernel never builds it.
constexpr FilterInfo kFilters[] = {
    { "box", 0.5f, box },
    { "nearest", 0.0f, nearest },
    { "bilinear", 1.0f, bilinear },
    { "bilinear2", 2.0f, bilinear2 },
    { "bicubic", 2.0f, bicubic },
    { "poly3", 2.0f, poly3 },
    { "spline16", 2.0f, spline16 },
    { "spline36", 3.0f, spline36 },
    { "lanczos2", 2.0f, lanczos2 },
    { "lanczos3", 3.0f, lanczos3 },
    { "gaussian", 3.0f, gaussian },
    { "hamming", 0.5f, hamming },
    { "blackman", 0.5f, blackman },
    { "ss", 0.0f, nullptr },
};
static_assert(std::size(kFilters) == kFilterCount);

} // namespace

char const* resample_filter_name(int32_t index)
{
    // Any index outside the table yields nullptr instead of a read past its end.
    return index >= 0 && index < kFilterCount ? kFilters[index].name : nullptr;
}

std::unique_ptr<CResampleKernel> make_resample_kernel(int32_t index)
{
    // Stopping at kFilterSs keeps the null function of "ss" from reaching a Kernel.
    if (index < 0 || index >= kFilterSs) return nullptr;
    return std::make_unique<Kernel>(kFilters[index].radius, kFilters[index].function);
}
