#include "foundation/codecs/jcomp_dct.h"

#include <algorithm>
#include <cmath>
#include <numbers>

JCompDct::JCompDct()
{
    for (int n = 0; n < 8; ++n) {
        m_cos[0][static_cast<std::size_t>(n)] = 1.0 / 1.41421356;
        for (int k = 1; k < 8; ++k)
            m_cos[static_cast<std::size_t>(k)][static_cast<std::size_t>(n)]
                = std::cos((2 * n + 1) * k * std::numbers::pi / 16);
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

void JCompDct::inverse(std::int32_t const* coefficients, unsigned columns, int* out, int out_stride) const
{
    // Garbage coefficients must not overflow the integer conversion; real ones stay far inside.
    constexpr double kLimit = 60000.0;
    constexpr double kBias = 65536.5; // floor(x + 0.5) by truncation of a positive number

    if (columns == 1) {
        // A block with only its DC term is flat: one value, computed as the full sums would.
        bool dc_only = true;
        for (int v = 1; v < 8 && dc_only; ++v)
            dc_only = coefficients[v * 8] == 0;
        if (dc_only) {
            double const value
                = std::clamp(m_cos_quarter[0][0] * (m_cos[0][0] * coefficients[0]), -kLimit, kLimit);
            int const sample = static_cast<int>(value + kBias) - 65536 + 128;
            for (int y = 0; y < 8; ++y)
                std::fill(out + y * out_stride, out + y * out_stride + 8, sample);
            return;
        }
    }

    double columns_out[8][8] = {}; // columns_out[y][u] = sum over v of c[v][y] F[u][v]
    unsigned used[8];
    int used_count = 0;
    for (unsigned u = 0; u < 8; ++u) {
        if (!(columns & (1u << u))) continue;
        used[used_count++] = u;
        for (std::size_t y = 0; y < 8; ++y) {
            double sum = 0;
            for (std::size_t v = 0; v < 8; ++v)
                sum += m_cos[v][y] * coefficients[v * 8 + u];
            columns_out[y][u] = sum;
        }
    }
    for (std::size_t y = 0; y < 8; ++y) {
        int* row = out + static_cast<int>(y) * out_stride;
        for (std::size_t x = 0; x < 8; ++x) {
            double sum = 0;
            for (int i = 0; i < used_count; ++i)
                sum += m_cos_quarter[used[i]][x] * columns_out[y][used[i]];
            sum = std::clamp(sum, -kLimit, kLimit);
            row[x] = static_cast<int>(sum + kBias) - 65536 + 128;
        }
    }
}
