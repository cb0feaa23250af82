#include "foundation/codecs/jcomp_dct.h"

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
using Int4 = int __attribute__((vector_size(16)));

// Garbage coefficients must not overflow the integer conversion; real ones stay far inside.
constexpr double kLimit = 60000.0;
constexpr double kBias = 65536.5; // floor(x + 0.5) by truncation of a positive number

inline int to_sample(double value)
{
    return static_cast<int>(std::clamp(value, -kLimit, kLimit) + kBias) - 65536 + 128;
}

// The two passes of the inverse transform. Each pass is the matrix product of its 1-D transform,
// using c[k][7 - n] = (-1)^k c[k][n]: the even-k and odd-k halves of the sum are formed once
// and give the outputs n and 7 - n as their sum and difference. Rows and columns of zero
// coefficients are skipped. Built twice: for processors with AVX2 and for all others.
__attribute__((target_clones("avx2", "default"))) void inverse_block(double const (*cosines)[8],
    double const (*quarters)[8], std::int32_t const* coefficients, unsigned rows, unsigned columns, int* out,
    int out_stride)
{
    // Pass 1, over v for every column u at once: t[y][u] = sum over v of c[v][y] F[v][u], the
    // columns 0-3 in t_low and 4-7 in t_high.
    Vec4 even_low[4] = {}, even_high[4] = {}, odd_low[4] = {}, odd_high[4] = {};
#pragma GCC unroll 4
    for (unsigned v = 0; v < 8; v += 2) {
        if (rows & (1u << v)) {
            std::int32_t const* row = coefficients + v * 8;
            Vec4 const low = { double(row[0]), double(row[1]), double(row[2]), double(row[3]) };
            Vec4 const high = { double(row[4]), double(row[5]), double(row[6]), double(row[7]) };
#pragma GCC unroll 4
            for (int y = 0; y < 4; ++y) {
                even_low[y] += cosines[v][y] * low;
                even_high[y] += cosines[v][y] * high;
            }
        }
        if (rows & (2u << v)) {
            std::int32_t const* row = coefficients + (v + 1) * 8;
            Vec4 const low = { double(row[0]), double(row[1]), double(row[2]), double(row[3]) };
            Vec4 const high = { double(row[4]), double(row[5]), double(row[6]), double(row[7]) };
#pragma GCC unroll 4
            for (int y = 0; y < 4; ++y) {
                odd_low[y] += cosines[v + 1][y] * low;
                odd_high[y] += cosines[v + 1][y] * high;
            }
        }
    }
    Vec4 t_low[8], t_high[8];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        t_low[y] = even_low[y] + odd_low[y];
        t_high[y] = even_high[y] + odd_high[y];
        t_low[7 - y] = even_low[y] - odd_low[y];
        t_high[7 - y] = even_high[y] - odd_high[y];
    }

    // Pass 2, over u for the outputs x = 0..3 at once; x = 7..4 come from the difference.
    Vec4 q[8];
    for (int u = 0; u < 8; ++u)
        q[u] = Vec4 { quarters[u][0], quarters[u][1], quarters[u][2], quarters[u][3] };
    Vec4 const low_limit = Vec4 {} - kLimit;
    Vec4 const high_limit = Vec4 {} + kLimit;
    for (int y = 0; y < 8; ++y) {
        double const t[8] = { t_low[y][0], t_low[y][1], t_low[y][2], t_low[y][3], t_high[y][0], t_high[y][1],
            t_high[y][2], t_high[y][3] };
        Vec4 even = {}, odd = {};
#pragma GCC unroll 4
        for (int u = 0; u < 8; u += 2) {
            if (columns & (1u << u)) even += t[u] * q[u];
            if (columns & (2u << u)) odd += t[u + 1] * q[u + 1];
        }
        Vec4 left = even + odd;
        Vec4 right = even - odd;
        left = left < low_limit ? low_limit : left;
        left = left > high_limit ? high_limit : left;
        right = right < low_limit ? low_limit : right;
        right = right > high_limit ? high_limit : right;
        Int4 const left_samples = __builtin_convertvector(left + kBias, Int4) - (65536 - 128);
        Int4 const right_samples = __builtin_convertvector(right + kBias, Int4) - (65536 - 128);
        Int4 const reversed = __builtin_shufflevector(right_samples, right_samples, 3, 2, 1, 0);
        int* row = out + y * out_stride;
        std::memcpy(row, &left_samples, sizeof left_samples);
        std::memcpy(row + 4, &reversed, sizeof reversed);
    }
}

} // namespace

void JCompDct::inverse(
    std::int32_t const* coefficients, unsigned rows, unsigned columns, int* out, int out_stride) const
{
    if (rows <= 1 && columns <= 1) {
        // A block with at most its DC term is flat: one value, computed as the full sums would.
        int const sample = to_sample(m_cos_quarter[0][0] * (m_cos[0][0] * coefficients[0]));
        for (int y = 0; y < 8; ++y)
            std::fill(out + y * out_stride, out + y * out_stride + 8, sample);
        return;
    }
    inverse_block(m_cos, m_cos_quarter, coefficients, rows, columns, out, out_stride);
}
