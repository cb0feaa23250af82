#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krbtest {

// A picture in the codecs' exchange form: 3 bytes per pixel in blue, green, red order, rows
// packed (stride = 3 x width, no padding), the top row first. Value type; compare with ==.
struct Picture {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> pixels; // height x stride() bytes

    Picture() = default;
    // A width x height picture filled with one colour.
    Picture(std::uint32_t w, std::uint32_t h, std::uint8_t blue = 0, std::uint8_t green = 0,
        std::uint8_t red = 0);

    std::uint32_t stride() const { return 3 * width; }
    bool empty() const { return width == 0 || height == 0; }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y)
    {
        return pixels.data() + (std::size_t { y } * width + x) * 3;
    }
    std::uint8_t const* at(std::uint32_t x, std::uint32_t y) const
    {
        return pixels.data() + (std::size_t { y } * width + x) * 3;
    }

    friend bool operator==(Picture const&, Picture const&) = default;
};

// Path of a real photograph of the desktop-backgrounds package (5640 x 3172, JPEG).
inline constexpr char const* kElephantsPhoto = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
// A smaller photograph of the same package (nature).
inline constexpr char const* kNaturePhoto = "/usr/share/backgrounds/mate/nature/Storm.jpg";

// Generated pictures; each is a pure function of its arguments (same seed, same pixels).
// Smooth gradients in the three channels plus a little noise: natural-looking content that
// lossless codecs compress and JPEG codecs reproduce within a few levels.
Picture gradient_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// The same with blue = green = red (for the codecs that take gray tiles only: "SglZ", "ZLig",
// "MgZL").
Picture gray_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// At most `colours` (2..256) distinct colours, in square blocks of `block` pixels (for the
// palette codecs "Pal0", "Pal1"). Coarser pyramid levels average 2 x 2 boxes: with `block` a
// power of two 2^m, the first m halvings keep exactly these colours; later ones mix them.
Picture palette_picture(std::uint32_t width, std::uint32_t height, std::uint32_t colours = 16,
    std::uint32_t block = 16, std::uint32_t seed = 1);

// Reading a JPEG file with libjpeg. `scale_denominator` 1, 2, 4 or 8 lets the library decode at
// 1/n size (fast); then the crop (when crop_width and crop_height are non-zero) is taken from the
// scaled picture and clipped to it. Throws std::runtime_error when the file cannot be read or
// decoded, or the crop lies outside the picture.
struct JpegLoad {
    std::uint32_t scale_denominator { 1 };
    std::uint32_t crop_x { 0 };
    std::uint32_t crop_y { 0 };
    std::uint32_t crop_width { 0 };
    std::uint32_t crop_height { 0 };
};
Picture load_jpeg_picture(std::string const& path, JpegLoad const& load = {});
// The same from JPEG bytes in memory.
Picture decode_jpeg_picture(std::vector<std::uint8_t> const& jpeg, JpegLoad const& load = {});

// A part of `picture` (clipped to it; an empty result when nothing is left).
Picture crop_picture(
    Picture const& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// The pyramid's reduction to the next coarser level: width and height halved rounding up
// ((w + 1) / 2); pixel (i, j) is the rounded mean, channel by channel, of the pixels
// (2i..2i+1, 2j..2j+1) that lie inside `picture` (four, or two or one on an odd last column or
// row): (sum + n / 2) / n.
Picture halve_picture(Picture const& picture);

// The largest difference of one channel between two pictures of the same size; -1 when the
// sizes differ.
int max_channel_difference(Picture const& a, Picture const& b);

// Copies `picture` into rows `stride` bytes apart (stride >= 3 x width), e.g. the 4-byte
// aligned rows of a viewer tile slot; the padding bytes are 0.
std::vector<std::uint8_t> to_strided(Picture const& picture, std::uint32_t stride);
// Reads width x height pixels from rows `stride` bytes apart.
Picture from_strided(
    std::uint8_t const* rows, std::uint32_t width, std::uint32_t height, std::uint32_t stride);

} // namespace krbtest
