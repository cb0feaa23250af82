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

    // f[y][x] = the nearest integer to 0.25 sum c[v][y] c[u][x] F[u][v], plus 128, written to
    // out[y * out_stride + x]. `rows` has bit v set when row v of the coefficients holds a
    // non-zero value, `columns` bit u when column u does; rows and columns left out are taken as
    // zero.
    void inverse(
        std::int32_t const* coefficients, unsigned rows, unsigned columns, int* out, int out_stride) const;

private:
    double m_cos[8][8] {}; // m_cos[k][n]
    double m_cos_quarter[8][8] {}; // 0.25 x m_cos[k][n]
};
