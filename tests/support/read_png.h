#pragma once

#include <cstdint>
#include <filesystem>
#include <png.h>
#include <vector>

namespace krbtest {

// A PNG file's rows as RGB bytes; empty when it cannot be read.
inline std::vector<std::uint8_t> read_png(
    std::filesystem::path const& path, std::uint32_t& width, std::uint32_t& height)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rows(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rows.data(), 0, nullptr)) return {};
    width = image.width;
    height = image.height;
    return rows;
}

} // namespace krbtest
