#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <png.h>
#include <vector>

namespace tooltest {

// Writes an RGB PNG of one colour, row by row: a few hundred kilobytes for tens of millions of
// pixels, and no more memory than one row. False when the file cannot be written.
inline bool write_flat_png(char const* path, png_uint_32 width, png_uint_32 height, std::uint8_t red,
    std::uint8_t green, std::uint8_t blue)
{
    std::vector<png_byte> row(std::size_t(width) * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) {
        row[i] = red;
        row[i + 1] = green;
        row[i + 2] = blue;
    }
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng's errors come back here; nothing between needs destruction.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

} // namespace tooltest
