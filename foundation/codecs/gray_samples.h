#pragma once

#include <cstdint>

// Gray images in 24-bit rows: the first byte of a pixel is its gray sample, and a decoded gray
// value goes into all three bytes. Pure functions, any thread.
namespace codecs {

// Copies the first byte of every pixel into `samples`, width x height bytes, row after row.
void gather_gray(std::uint8_t const* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    std::uint8_t* samples);

// Writes each of width x height samples into the three bytes of its pixel.
void spread_gray(std::uint8_t const* samples, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    std::uint8_t* pixels);

// Copies byte 0 of every pixel into bytes 1 and 2.
void spread_first_byte(std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels);

} // namespace codecs
