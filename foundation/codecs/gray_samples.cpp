/*
 * Moves gray samples in both directions between 24-bit pixel rows with a stride and a packed width
 * x height sample array. It can also fill each pixel's other two bytes from its first byte in
 * place.
 */
#include "foundation/codecs/gray_samples.h"

#include <cstddef>

namespace codecs {

void gather_gray(std::uint8_t const* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    std::uint8_t* samples)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t const* row = pixels + std::size_t { y } * stride;
        // Samples are packed with no padding, so sample row y starts at y x width, while pixel
        // rows step by stride.
        std::uint8_t* out = samples + std::size_t { y } * width;
        for (std::uint32_t x = 0; x < width; ++x)
            out[x] = row[3 * std::size_t { x }];
    }
}

void spread_gray(std::uint8_t const* samples, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    std::uint8_t* pixels)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t const* in = samples + std::size_t { y } * width;
        std::uint8_t* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t const value = in[x];
            row[3 * std::size_t { x }] = value;
            row[3 * std::size_t { x } + 1] = value;
            row[3 * std::size_t { x } + 2] = value;
        }
    }
}

void spread_first_byte(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + 3 * std::size_t { x };
            // Bytes 1 and 2 are overwritten, so any colour they held is lost and each pixel
            // becomes gray.
            px[1] = px[0];
            px[2] = px[0];
        }
    }
}

} // namespace codecs
