/*
 * Tests the resampler, which scales 16-, 24- and 32-bit pixels into a destination image with each
 * implementation and vector level. make_picture and make_constant build 24-bit pictures.
 * ref_kernel and ref_axis rebuild every filter's weights in double precision as dense matrices,
 * and reference applies them one axis after the other. run takes a CResampler through option
 * parsing, destination, source and Run, and read_destination turns its output into blue, green,
 * red bytes to compare. The tests cover kernels, filter names, settings, the depths each
 * implementation writes, agreement with the reference and bit-exact agreement between vector
 * levels, clipping, row order, the row converters, horizontal sums, and sources that are borrowed
 * instead of copied.
 */
#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_string.h"
#include "viewer/render/resampler.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using platform::gdi::Rect;
using resample_loops::SimdLevel;

namespace {

constexpr double kPi = std::numbers::pi;

// A 24-bit top-down test picture: gradients, a sharp edge and a fixed scatter of values.
struct Picture {
    int32_t width;
    int32_t height;
    // Bytes from one row to the next: 3 bytes a pixel, rounded up to a multiple of 4.
    int32_t row_bytes;
    std::vector<uint8_t> bytes;

    // Byte ch of pixel (x, y): 0 is blue, 1 green and 2 red, the order read_destination gives.
    uint8_t at(int32_t x, int32_t y, int ch) const { return bytes[size_t(y * row_bytes + 3 * x + ch)]; }
};

Picture make_picture(int32_t w, int32_t h)
{
    // Example: a 37-pixel row needs 111 bytes, and (111 + 3) & ~3 gives 112.
    Picture p { w, h, (w * 3 + 3) & ~3, {} };
    // Padding bytes keep 0xEE, so a reader that takes them for pixels shows non-zero values.
    p.bytes.assign(size_t(p.row_bytes) * size_t(h), 0xEE);
    // A fixed seed gives the same scatter on every run, so a failure repeats.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint8_t* px = &p.bytes[size_t(y * p.row_bytes + 3 * x)];
            // Blue climbs from 0 at x = 0 to 255 at the last column; max(1, w - 1) keeps a
            // one-pixel-wide picture from dividing by zero.
            px[0] = uint8_t(x * 255 / std::max(1, w - 1));
            // Green jumps from 20 to 235 at the middle column, a sharp edge that shows blur and
            // ringing.
            px[1] = x < w / 2 ? 20 : 235;
            // Red takes bits 16..23 of the generator state.
            px[2] = uint8_t((seed >> 16) & 0xFF);
        }
    return p;
}

Picture make_constant(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r)
{
    Picture p { w, h, (w * 3 + 3) & ~3, {} };
    // Padding stays zero here; only the pixels carry the colour.
    p.bytes.assign(size_t(p.row_bytes) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = &p.bytes[size_t(y * p.row_bytes + 3 * x)];
            px[0] = b;
            px[1] = g;
            px[2] = r;
        }
    return p;
}

// The filters' kernels, written out again in double precision.
double ref_kernel(int32_t f, double x)
{
    // Every kernel is even, so each case works on |x|. Indexes follow the library's: FilterIndex
    // gives 0 for box and 9 for lanczos3. Any other index, kFilterSs (13) included, reaches the
    // final return 0.
    double const a = std::fabs(x);
    // sin(u) / u; the cases that use it return early at u = 0, where it would be 0 / 0.
    auto sinc = [](double u) { return std::sin(u) / u; };
    switch (f) {
    case 0:
        // Both edges at ±0.5 are included, so 0.5 weighs 1 and 0.51 weighs 0.
        return a <= 0.5 ? 1 : 0;
    case 1:
        // Constant 1; kRadius gives it support 0, so it reaches only the pixel it sits on.
        return 1;
    case 2:
        return a < 1 ? 1 - a : 0;
    case 3:
        // Left unscaled, 8 at 0 and 1 at ±1; ref_axis brings each row to a sum of 1.
        return a < 2 ? (2 - a) * (2 - a) * (2 - a) : 0;
    case 4:
        if (a >= 2) return 0;
        // Cubic B-spline: 2/3 at 0, 1/6 at ±1, never negative.
        return a < 1 ? (3 * a * a * a - 6 * a * a + 4) / 6 : (2 - a) * (2 - a) * (2 - a) / 6;
    case 5:
        // Cubic convolution with a = -0.75: 1 at 0 and 0 at every other integer.
        if (a < 1) return 1.25 * a * a * a - 2.25 * a * a + 1;
        return a < 2 ? -0.75 * a * a * a + 3.75 * a * a - 6 * a + 3 : 0;
    case 6:
        // Two cubic pieces, the outer one written in t = a - 1; 1 at 0.
        if (a < 1) return a * a * a - 1.8 * a * a - 0.2 * a + 1;
        if (a < 2) {
            double const t = a - 1;
            return -t * t * t / 3 + 0.8 * t * t - 7.0 / 15 * t;
        }
        return 0;
    case 7:
        // Three pieces out to radius 3, each outer one written in t = a - 1 or t = a - 2; 1 at 0.
        if (a < 1) return 13.0 / 11 * a * a * a - 453.0 / 209 * a * a - 3.0 / 209 * a + 1;
        if (a < 2) {
            double const t = a - 1;
            return -6.0 / 11 * t * t * t + 270.0 / 209 * t * t - 156.0 / 209 * t;
        }
        if (a < 3) {
            double const t = a - 2;
            return 1.0 / 11 * t * t * t - 45.0 / 209 * t * t + 26.0 / 209 * t;
        }
        return 0;
    case 8:
        // The sinc product's limit at 0, which the division cannot give.
        if (a == 0) return 1;
        // Radius-2 windowed sinc: sinc(πa) times sinc(πa / 2).
        return a < 2 ? sinc(kPi * a) * sinc(kPi * a / 2) : 0;
    case 9:
        if (a == 0) return 1;
        return a < 3 ? sinc(kPi * a) * sinc(kPi * a / 3) : 0;
    case 10:
        // Unit Gaussian density cut off at 3, so the value at 0 is 1 / sqrt(2π) ≈ 0.3989.
        return a <= 3 ? std::exp(-a * a / 2) / std::sqrt(2 * kPi) : 0;
    case 11:
        if (a > 0.5) return 0;
        // Hamming window times sinc, nonzero only within half a pixel.
        return a == 0 ? 1 : (0.54 + 0.46 * std::cos(2 * kPi * a)) * sinc(kPi * a);
    case 12:
        // Blackman window over half a pixel: 0.42 + 0.5 + 0.08 = 1 at 0.
        return a <= 0.5 ? 0.42 + 0.5 * std::cos(2 * kPi * a) + 0.08 * std::cos(4 * kPi * a) : 0;
    }
    return 0;
}

// Support of filters 0..12, which make_resample_kernel's support() must report exactly.
constexpr double kRadius[] = { 0.5, 0, 1, 2, 2, 2, 2, 3, 2, 3, 3, 0.5, 0.5 };

// One axis's weights, double precision: a dense n_dst x n_src matrix.
std::vector<std::vector<double>> ref_axis(int32_t filter, int32_t n_dst, int32_t n_src)
{
    // Row i holds destination pixel i's weight on every source pixel, zero outside its window.
    std::vector<std::vector<double>> w(size_t(n_dst), std::vector<double>(size_t(n_src), 0.0));
    // Above 1 enlarges and below 1 reduces: 13 from 37 gives 0.351.
    double const scale = double(n_dst) / n_src;
    for (int32_t i = 0; i < n_dst; ++i) {
        auto& row = w[size_t(i)];
        if (filter == 13) {
            // Area average of the span [i / scale, (i + 1) / scale), over at most ceil(1 / scale)
            // source pixels: a span that touches one more loses its last part.
            double const inv = 1 / scale;
            // Example, 37 to 13 with inv = 2.846: row 0 covers [0, 2.846), so pixels 0 and 1 weigh
            // 1 and pixel 2 weighs 0.846. Row 1 covers [2.846, 5.692): first is 2 and last is 5,
            // but 5 - 2 reaches ceil(inv) = 3, so last drops to 4 and pixel 5's 0.692 is lost.
            double const a = i * inv;
            int32_t const first = int32_t(std::floor(a));
            int32_t last = std::min(int32_t(std::ceil(a + inv)) - 1, n_src - 1);
            if (last - first >= int32_t(std::ceil(inv))) --last;
            for (int32_t j = first; j <= last; ++j)
                row[size_t(j)] = std::min(a + inv, j + 1.0) - std::max(a, double(j));
        } else {
            // Enlarging keeps the kernel's own radius and samples it half a pixel before c.
            double r = kRadius[filter];
            double m = 1;
            double offset = -0.5;
            // Reducing stretches the kernel by 1 / scale, scales its height by scale and drops the
            // half-pixel offset.
            if (scale < 1) {
                r /= scale;
                m = scale;
                offset = 0;
            }
            // Example, filter 2 enlarging 37 to 74 (scale 2): i = 2 gives c = 1, sampled at 0.5,
            // so pixels 0 and 1 weigh 0.5 each; i = 3 samples at 1, where pixel 1 alone weighs 1.
            double const c = i / scale;
            // The window is cut at the picture's edges, so edge rows are normalised over fewer
            // taps.
            int32_t const first = std::max(int32_t(std::floor(c - r)), 0);
            int32_t last = std::min(int32_t(std::ceil(c + r)), n_src - 1);
            // At most 2 * ceil(r) + 1 taps. With r = 2, an integer c = 5 spans 3..7, five taps; c
            // = 5.5 spans 3..8, six, and the last is dropped.
            if (last - first + 1 > 2 * int32_t(std::ceil(r)) + 1) --last;
            for (int32_t j = first; j <= last; ++j)
                row[size_t(j)] = ref_kernel(filter, (c + offset - j) * m) * m;
            double sum = 0;
            for (double v : row)
                sum += v;
            if (!(sum > 0)) { // the nearest source pixel takes the whole weight
                std::fill(row.begin(), row.end(), 0.0);
                row[size_t(std::clamp(int32_t(std::floor(c + offset + 0.5)), first, last))] = 1;
            }
        }
        // Every row is brought to a sum of 1, so a constant picture comes out unchanged.
        double sum = 0;
        for (double v : row)
            sum += v;
        for (double& v : row)
            v /= sum;
    }
    return w;
}

// Destination pixels as blue, green, red bytes, row by row.
using Pixels = std::vector<uint8_t>;

// Each destination byte is the sum over all source pixels of row weight times column weight times
// source byte, rounded to nearest and clamped to 0..255.
Pixels reference(Picture const& src, int32_t dw, int32_t dh, int32_t shrink, int32_t enlarge)
{
    // The widths choose the filter of both axes; "ss" cannot grow the height (or keep it), which
    // then takes the enlarge filter.
    int32_t const filter = dw < src.width ? shrink : enlarge;
    auto const wx = ref_axis(filter, dw, src.width);
    // Example: 40 x 10 to 20 x 25 with "ss" area-averages the columns while the rows, which grow,
    // take the enlarge filter.
    auto const wy = ref_axis(filter == kFilterSs && dh >= src.height ? enlarge : filter, dh, src.height);
    Pixels out;
    for (int32_t y = 0; y < dh; ++y)
        for (int32_t x = 0; x < dw; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                double s = 0;
                for (int32_t j = 0; j < src.height; ++j) {
                    // Skips the source rows that this destination row gives no weight, most of
                    // them for small filters.
                    if (wy[size_t(y)][size_t(j)] == 0) continue;
                    for (int32_t i = 0; i < src.width; ++i)
                        s += wy[size_t(y)][size_t(j)] * wx[size_t(x)][size_t(i)] * src.at(i, j, ch);
                }
                out.push_back(uint8_t(std::clamp(std::nearbyint(s), 0.0, 255.0)));
            }
    return out;
}

// Gives rows top to bottom whatever the image's row order, so top-down and bottom-up destinations
// compare equal.
Pixels read_destination(CnImg const& img)
{
    Pixels out;
    for (int32_t y = 0; y < img.height(); ++y) {
        int32_t const row = img.is_top_down() ? y : img.height() - 1 - y;
        uint8_t const* p = img.bits() + size_t(row) * size_t(img.row_bytes());
        for (int32_t x = 0; x < img.width(); ++x) {
            // Little-endian 5-6-5: each field moves to the top of its byte with zero low bits, so
            // full white reads 248, 252, 248.
            if (img.bpp() == 16) {
                unsigned const v = p[2 * x] | (p[2 * x + 1] << 8);
                out.push_back(uint8_t((v & 0x1F) << 3));
                out.push_back(uint8_t(((v >> 5) & 0x3F) << 2));
                out.push_back(uint8_t((v >> 11) << 3));
            } else {
                // 24- and 32-bit pixels give their first three bytes; a 32-bit pixel's fourth byte
                // is not read.
                int const bytes = img.bpp() / 8;
                for (int ch = 0; ch < 3; ++ch)
                    out.push_back(p[bytes * x + ch]);
            }
        }
    }
    return out;
}

// Option string for one implementation and filter pair, with the filters passed by name.
std::string settings(char const* impl, int32_t shrink, int32_t enlarge)
{
    return std::string("/resample_func=") + impl + " /sh_filter=" + resample_filter_name(shrink)
        + " /en_filter=" + resample_filter_name(enlarge);
}

struct Variant {
    // The implementation as the options spell it, a vector level, and the label printed when a
    // check fails.
    char const* impl;
    SimdLevel simd;
    char const* label;
};

// Every vector level for "asm" and "sse"; "cpp" only at the plain level.
constexpr Variant kVariants[] = {
    { "cpp", SimdLevel::Plain, "cpp" },
    { "asm", SimdLevel::Plain, "asm/plain" },
    { "asm", SimdLevel::Sse2, "asm/sse2" },
    { "asm", SimdLevel::Sse41, "asm/sse4.1" },
    { "asm", SimdLevel::Avx2, "asm/avx2" },
    { "sse", SimdLevel::Plain, "sse/plain" },
    { "sse", SimdLevel::Sse2, "sse/sse2" },
    { "sse", SimdLevel::Sse41, "sse/sse4.1" },
    { "sse", SimdLevel::Avx2, "sse/avx2" },
};

// Runs one variant on a fresh resampler into a top-down destination of the given depth, over the
// whole destination unless a clip is given. It checks with EXPECT rather than ASSERT, because
// gtest's ASSERT needs a void function and this one returns the pixels.
Pixels run(Variant const& v, int32_t shrink, int32_t enlarge, Picture const& src, int32_t dw, int32_t dh,
    int32_t bpp = 24, Rect const* clip = nullptr)
{
    CResampler r;
    r.ParseSettings(CnOptions(settings(v.impl, shrink, enlarge).c_str()));
    r.SetSimdLevel(v.simd);
    EXPECT_TRUE(r.SetDestination(dw, dh, bpp, true));
    EXPECT_TRUE(r.SetSource(src.width, src.height, 24, src.row_bytes, src.bytes.data()));
    EXPECT_TRUE(r.IsReady());
    r.Run(clip);
    return read_destination(r.GetDestination());
}

int max_difference(Pixels const& a, Pixels const& b)
{
    // A size mismatch returns 1000, more than any byte difference, so every tolerance check fails.
    if (a.size() != b.size()) return 1000;
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

} // namespace

TEST(Resampler, KernelValues)
{
    struct Case {
        int32_t filter;
        float x;
        double want;
    };
    // Each value is also checked at -x; filter 3 is unnormalised, 8 at 0.
    Case const cases[] = {
        { 0, 0.5f, 1 },
        { 0, 0.51f, 0 },
        { 1, 7.0f, 1 },
        { 2, 0.25f, 0.75 },
        { 3, 0, 8 },
        { 3, 1, 1 },
        { 4, 0, 2.0 / 3 },
        { 4, 1, 1.0 / 6 },
        { 5, 1, 0 },
        { 5, 0, 1 },
        { 6, 0, 1 },
        { 7, 0, 1 },
        { 8, 0, 1 },
        { 8, 1, 0 },
        { 9, 1.5f, ref_kernel(9, 1.5) },
        { 10, 0, 0.3989422804014327 },
        { 10, 3.01f, 0 },
        { 11, 0, 1 },
        { 11, 0.6f, 0 },
        { 12, 0, 1 },
    };
    for (auto const& c : cases) {
        auto const k = make_resample_kernel(c.filter);
        ASSERT_TRUE(k);
        EXPECT_NEAR(k->weight(c.x), c.want, 1e-6) << resample_filter_name(c.filter) << " " << c.x;
        EXPECT_NEAR(k->weight(-c.x), c.want, 1e-6);
    }
    // Each filter below kFilterSs must report kRadius as its support and match ref_kernel on a
    // 0.05 grid across ±3.2, past every support. x is rounded to float first, so both sides see
    // the same argument.
    for (int32_t f = 0; f < kFilterSs; ++f) {
        EXPECT_EQ(make_resample_kernel(f)->support(), float(kRadius[f])) << f;
        for (double x = -3.2; x < 3.2; x += 0.05)
            EXPECT_NEAR(make_resample_kernel(f)->weight(float(x)), ref_kernel(f, double(float(x))), 1e-6)
                << f;
    }
    // Area averaging has no kernel, and 14 is past the last filter.
    EXPECT_FALSE(make_resample_kernel(kFilterSs));
    EXPECT_FALSE(make_resample_kernel(14));
}

TEST(Resampler, FilterNamesAnyCase)
{
    // Names match in any case; "lanczos" without its radius, and the empty name, give -1.
    EXPECT_EQ(CResampler::FilterIndex(CnString("LANCZOS3")), 9);
    EXPECT_EQ(CResampler::FilterIndex(CnString("Ss")), 13);
    EXPECT_EQ(CResampler::FilterIndex(CnString("box")), 0);
    EXPECT_EQ(CResampler::FilterIndex(CnString("lanczos")), -1);
    EXPECT_EQ(CResampler::FilterIndex(CnString("")), -1);
}

TEST(Resampler, Settings)
{
    // Forces the processor check to report SSE, so a new resampler defaults to "sse".
    CResampler::OverrideProcessorSse(true);
    CResampler r;
    EXPECT_EQ(r.GetImpl(), ResampleImpl::Sse);
    EXPECT_EQ(r.GetEnlargeFilter(), kFilterLanczos2);
    EXPECT_EQ(r.GetShrinkFilter(), kFilterSs);
    r.ParseSettings(CnOptions("/en_filter=ss /sh_filter=BICUBIC /resample_func=CPP"));
    EXPECT_EQ(r.GetEnlargeFilter(), kFilterLanczos2); // "ss" cannot enlarge
    EXPECT_EQ(r.GetShrinkFilter(), kFilterBicubic);
    EXPECT_EQ(r.GetImpl(), ResampleImpl::Cpp);
    // Unknown filter and implementation names leave the earlier values as they were: lanczos2
    // stays, and "gdi" keeps "cpp". "ss" as the shrink filter is accepted.
    r.ParseSettings(CnOptions("/en_filter=fancy /sh_filter=ss /resample_func=gdi"));
    EXPECT_EQ(r.GetEnlargeFilter(), kFilterLanczos2);
    EXPECT_EQ(r.GetShrinkFilter(), kFilterSs);
    EXPECT_EQ(r.GetImpl(), ResampleImpl::Cpp);
    r.ParseSettings(CnOptions("/en_filter=Box"));
    // A copy keeps the settings but has no destination or source, so it is not ready.
    CResampler copy(r);
    EXPECT_EQ(copy.GetEnlargeFilter(), kFilterBox);
    EXPECT_EQ(copy.GetImpl(), ResampleImpl::Cpp);
    EXPECT_FALSE(copy.IsReady());

    // Without SSE the default is "asm", "sse" is refused and "none" is accepted.
    CResampler::OverrideProcessorSse(false);
    CResampler old;
    EXPECT_EQ(old.GetImpl(), ResampleImpl::Asm);
    old.ParseSettings(CnOptions("/resample_func=sse"));
    EXPECT_EQ(old.GetImpl(), ResampleImpl::Asm);
    old.ParseSettings(CnOptions("/resample_func=none"));
    EXPECT_EQ(old.GetImpl(), ResampleImpl::None);
    // Drops the override, so later tests see the processor check again.
    CResampler::OverrideProcessorSse(std::nullopt);
}

TEST(Resampler, DestinationDepthIsOneTheImplementationWrites)
{
    struct Case {
        char const* impl;
        int32_t asked;
        int32_t made;
    };
    // sse writes 16 or 32 bits, asm and none only 24, and cpp 16, 24 or 32; any other depth
    // becomes 32 for sse and 24 for the rest.
    Case const cases[] = {
        { "sse", 24, 32 },
        { "sse", 32, 32 },
        { "sse", 16, 16 },
        { "sse", 8, 32 },
        { "sse", 4, 32 },
        { "asm", 16, 24 },
        { "asm", 32, 24 },
        { "asm", 8, 24 },
        { "cpp", 16, 16 },
        { "cpp", 24, 24 },
        { "cpp", 32, 32 },
        { "cpp", 8, 24 },
        { "none", 32, 24 },
        { "none", 16, 24 },
    };
    for (auto const& c : cases) {
        CResampler r;
        r.ParseSettings(CnOptions((std::string("/resample_func=") + c.impl).c_str()));
        ASSERT_TRUE(r.SetDestination(10, 10, c.asked, true));
        EXPECT_EQ(r.GetDestination().bpp(), c.made) << c.impl << " " << c.asked;
    }
    CResampler screen;
    screen.ParseSettings(CnOptions("/resample_func=cpp"));
    // -1 asks for the screen's depth.
    ASSERT_TRUE(screen.SetDestination(4, 4, -1, true));
    EXPECT_EQ(screen.GetDestination().bpp(), 32); // the platform's screen
}

// Every filter on both reductions and enlargements, and on axes that go different ways, against
// a double-precision computation; the implementations within one grey level of it and of each
// other.
TEST(Resampler, EveryFilterMatchesTheDoublePrecisionReference)
{
    Picture const src = make_picture(37, 23);
    struct Size {
        int32_t w, h;
    };
    // From 37 x 23: reduce both axes, enlarge both, reduce the width while the height grows, keep
    // the width while the height shrinks, and double the width at the same height.
    Size const sizes[] = { { 13, 9 }, { 80, 50 }, { 13, 50 }, { 37, 9 }, { 74, 23 } };
    for (int32_t filter = 0; filter < kFilterCount; ++filter) {
        int32_t const shrink = filter;
        // "ss" has no kernel to enlarge with, so its enlarge filter is bilinear.
        int32_t const enlarge = filter == kFilterSs ? kFilterBilinear : filter;
        for (auto const s : sizes) {
            Pixels const want = reference(src, s.w, s.h, shrink, enlarge);
            Pixels first;
            for (auto const& v : kVariants) {
                Pixels const got = run(v, shrink, enlarge, src, s.w, s.h);
                EXPECT_LE(max_difference(got, want), 1)
                    << resample_filter_name(filter) << " " << v.label << " " << s.w << "x" << s.h;
                // The first variant's output is the baseline that every later one must match
                // within one level.
                if (first.empty())
                    first = got;
                else
                    EXPECT_LE(max_difference(got, first), 1) << v.label;
            }
        }
    }
}

TEST(Resampler, VectorLevelsAgreeToTheBit)
{
    Picture const src = make_picture(101, 67);
    for (char const* impl : { "asm", "sse" }) {
        // Width 101 to 29 and height 67 to 150 with lanczos3 both ways; within each implementation
        // every vector level must give exactly the plain loop's bytes.
        Pixels const plain
            = run({ impl, SimdLevel::Plain, "" }, kFilterLanczos3, kFilterLanczos3, src, 29, 150);
        EXPECT_EQ(run({ impl, SimdLevel::Sse2, "" }, kFilterLanczos3, kFilterLanczos3, src, 29, 150), plain);
        EXPECT_EQ(run({ impl, SimdLevel::Sse41, "" }, kFilterLanczos3, kFilterLanczos3, src, 29, 150), plain);
        EXPECT_EQ(run({ impl, SimdLevel::Avx2, "" }, kFilterLanczos3, kFilterLanczos3, src, 29, 150), plain);
    }
}

// The vector loops give every column entry the table's full count of taps, unrolled for the
// usual counts and four pixels at a time: each count, clips starting anywhere and ending in a
// part of a step of four, and both packed depths still agree with the plain loops to the bit.
TEST(Resampler, VectorLevelsAgreeToTheBitForEveryTapCount)
{
    Picture const src = make_picture(101, 67);
    struct Case {
        int32_t filter;
        int32_t dw, dh;
    };
    Case const cases[] = {
        { kFilterSs, 67, 40 }, // 2 taps a column
        { kFilterSs, 40, 30 }, // 3
        { kFilterSs, 29, 20 }, // 4
        { kFilterSs, 19, 14 }, // 6
        { kFilterNearest, 150, 90 }, // 1
        { kFilterBilinear, 150, 90 }, // 3
        { kFilterLanczos2, 211, 101 }, // 5
        { kFilterLanczos3, 160, 70 }, // 7
        { kFilterBilinear, 67, 40 }, // 5, reducing
        { kFilterLanczos3, 40, 30 }, // 17, reducing
    };
    // The first clip is larger than the destination; the others start at odd columns and end
    // inside a step of four.
    Rect const clips[] = { { 0, 0, 1000, 1000 }, { 3, 1, 10, 8 }, { 1, 0, 2, 5 }, { 5, 2, 18, 4 } };
    for (char const* impl : { "asm", "sse" })
        for (auto const& c : cases)
            for (int32_t bpp : { 16, 32 })
                for (Rect const& clip : clips) {
                    // The "ss" cases reduce both axes, so their enlarge filter only has to be a
                    // valid one.
                    int32_t const enlarge = c.filter == kFilterSs ? kFilterLanczos2 : c.filter;
                    Pixels const plain
                        = run({ impl, SimdLevel::Plain, "" }, c.filter, enlarge, src, c.dw, c.dh, bpp, &clip);
                    // ASSERT stops at the first mismatch instead of reporting every nested case
                    // after it.
                    for (SimdLevel level : { SimdLevel::Sse2, SimdLevel::Sse41, SimdLevel::Avx2 })
                        ASSERT_EQ(
                            run({ impl, level, "" }, c.filter, enlarge, src, c.dw, c.dh, bpp, &clip), plain)
                            << impl << " " << resample_filter_name(c.filter) << " " << c.dw << "x" << c.dh
                            << " " << bpp << " bits, clip from " << clip.left << "," << clip.top << " level "
                            << int(level);
                }
}

TEST(Resampler, ConstantColourStaysConstant)
{
    // Every weight row sums to 1, so a constant picture must stay exact at every pixel.
    Picture const src = make_constant(40, 30, 10, 128, 250);
    for (int32_t filter = 0; filter < kFilterCount; ++filter)
        for (auto const& v : kVariants)
            for (auto [w, h] : { std::pair { 17, 11 }, std::pair { 81, 67 } }) {
                // For "ss", the growing size is skipped; the reducing size never uses its enlarge
                // filter, 0.
                if (filter == kFilterSs && w > 40) continue;
                Pixels const got = run(v, filter, filter == kFilterSs ? 0 : filter, src, w, h);
                for (size_t i = 0; i < got.size(); i += 3)
                    ASSERT_TRUE(got[i] == 10 && got[i + 1] == 128 && got[i + 2] == 250)
                        << resample_filter_name(filter) << " " << v.label << " " << w << " pixel " << i / 3;
            }
}

// "blackman" enlarging twice: every other destination pixel sits half-way between two source
// pixels, where the window's weights are -1.4e-17. Those pixels used to come out black.
TEST(Resampler, BlackmanEnlargingHasNoBlackGrid)
{
    // A mid-grey 16 x 16 picture enlarged to 32 x 32.
    Picture const src = make_constant(16, 16, 90, 90, 90);
    for (auto const& v : kVariants) {
        Pixels const got = run(v, kFilterBlackman, kFilterBlackman, src, 32, 32);
        // The smallest byte of the whole output must still be 90.
        EXPECT_EQ(*std::min_element(got.begin(), got.end()), 90) << v.label;
    }
}

// Only the widths choose between the shrink and the enlarge filter, for both axes: equal widths
// enlarge also while the height shrinks, and a shrinking width shrinks also a growing height.
TEST(Resampler, TheWidthsChooseTheFilter)
{
    Picture const src = make_picture(37, 23);
    struct Case {
        int32_t w, h;
        int32_t columns, rows; // the filters the two axes must show
    };
    // Box reduces and bilinear enlarges. At width 37 both axes enlarge, though the height falls
    // from 23 to 9; at width 13 both reduce, though the height grows to 50.
    Case const cases[] = {
        { 37, 9, kFilterBilinear, kFilterBilinear },
        { 74, 11, kFilterBilinear, kFilterBilinear },
        { 13, 50, kFilterBox, kFilterBox },
        { 13, 9, kFilterBox, kFilterBox },
    };
    for (auto const& c : cases) {
        // Builds the expected bytes from each case's two named filters rather than from
        // reference's own choice.
        Pixels const want = [&] {
            auto const wx = ref_axis(c.columns, c.w, src.width);
            auto const wy = ref_axis(c.rows, c.h, src.height);
            Pixels out;
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        double sum = 0;
                        for (int32_t j = 0; j < src.height; ++j)
                            for (int32_t i = 0; i < src.width; ++i)
                                sum += wy[size_t(y)][size_t(j)] * wx[size_t(x)][size_t(i)] * src.at(i, j, ch);
                        out.push_back(uint8_t(std::clamp(std::nearbyint(sum), 0.0, 255.0)));
                    }
            return out;
        }();
        for (auto const& v : kVariants)
            EXPECT_LE(max_difference(run(v, kFilterBox, kFilterBilinear, src, c.w, c.h), want), 1)
                << v.label << " " << c.w << "x" << c.h;
    }
}

// "ss" reducing the width while the height grows would fail table building and leave nothing
// drawn (or throw out of SetDestination): the height then takes the enlarge filter instead.
TEST(Resampler, AreaAveragingWhenOnlyTheWidthShrinks)
{
    // 40 x 10 to 20 x 25: the columns area-average and the growing rows take bilinear.
    Picture const src = make_picture(40, 10);
    for (auto const& v : kVariants) {
        CResampler r;
        r.ParseSettings(CnOptions(
            (std::string("/resample_func=") + v.impl + " /sh_filter=ss /en_filter=bilinear").c_str()));
        // The source is set before the destination, the reverse of run().
        ASSERT_TRUE(r.SetSource(src.width, src.height, 24, src.row_bytes, src.bytes.data()));
        ASSERT_TRUE(r.SetDestination(20, 25, 24, true));
        ASSERT_TRUE(r.IsReady());
        r.Run();
        EXPECT_LE(max_difference(read_destination(r.GetDestination()),
                      reference(src, 20, 25, kFilterSs, kFilterBilinear)),
            1)
            << v.label;
    }
}

TEST(Resampler, SixteenBitDestinationPacks565)
{
    Picture const src = make_picture(30, 20);
    // Of the implementations, cpp and sse write 16 bits; asm would widen to 24.
    for (char const* impl : { "cpp", "sse" }) {
        Variant const v { impl, SimdLevel::Sse41, impl };
        Pixels const wide = run(v, kFilterBicubic, kFilterBicubic, src, 17, 41, 24);
        Pixels const packed = run(v, kFilterBicubic, kFilterBicubic, src, 17, 41, 16);
        ASSERT_EQ(wide.size(), packed.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            // Index 1 of each triple is green, which 5-6-5 keeps to 6 bits (mask 0xFC); blue and
            // red keep 5 (0xF8). The packed output must equal the 24-bit output cut to those bits.
            uint8_t const mask = (i % 3 == 1) ? 0xFC : 0xF8;
            EXPECT_EQ(packed[i], wide[i] & mask) << impl << " " << i;
        }
    }
}

TEST(Resampler, SourcesOfEveryDepth)
{
    // 2 x 2 pixels: white in 5-6-5, then a 32-bit source whose fourth byte is not zero.
    uint16_t const white[4] = { 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
    // The fourth byte of each pixel is 99 and must not reach the output.
    uint8_t const bgrx[16] = { 1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99 };
    for (char const* impl : { "cpp", "asm", "sse", "none" }) {
        CResampler r;
        r.ParseSettings(CnOptions((std::string("/resample_func=") + impl + " /en_filter=nearest").c_str()));
        ASSERT_TRUE(r.SetDestination(2, 2, 32, true));
        // Rows of 4 bytes, two 16-bit pixels each.
        ASSERT_TRUE(r.SetSource(2, 2, 16, 4, reinterpret_cast<uint8_t const*>(white)));
        r.Run();
        // White in 5-6-5 must come out as 255 in every channel, not as 248 or 252.
        EXPECT_EQ(read_destination(r.GetDestination()), Pixels(12, 255)) << impl;
        ASSERT_TRUE(r.SetSource(2, 2, 32, 8, bgrx));
        r.Run();
        EXPECT_EQ(read_destination(r.GetDestination()), (Pixels { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }))
            << impl;
        // Only a 32-bit destination has a fourth byte, and it must be written 0.
        if (r.GetDestination().bpp() == 32) {
            EXPECT_EQ(r.GetDestination().bits()[3], 0) << impl;
        }
        // An 8-bit source is refused, and the refusal also leaves the resampler not ready.
        EXPECT_FALSE(r.SetSource(2, 2, 8, 4, bgrx));
        EXPECT_FALSE(r.IsReady());
    }
}

TEST(Resampler, OnlyTheClipIsWritten)
{
    Picture const src = make_picture(20, 20);
    for (auto const& v : kVariants) {
        CResampler r;
        r.ParseSettings(CnOptions(settings(v.impl, kFilterLanczos2, kFilterLanczos2).c_str()));
        r.SetSimdLevel(v.simd);
        ASSERT_TRUE(r.SetDestination(30, 30, 24, true));
        ASSERT_TRUE(r.SetSource(src.width, src.height, 24, src.row_bytes, src.bytes.data()));
        CnImg& img = r.GetDestination();
        // Every destination byte is 0x5A, so any write outside the clip shows.
        std::fill(img.bits(), img.bits() + img.image_size(), 0x5A);
        // Starts at column 30, the destination's width, so it covers no pixel.
        Rect const outside { 30, 0, 40, 30 };
        r.Run(&outside);
        Pixels const untouched = read_destination(img);
        EXPECT_EQ(untouched, Pixels(30 * 30 * 3, 0x5A));
        // Columns 5..11 from row 7 down: the inside must match a full run, and the 0x5A must
        // remain everywhere else.
        Rect const clip { 5, 7, 12, 30 };
        r.Run(&clip);
        Pixels const got = read_destination(img);
        Pixels const full = run(v, kFilterLanczos2, kFilterLanczos2, src, 30, 30);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 30; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    size_t const i = size_t((y * 30 + x) * 3 + ch);
                    bool const inside = x >= 5 && x < 12 && y >= 7;
                    ASSERT_EQ(got[i], inside ? full[i] : 0x5A) << v.label << " " << x << "," << y;
                }
    }
}

TEST(Resampler, BottomUpDestination)
{
    Picture const src = make_picture(9, 7);
    for (auto const& v : kVariants) {
        CResampler r;
        r.ParseSettings(CnOptions(settings(v.impl, kFilterBilinear, kFilterBilinear).c_str()));
        r.SetSimdLevel(v.simd);
        // false asks for bottom-up rows.
        ASSERT_TRUE(r.SetDestination(18, 14, 24, false));
        ASSERT_TRUE(r.SetSource(src.width, src.height, 24, src.row_bytes, src.bytes.data()));
        r.Run();
        EXPECT_FALSE(r.GetDestination().is_top_down());
        // read_destination reorders the rows, so the bytes must equal a top-down run's.
        EXPECT_EQ(
            read_destination(r.GetDestination()), run(v, kFilterBilinear, kFilterBilinear, src, 18, 14));
    }
}

TEST(Resampler, NoneCopiesWithoutScaling)
{
    Picture const src = make_picture(10, 6);
    CResampler r;
    r.ParseSettings(CnOptions("/resample_func=none"));
    ASSERT_TRUE(r.SetDestination(7, 8, 32, true));
    ASSERT_EQ(r.GetDestination().bpp(), 24);
    ASSERT_TRUE(r.SetSource(src.width, src.height, 24, src.row_bytes, src.bytes.data()));
    CnImg& img = r.GetDestination();
    std::fill(img.bits(), img.bits() + img.image_size(), 0);
    r.Run();
    Pixels const got = read_destination(img);
    // The 10 x 6 source lands at the origin unscaled: columns past 7 are dropped, and rows 6 and
    // 7, below the source, stay 0.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 7; ++x)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(got[size_t((y * 7 + x) * 3 + ch)], y < 6 ? src.at(x, y, ch) : 0);
}

// A fresh resampler given its destination before any source has no source size to build tables
// for; that used to divide by zero.
TEST(Resampler, ZeroSizesBuildNothing)
{
    Picture const src = make_picture(8, 8);
    CResampler r;
    // With no source there are no tables to build, and Run must do nothing.
    EXPECT_TRUE(r.SetDestination(16, 16, 24, true));
    EXPECT_FALSE(r.IsReady());
    r.Run();
    // Zero width, zero height and null pixels are each refused.
    EXPECT_FALSE(r.SetSource(0, 8, 24, 24, src.bytes.data()));
    EXPECT_FALSE(r.SetSource(8, 0, 24, 24, src.bytes.data()));
    EXPECT_FALSE(r.SetSource(8, 8, 24, 24, nullptr));
    EXPECT_FALSE(r.IsReady());
    // A refused zero-width destination leaves no usable one behind, so a valid source afterwards
    // still does not make the resampler ready.
    EXPECT_FALSE(r.SetDestination(0, 16, 24, true));
    r.Run();
    EXPECT_TRUE(r.SetSource(8, 8, 24, src.row_bytes, src.bytes.data()));
    EXPECT_FALSE(r.IsReady());
}

TEST(Resampler, ClosedDoesNothing)
{
    Picture const src = make_picture(8, 8);
    CResampler r;
    // After Close every setter fails, Run does nothing and no destination image remains.
    r.Close();
    EXPECT_FALSE(r.SetDestination(16, 16, 24, true));
    EXPECT_FALSE(r.SetSource(8, 8, 24, src.row_bytes, src.bytes.data()));
    r.Run();
    EXPECT_FALSE(r.IsReady());
    EXPECT_FALSE(r.GetDestination().is_valid());
}

TEST(Resampler, ImplementationChangeDropsTheDestination)
{
    Picture const src = make_picture(8, 8);
    CResampler r;
    r.ParseSettings(CnOptions("/resample_func=cpp"));
    ASSERT_TRUE(r.SetDestination(16, 16, 24, true));
    ASSERT_TRUE(r.SetSource(8, 8, 24, src.row_bytes, src.bytes.data()));
    // Changing the implementation drops the destination and clears readiness.
    r.ParseSettings(CnOptions("/resample_func=sse"));
    EXPECT_FALSE(r.GetDestination().is_valid());
    EXPECT_FALSE(r.IsReady());
    ASSERT_TRUE(r.SetDestination(16, 16, 24, true));
    r.Run(); // the source was converted for "cpp": nothing drawn, nothing read amiss
    // A source set again is converted for "sse", and the destination made from 24 asked bits is
    // 32.
    ASSERT_TRUE(r.SetSource(8, 8, 24, src.row_bytes, src.bytes.data()));
    r.Run();
    EXPECT_EQ(r.GetDestination().bpp(), 32);
}

// The row converters of every level, at every count around their four-pixel steps: exact
// pixels, and nothing written past the row.
TEST(Resampler, RowConvertersStayInsideTheRow)
{
    // Counts 0 to 21 give up to five full steps of four and every remainder, including none.
    for (SimdLevel level : { SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Sse41, SimdLevel::Avx2 })
        for (int32_t count = 0; count <= 21; ++count) {
            std::vector<uint8_t> bgr(size_t(count) * 3), bgrx(size_t(count) * 4);
            for (size_t i = 0; i < bgr.size(); ++i)
                bgr[i] = uint8_t(i * 7 + 1);
            // 16 guard bytes of 0xCD follow the row, and the first must survive.
            std::vector<uint8_t> wide(bgrx.size() + 16, 0xCD);
            resample_loops::bgr_to_bgrx(level, bgr.data(), wide.data(), count);
            for (int32_t p = 0; p < count; ++p)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(wide[size_t(4 * p + ch)], ch < 3 ? bgr[size_t(3 * p + ch)] : 0) << count;
            EXPECT_EQ(wide[bgrx.size()], 0xCD) << count;
            for (size_t i = 0; i < bgrx.size(); ++i)
                bgrx[i] = uint8_t(i * 5 + 3);
            std::vector<uint8_t> narrow(bgr.size() + 16, 0xCD);
            resample_loops::bgrx_to_bgr(level, bgrx.data(), narrow.data(), count);
            for (int32_t p = 0; p < count; ++p)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(narrow[size_t(3 * p + ch)], bgrx[size_t(4 * p + ch)]) << count;
            EXPECT_EQ(narrow[bgr.size()], 0xCD) << count;
        }
}

// Sums in which the order of the additions shows: each entry's even taps cancel two large
// values (1e7 and -1e7) while its odd taps carry fractions that one running sum would lose. Every
// vector level, whatever the tap count, clip start or end inside a step of four, and with the
// taps a table entry lacks, must still add even and odd taps apart, in tap order, as the plain
// loop does; and the taps past an entry's last (weight 0) must change nothing.
TEST(Resampler, HorizontalSumsKeepThePlainOrder)
{
    for (int32_t taps = 1; taps <= 9; ++taps) {
        int32_t const columns = 11;
        int32_t const stride = taps + 2; // each entry reads pixels of its own
        // The pixels the entries read, then `taps` pixels of padding, 4 floats each.
        std::vector<float> row(size_t(columns * stride + taps) * 4, 0.0f);
        std::vector<float> weights(size_t(columns * taps), 0.0f);
        // Each entry holds its weights, then the first and last pixel index it reads.
        std::vector<sip::Contribution> table(static_cast<size_t>(columns));
        for (int32_t x = 0; x < columns; ++x) {
            // n = 1 + x % taps: with 4 taps, entries 0..4 use 1, 2, 3, 4 and 1 taps.
            int32_t const n = 1 + (x + taps) % taps; // 1 .. taps taps in use
            table[size_t(x)] = { weights.data() + size_t(x * taps), x * stride, x * stride + n - 1 };
            for (int32_t k = 0; k < n; ++k) {
                // Every fourth tap weighs 0.75 and the others 1, so the sums also depend on the
                // weights.
                weights[size_t(x * taps + k)] = k % 4 == 3 ? 0.75f : 1.0f;
                for (int ch = 0; ch < 4; ++ch) {
                    float const fraction = 0.3f + 0.11f * float(ch + x + k);
                    // Floats near 1e7 are whole numbers, so 1e7 + 40.41 loses its .41; the result
                    // keeps the fractions only if the large values cancel apart from them.
                    float const v = k % 4 == 0 ? 1e7f : k % 4 == 2 ? -1e7f : 40.0f + fraction;
                    row[size_t(x * stride + k) * 4 + size_t(ch)] = v;
                }
            }
        }
        // Both packed depths, with clips starting at 0, 1 and 3 and ending at 11 or 9.
        for (int32_t dst_bpp : { 16, 32 })
            for (int32_t x0 : { 0, 1, 3 })
                for (int32_t x1 : { columns, columns - 2 }) {
                    // 0xCD in every byte, so the bytes outside x0..x1 must match too.
                    std::vector<uint8_t> plain(size_t(columns) * 4, 0xCD);
                    resample_loops::horizontal4(
                        SimdLevel::Plain, row.data(), table.data(), taps, x0, x1, plain.data(), dst_bpp);
                    for (SimdLevel level : { SimdLevel::Sse2, SimdLevel::Sse41, SimdLevel::Avx2 }) {
                        std::vector<uint8_t> got(size_t(columns) * 4, 0xCD);
                        resample_loops::horizontal4(
                            level, row.data(), table.data(), taps, x0, x1, got.data(), dst_bpp);
                        ASSERT_EQ(got, plain) << taps << " taps, " << dst_bpp << " bits, " << x0 << ".." << x1
                                              << ", level " << int(level);
                    }
                }
    }
}

namespace {

// The test picture at 16, 24 or 32 bits, rows `row_bytes` apart; with `bottom_up` the rows lie
// bottom-up in memory and `first` points at row 0 with negative row bytes.
struct Source {
    std::vector<uint8_t> bytes;
    int32_t row_bytes;
    uint8_t const* first;
};

Source make_source(Picture const& p, int32_t bpp, bool bottom_up)
{
    // Example, 45 wide at 24 bits: (135 + 7) & ~3 = 140, leaving five bytes of 0x99 after the row.
    int32_t const stride = (p.width * (bpp / 8) + 3 + 4) & ~3; // a few bytes past each row
    Source s { std::vector<uint8_t>(size_t(stride) * size_t(p.height), 0x99), stride, nullptr };
    for (int32_t y = 0; y < p.height; ++y) {
        uint8_t* row = s.bytes.data() + size_t(bottom_up ? p.height - 1 - y : y) * size_t(stride);
        for (int32_t x = 0; x < p.width; ++x) {
            uint8_t const b = p.at(x, y, 0), g = p.at(x, y, 1), r = p.at(x, y, 2);
            if (bpp == 16) {
                uint16_t const v = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
            } else {
                uint8_t* px = row + (bpp / 8) * x;
                px[0] = b;
                px[1] = g;
                px[2] = r;
                // A 32-bit pixel's fourth byte is x + y, mostly non-zero.
                if (bpp == 32) px[3] = uint8_t(x + y);
            }
        }
    }
    // Bottom-up: row 0 is the last row in memory and row_bytes is negative, so row y starts at
    // first + y * row_bytes.
    s.first = bottom_up ? s.bytes.data() + size_t(p.height - 1) * size_t(stride) : s.bytes.data();
    if (bottom_up) s.row_bytes = -stride;
    return s;
}

} // namespace

// A borrowed source is read in place or converted a few rows at a time while each run walks
// down the rows table: whatever the depth, row order in memory, implementation and level, and
// with runs whose clips start and end at any row (a later clip above an earlier one included),
// the output is the copy's.
TEST(Resampler, BorrowedSourceGivesTheCopysOutput)
{
    Picture const pic = make_picture(45, 31);
    struct Size {
        int32_t w, h;
    };
    // The clips jump up and down: rows 9..16, then 0..2 above them, then 17 onward, then 3..8.
    Rect const clips[] = { { 0, 9, 1000, 17 }, { 2, 0, 30, 3 }, { 0, 17, 1000, 1000 }, { 5, 3, 9, 9 } };
    for (int32_t bpp : { 16, 24, 32 })
        for (bool bottom_up : { false, true }) {
            Source const src = make_source(pic, bpp, bottom_up);
            for (auto const& v : kVariants)
                for (Size const size : { Size { 19, 13 }, Size { 70, 50 } }) {
                    // out[0] comes from a copied source and out[1] from a borrowed one.
                    Pixels out[2];
                    for (int borrowed = 0; borrowed < 2; ++borrowed) {
                        CResampler r;
                        r.ParseSettings(CnOptions(settings(v.impl, kFilterSs, kFilterLanczos3).c_str()));
                        r.SetSimdLevel(v.simd);
                        ASSERT_TRUE(r.SetDestination(size.w, size.h, 32, true));
                        ASSERT_TRUE(borrowed
                                ? r.BorrowSource(pic.width, pic.height, bpp, src.row_bytes, src.first)
                                : r.SetSource(pic.width, pic.height, bpp, src.row_bytes, src.first));
                        for (Rect const& clip : clips)
                            r.Run(&clip);
                        out[borrowed] = read_destination(r.GetDestination());
                    }
                    ASSERT_EQ(out[1], out[0])
                        << v.label << " " << bpp << " bits" << (bottom_up ? " bottom-up" : "") << " to "
                        << size.w << "x" << size.h;
                }
        }
}

// The copy is the caller's pixels as they were at SetSource(); a borrowed source is read as the
// pixels are at each Run(), never from rows converted for an earlier run.
TEST(Resampler, BorrowedSourceShowsPixelsAsTheyAreAtEachRun)
{
    Picture const pic = make_picture(40, 30);
    for (int32_t bpp : { 24, 32 }) {
        Source src = make_source(pic, bpp, false);
        Source const before = src;
        Source changed = src;
        for (size_t i = 0; i < changed.bytes.size(); ++i)
            changed.bytes[i] = uint8_t(changed.bytes[i] ^ (i * 13));
        for (auto const& v : kVariants) {
            auto output = [&](Source const& pixels) {
                CResampler r;
                r.ParseSettings(CnOptions(settings(v.impl, kFilterSs, kFilterBilinear).c_str()));
                r.SetSimdLevel(v.simd);
                EXPECT_TRUE(r.SetDestination(23, 17, 32, true));
                EXPECT_TRUE(r.SetSource(pic.width, pic.height, bpp, pixels.row_bytes, pixels.bytes.data()));
                r.Run();
                return read_destination(r.GetDestination());
            };
            Pixels const want_before = output(before), want_changed = output(changed);
            // Makes sure the change is large enough to show in the output.
            ASSERT_NE(want_before, want_changed);

            CResampler copied, borrowed;
            for (CResampler* r : { &copied, &borrowed }) {
                r->ParseSettings(CnOptions(settings(v.impl, kFilterSs, kFilterBilinear).c_str()));
                r->SetSimdLevel(v.simd);
                ASSERT_TRUE(r->SetDestination(23, 17, 32, true));
            }
            // Restores the original bytes into the buffer that both resamplers are about to be
            // given.
            src.bytes = before.bytes;
            ASSERT_TRUE(copied.SetSource(pic.width, pic.height, bpp, src.row_bytes, src.bytes.data()));
            ASSERT_TRUE(borrowed.BorrowSource(pic.width, pic.height, bpp, src.row_bytes, src.bytes.data()));
            borrowed.Run();
            EXPECT_EQ(read_destination(borrowed.GetDestination()), want_before) << v.label << " " << bpp;
            // Overwrites the bytes in place, so the address given to BorrowSource still points at
            // them, while copied keeps the old pixels.
            std::copy(changed.bytes.begin(), changed.bytes.end(), src.bytes.begin());
            // The last row first: it reads the source rows the previous run read last.
            Rect const bottom { 0, 16, 23, 17 };
            copied.Run(&bottom);
            borrowed.Run(&bottom);
            // The last 23 pixels are the one row the bottom clip wrote.
            auto last_row = [](Pixels const& p) { return Pixels(p.end() - 23 * 3, p.end()); };
            EXPECT_EQ(last_row(read_destination(copied.GetDestination())), last_row(want_before)) << v.label;
            EXPECT_EQ(last_row(read_destination(borrowed.GetDestination())), last_row(want_changed))
                << v.label;
            copied.Run();
            borrowed.Run();
            // After full runs, copied still shows the old picture and borrowed shows the new one.
            EXPECT_EQ(read_destination(copied.GetDestination()), want_before) << v.label << " " << bpp;
            EXPECT_EQ(read_destination(borrowed.GetDestination()), want_changed) << v.label << " " << bpp;
        }
    }
}

// One resampler borrowing one source after another, each wider or taller than the last and
// converted row by row: every run reads its own source in full, as a copy of it would.
TEST(Resampler, BorrowedSourcesOneAfterAnother)
{
    for (auto const& v : kVariants) {
        CResampler borrowing;
        borrowing.ParseSettings(CnOptions(settings(v.impl, kFilterSs, kFilterLanczos3).c_str()));
        borrowing.SetSimdLevel(v.simd);
        // Pictures 9, 40, 23 and 121 wide, each half as tall plus 3.
        for (int32_t const size : { 9, 40, 23, 121 }) {
            Picture const pic = make_picture(size, size / 2 + 3);
            Source const src = make_source(pic, 16, false); // converted by every implementation
            CResampler copying;
            copying.ParseSettings(CnOptions(settings(v.impl, kFilterSs, kFilterLanczos3).c_str()));
            copying.SetSimdLevel(v.simd);
            for (CResampler* r : { &borrowing, &copying })
                ASSERT_TRUE(r->SetDestination(31, 17, 32, true));
            // The same resampler borrows each new source, while a new copying resampler is made
            // every time as the baseline.
            ASSERT_TRUE(borrowing.BorrowSource(pic.width, pic.height, 16, src.row_bytes, src.first));
            ASSERT_TRUE(copying.SetSource(pic.width, pic.height, 16, src.row_bytes, src.first));
            borrowing.Run();
            copying.Run();
            ASSERT_EQ(
                read_destination(borrowing.GetDestination()), read_destination(copying.GetDestination()))
                << v.label << " " << size;
        }
    }
}
