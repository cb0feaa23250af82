#pragma once

#include "foundation/codecs/predictors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

class CodecBuffer;

// The image-level side of the predictive codecs: the predictor tables by stored index, residual
// planes of gray and colour images, and the choice of predictor by trial compression.
namespace codecs {

inline constexpr std::uint8_t kGrayPredictorCount = 9;
inline constexpr std::uint8_t kColorPredictorCount = 18;

// "-pix": the three channel residuals of each pixel together; "-rgb": per row, the residuals of
// channel 0, then channel 1, then channel 2.
enum class ResidualLayout { Interleaved, Planar };

struct ColorPredictor {
    Predictor predictor;
    ResidualLayout layout;
};

// The gray table: 0 ave4, 1 loco, 2 linear, 3 paeth, 4 adapt, 5 preline, 6 pre, 7 ave2, 8 ave3.
// Requires: index < kGrayPredictorCount.
Predictor gray_predictor(std::uint8_t index);

// The colour table: ave4, loco, linear, pre, preline, ave2, ave3, paeth, adapt, each first
// interleaved (even index) then planar (odd index). Requires: index < kColorPredictorCount.
ColorPredictor color_predictor(std::uint8_t index);

// Gray residuals of the first byte of every pixel, width x height bytes row after row.
void make_gray_residuals(Predictor, std::uint8_t const* pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t* residuals);
// Rebuilds a gray image from its residuals into all three bytes of every pixel.
void rebuild_gray(Predictor, std::uint8_t const* residuals, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t* pixels);

// Colour residuals, 3 x width x height bytes in `layout`; each channel predicted on its own.
void make_color_residuals(ColorPredictor, std::uint8_t const* pixels, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t* residuals);
void rebuild_color(ColorPredictor, std::uint8_t const* residuals, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t* pixels);

// Tries the indexes first..last in ascending order: `fill` writes the payload of an index into
// the first `size` bytes of `payload`, which is then compressed with zlib's one-shot compression
// at its default level into `trial` (sized by compressBound). Returns the index whose payload
// compressed smallest, the lowest on a tie; nothing when no trial succeeded or a buffer could not
// be allocated. `payload` holds the last trial's bytes afterwards.
std::optional<std::uint8_t> choose_by_trial(std::uint8_t first, std::uint8_t last, std::uint8_t* payload,
    std::size_t size, CodecBuffer& trial, std::function<void(std::uint8_t)> const& fill);

} // namespace codecs
