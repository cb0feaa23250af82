/*
 * Maps stored predictor indexes to predictors and residual layouts, and runs the per-channel
 * residual loops over 3-byte pixels. Gray coding uses only the first byte of each pixel and copies
 * it across the pixel on rebuild. Colour coding predicts each channel separately, placing its
 * residuals either interleaved or in per-row planes. choose_by_trial picks an index by
 * zlib-compressing each candidate payload and keeping the smallest.
 */
#include "foundation/codecs/predictive_coding.h"

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/gray_samples.h"

#include <limits>
#include <zlib.h>

namespace codecs {

namespace {

constexpr Predictor kGrayTable[kGrayPredictorCount]
    = { Predictor::Ave4, Predictor::Loco, Predictor::Linear, Predictor::Paeth, Predictor::Adapt,
          Predictor::Preline, Predictor::Pre, Predictor::Ave2, Predictor::Ave3 };

// The table has half the colour index count: each predictor appears once, and the index's parity
// chooses the layout.
constexpr Predictor kColorTable[kColorPredictorCount / 2]
    = { Predictor::Ave4, Predictor::Loco, Predictor::Linear, Predictor::Pre, Predictor::Preline,
          Predictor::Ave2, Predictor::Ave3, Predictor::Paeth, Predictor::Adapt };

// Where channel `channel` of the residuals lives in `layout`, for rows of `width` pixels.
PlaneLayout residual_plane(ResidualLayout layout, std::uint32_t width, int channel, std::size_t& offset)
{
    std::size_t const row = 3 * std::size_t { width };
    // Both layouts use 3 x width bytes per residual row. Interleaved puts channel c at bytes c,
    // c+3 and so on; planar puts it in a run of width bytes starting at c x width, so width 4
    // places channel 2 at bytes 8-11 of each row.
    if (layout == ResidualLayout::Interleaved) {
        offset = static_cast<std::size_t>(channel);
        return { 3, row };
    }
    offset = static_cast<std::size_t>(channel) * width;
    return { 1, row };
}

} // namespace

Predictor gray_predictor(std::uint8_t index)
{
    return kGrayTable[index];
}

ColorPredictor color_predictor(std::uint8_t index)
{
    return { kColorTable[index / 2], index % 2 ? ResidualLayout::Planar : ResidualLayout::Interleaved };
}

void make_gray_residuals(Predictor predictor, std::uint8_t const* pixels, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t* residuals)
{
    // Step 3 reads the first byte of each pixel; the residuals are packed at width bytes per row.
    make_residuals(predictor, pixels, { 3, stride }, width, height, residuals, { 1, width });
}

void rebuild_gray(Predictor predictor, std::uint8_t const* residuals, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    rebuild_samples(predictor, residuals, { 1, width }, width, height, pixels, { 3, stride });
    spread_first_byte(width, height, stride, pixels);
}

void make_color_residuals(ColorPredictor entry, std::uint8_t const* pixels, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t* residuals)
{
    for (int channel = 0; channel < 3; ++channel) {
        std::size_t offset = 0;
        PlaneLayout const layout = residual_plane(entry.layout, width, channel, offset);
        make_residuals(
            entry.predictor, pixels + channel, { 3, stride }, width, height, residuals + offset, layout);
    }
}

void rebuild_color(ColorPredictor entry, std::uint8_t const* residuals, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    for (int channel = 0; channel < 3; ++channel) {
        std::size_t offset = 0;
        PlaneLayout const layout = residual_plane(entry.layout, width, channel, offset);
        rebuild_samples(
            entry.predictor, residuals + offset, layout, width, height, pixels + channel, { 3, stride });
    }
}

std::optional<std::uint8_t> choose_by_trial(std::uint8_t first, std::uint8_t last, std::uint8_t* payload,
    std::size_t size, CodecBuffer& trial, std::function<void(std::uint8_t)> const& fill)
{
    // Payloads large enough that their compression bound might not fit in uLong are refused.
    if (size > std::numeric_limits<uLong>::max() / 2) return std::nullopt;
    uLong const bound = compressBound(static_cast<uLong>(size));
    if (!trial.reserve(bound)) return std::nullopt;
    uLongf best_size = std::numeric_limits<uLongf>::max();
    std::optional<std::uint8_t> best;
    // An unsigned counter is used, so last = 255 ends the loop instead of wrapping an 8-bit index.
    for (unsigned index = first; index <= last; ++index) {
        fill(static_cast<std::uint8_t>(index));
        // compress2 overwrites trial_size with the output length, so it is reset to the full
        // capacity on every trial.
        uLongf trial_size = bound;
        if (compress2(trial.data(), &trial_size, payload, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION)
            != Z_OK)
            continue;
        // The strict comparison keeps the lowest index on a tie.
        if (trial_size < best_size) {
            best_size = trial_size;
            best = static_cast<std::uint8_t>(index);
        }
    }
    return best;
}

} // namespace codecs
