#pragma once

#include <array>
#include <cstdint>

// The 8 x 8 DCT of the "TJS0" codec in double precision, as separable matrix products over the
// cosine table c[k][n] = cos((2n + 1) k pi / 16), c[0][n] = 1 / 1.41421356. Coefficients are in
// natural order: index v * 8 + u, v the vertical and u the horizontal frequency.
class JCompDct {
public:
    JCompDct();

    // F[u][v] = 0.25 sum c[v][y] c[u][x] f[y][x], rounded to the nearest integer (ties to even).
    void forward(std::array<int, 64> const& samples, std::array<int, 64>& coefficients) const;

    // f[y][x] = the nearest integer to 0.25 sum c[v][y] c[u][x] F[u][v], plus 128, limited to
    // 128 +- 60000, written to out[y * out_stride + x]. `halves` has bit v set when row v of the
    // coefficients holds a non-zero value in columns 0-3, bit 8 + v for columns 4-7; `columns`
    // has bit u set when column u does. Rows and columns left out are taken as zero; the masks
    // must cover every non-zero coefficient, and name no column that the rows leave out.
    // Coefficients lie within +-2^26.
    void inverse(
        std::int32_t const* coefficients, unsigned halves, unsigned columns, int* out, int out_stride) const;

    // The bit of `halves` for the coefficient at natural index `at`.
    static constexpr unsigned half_bit(unsigned at) { return 1u << ((at >> 3) + ((at & 4u) << 1)); }

private:
    double m_cos[8][8] {}; // m_cos[k][n]
    double m_cos_quarter[8][8] {}; // 0.25 x m_cos[k][n]
};
