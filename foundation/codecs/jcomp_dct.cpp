#include "foundation/codecs/jcomp_dct.h"

#include "foundation/codecs/target_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

JCompDct::JCompDct()
{
    for (int n = 0; n < 8; ++n) {
        m_cos[0][n] = 1.0 / 1.41421356;
        for (int k = 1; k < 8; ++k)
            m_cos[k][n] = std::cos((2 * n + 1) * k * std::numbers::pi / 16);
    }
    for (std::size_t k = 0; k < 8; ++k)
        for (std::size_t n = 0; n < 8; ++n)
            m_cos_quarter[k][n] = 0.25 * m_cos[k][n];
}

void JCompDct::forward(std::array<int, 64> const& samples, std::array<int, 64>& coefficients) const
{
    double rows[8][8]; // rows[y][u] = sum over x of c[u][x] f[y][x]
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t u = 0; u < 8; ++u) {
            double sum = 0;
            for (std::size_t x = 0; x < 8; ++x)
                sum += m_cos[u][x] * samples[y * 8 + x];
            rows[y][u] = sum;
        }
    }
    for (std::size_t v = 0; v < 8; ++v) {
        for (std::size_t u = 0; u < 8; ++u) {
            double sum = 0;
            for (std::size_t y = 0; y < 8; ++y)
                sum += m_cos_quarter[v][y] * rows[y][u];
            coefficients[v * 8 + u] = static_cast<int>(std::nearbyint(sum));
        }
    }
}

namespace {

using Vec4 = double __attribute__((vector_size(32)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

// Garbage coefficients must not overflow the integer conversion; real ones stay far inside.
constexpr double kLimit = 60000.0;
constexpr double kBias = 65536.5; // floor(x + 0.5) by truncation of a positive number

inline int to_sample(double value)
{
    return static_cast<int>(std::clamp(value, -kLimit, kLimit) + kBias) - 65536 + 128;
}

// The inverse transform, in two passes; rows and columns of zeros are skipped (their terms are
// exact zeros) and the rest are summed in ascending order. Built twice: for processors with AVX2
// and for all others. (The passes are written out here rather than in helpers: vector code in a
// helper would be lowered for the baseline processor before it is inlined.)
KRB_AVX2_CLONES void inverse_block(double const (*cosines)[8], double const (*quarters)[8],
    std::int32_t const* coefficients, unsigned halves, unsigned columns, int* out, int out_stride)
{
    // Pass 1, per half (columns 0-3, 4-7) of the coefficient rows, the columns in the lanes:
    // t[y][u] = sum over v of c[v][y] F[v][u], using c[k][7 - n] = (-1)^k c[k][n]: the sums over
    // even v and over odd v are formed for y = 0..3 and give t[y] and t[7 - y] as their sum and
    // difference.
    alignas(32) double t[8][8];
    for (int half = 0; half < 2; ++half) {
        unsigned const rows = (halves >> (8 * half)) & 0xFFu;
        if (!rows) continue;
        Vec4 even[4] = {}, odd[4] = {};
        for (unsigned m = rows & 0x55u; m; m &= m - 1) {
            unsigned const v = static_cast<unsigned>(__builtin_ctz(m));
            Int4 row;
            std::memcpy(&row, coefficients + v * 8 + static_cast<unsigned>(half) * 4, sizeof row);
            Vec4 const f = __builtin_convertvector(row, Vec4);
            for (int y = 0; y < 4; ++y)
                even[y] += cosines[v][y] * f;
        }
        for (unsigned m = rows & 0xAAu; m; m &= m - 1) {
            unsigned const v = static_cast<unsigned>(__builtin_ctz(m));
            Int4 row;
            std::memcpy(&row, coefficients + v * 8 + static_cast<unsigned>(half) * 4, sizeof row);
            Vec4 const f = __builtin_convertvector(row, Vec4);
            for (int y = 0; y < 4; ++y)
                odd[y] += cosines[v][y] * f;
        }
        for (int y = 0; y < 4; ++y) {
            Vec4 const sum = even[y] + odd[y];
            Vec4 const difference = even[y] - odd[y];
            std::memcpy(t[y] + half * 4, &sum, sizeof sum);
            std::memcpy(t[7 - y] + half * 4, &difference, sizeof difference);
        }
    }

    // Pass 2, four rows y at a time, the outputs x = 0..3 in the lanes: out[y][x] = sum over u of
    // t[y][u] (c[u][x] / 4), and x = 7..4 from the difference of the even-u and odd-u sums; then
    // rounded (floor of x + 0.5, by truncation after a bias), limited to +-kLimit and moved by
    // 128. The limit is applied to the integers: the truncation is exact within the limit and
    // keeps each side of it beyond.
    Int8 const low = Int8 {} + static_cast<std::int32_t>(65536 - kLimit);
    Int8 const high = Int8 {} + static_cast<std::int32_t>(65536 + kLimit);
    for (int y0 = 0; y0 < 8; y0 += 4) {
        Vec4 even[4] = {}, odd[4] = {};
        for (unsigned m = columns & 0x55u; m; m &= m - 1) {
            unsigned const u = static_cast<unsigned>(__builtin_ctz(m));
            Vec4 q;
            std::memcpy(&q, quarters[u], sizeof q);
            for (int i = 0; i < 4; ++i)
                even[i] += t[y0 + i][u] * q;
        }
        for (unsigned m = columns & 0xAAu; m; m &= m - 1) {
            unsigned const u = static_cast<unsigned>(__builtin_ctz(m));
            Vec4 q;
            std::memcpy(&q, quarters[u], sizeof q);
            for (int i = 0; i < 4; ++i)
                odd[i] += t[y0 + i][u] * q;
        }
        for (int i = 0; i < 4; ++i) {
            Int4 const left = __builtin_convertvector(even[i] + odd[i] + kBias, Int4);
            Int4 const right = __builtin_convertvector(even[i] - odd[i] + kBias, Int4);
            Int8 row = __builtin_shufflevector(left, right, 0, 1, 2, 3, 7, 6, 5, 4);
            row = row < low ? low : row;
            row = row > high ? high : row;
            row -= 65536 - 128;
            std::memcpy(out + (y0 + i) * out_stride, &row, sizeof row);
        }
    }
}

} // namespace

void JCompDct::inverse(
    std::int32_t const* coefficients, unsigned halves, unsigned columns, int* out, int out_stride) const
{
    if (halves <= 1 && columns <= 1) {
        // A block with at most its DC term is flat: one value, computed as the full sums would.
        int const sample = to_sample(m_cos_quarter[0][0] * (m_cos[0][0] * coefficients[0]));
        for (int y = 0; y < 8; ++y)
            std::fill(out + y * out_stride, out + y * out_stride + 8, sample);
        return;
    }
    inverse_block(m_cos, m_cos_quarter, coefficients, halves, columns, out, out_stride);
}
