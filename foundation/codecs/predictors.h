#pragma once

#include <cstddef>
#include <cstdint>

// Sample predictors of the lossless predictive codecs and the loops that turn one channel of an
// image into residuals and back. Every predictor is a function of four neighbours of the same
// channel: a = left, b = up, c = up-left, d = up-right; neighbours outside the image count as 0
// (a one-pixel-wide image is one column with a = c = d = 0). Pure functions, any thread.
namespace codecs {

enum class Predictor : std::uint8_t { Pre, Preline, Ave2, Ave3, Ave4, Linear, Paeth, Loco, Adapt };

// The prediction of `predictor` for the neighbours, modulo 256.
std::uint8_t predict(Predictor predictor, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// Where one channel lives in a buffer: sample (x, y) is at base[y * row_stride + x * step].
struct PlaneLayout {
    std::size_t step;
    std::size_t row_stride;
};

// Residuals (sample - prediction) mod 256 of one channel of a width x height image, traversed
// row 0 left to right, then each later row. Requires: width, height >= 1.
void make_residuals(Predictor, std::uint8_t const* samples, PlaneLayout samples_layout, std::uint32_t width,
    std::uint32_t height, std::uint8_t* residuals, PlaneLayout residuals_layout);

// The inverse of make_residuals(): rebuilds the samples in place from the residuals, reading
// neighbours from samples already rebuilt. Requires: width, height >= 1.
void rebuild_samples(Predictor, std::uint8_t const* residuals, PlaneLayout residuals_layout,
    std::uint32_t width, std::uint32_t height, std::uint8_t* samples, PlaneLayout samples_layout);

} // namespace codecs
