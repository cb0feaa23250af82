/*
 * Generates, decodes, crops, halves and compares the packed blue-green-red Pictures that the codec
 * tests exchange. Generated pictures draw their noise or colours from a std::mt19937 seeded by the
 * caller. JPEG bytes go through libjpeg, whose errors longjmp back to a setjmp that turns them
 * into a false return with a message. decode_jpeg_picture checks the scale, decodes and crops;
 * load_jpeg_picture reads the file into memory first and puts the path in front of any error.
 */
#include "tests/support/test_picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <jpeglib.h>
#include <random>
#include <stdexcept>

namespace krbtest {

// The size is computed in size_t, so w * h * 3 cannot overflow 32-bit arithmetic before the loop
// fills every triple.
Picture::Picture(std::uint32_t w, std::uint32_t h, std::uint8_t blue, std::uint8_t green, std::uint8_t red)
    : width(w)
    , height(h)
    , pixels(std::size_t { w } * h * 3)
{
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = blue;
        pixels[i + 1] = green;
        pixels[i + 2] = red;
    }
}

Picture gradient_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Picture picture(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    // w and h are raised to at least 1 only for use as divisors; the loops still run over the real
    // width and height.
    std::uint32_t const w = std::max(1u, width);
    std::uint32_t const h = std::max(1u, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Blue rises across, green down and red along the diagonal. In a 20 x 12 picture,
            // pixel (10, 6) has base 40+1500/20=115, 60+720/12=120 and 30+1600/32=80 before noise.
            int const base[3] = { static_cast<int>(40 + 150 * std::uint64_t { x } / w),
                static_cast<int>(60 + 120 * std::uint64_t { y } / h),
                static_cast<int>(30 + 100 * (std::uint64_t { x } + y) / (std::uint64_t { w } + h)) };
            std::uint8_t* px = picture.at(x, y);
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0, 255));
        }
    }
    return picture;
}

Picture gray_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Picture picture = gradient_picture(width, height, seed);
    // Green is copied into blue and red, so only green's noise remains.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3)
        picture.pixels[i] = picture.pixels[i + 2] = picture.pixels[i + 1];
    return picture;
}

Picture palette_picture(
    std::uint32_t width, std::uint32_t height, std::uint32_t colours, std::uint32_t block, std::uint32_t seed)
{
    // colours is forced into 2..256 and block to at least 1, so the table is never empty and the
    // block division never divides by zero.
    colours = std::clamp(colours, 2u, 256u);
    block = std::max(1u, block);
    std::mt19937 random(seed);
    std::vector<std::uint32_t> table(colours);
    for (auto& colour : table)
        colour = random() & 0xFFFFFF;
    Picture picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // With block 16 and 16 colours, pixel (40, 20) lies in block (2, 1) and takes entry (2
            // + 3*1) % 16 = 5.
            std::uint32_t const colour = table[(x / block + 3 * (y / block)) % colours];
            std::uint8_t* px = picture.at(x, y);
            px[0] = static_cast<std::uint8_t>(colour);
            px[1] = static_cast<std::uint8_t>(colour >> 8);
            px[2] = static_cast<std::uint8_t>(colour >> 16);
        }
    return picture;
}

namespace {

// The error manager must be the first member, because jpeg_error_exit casts cinfo->err back to the
// whole struct to reach jump and message.
struct JpegErrors {
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] {};
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Decodes with libjpeg into packed blue, green, red rows. Kept free of C++ objects with
// destructors between setjmp and the calls that may jump.
bool decode_jpeg(
    std::uint8_t const* data, std::size_t size, std::uint32_t denominator, Picture& out, std::string& error)
{
    jpeg_decompress_struct cinfo {};
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit;
    errors.manager.output_message = [](j_common_ptr) {}; // warnings of damaged data stay quiet
    // A nonzero return means a library error jumped here. The decompressor is destroyed and the
    // formatted message is passed back through error.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = errors.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // BGR output puts rows straight into Picture's order. The 1/denominator scale takes effect in
    // jpeg_start_decompress, which sets output_width and output_height.
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.assign(std::size_t { out.width } * out.height * 3, 0);
    // Each call writes one scanline directly into its row, at output_scanline times the packed
    // stride.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + std::size_t { cinfo.output_scanline } * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

Picture decode_jpeg_picture(std::vector<std::uint8_t> const& jpeg, JpegLoad const& load)
{
    std::uint32_t const d = load.scale_denominator;
    if (d != 1 && d != 2 && d != 4 && d != 8)
        throw std::runtime_error("JPEG scale denominator must be 1, 2, 4 or 8");
    Picture picture;
    std::string error;
    // Empty input never reaches libjpeg; error is then empty, so the message ends after the colon.
    if (jpeg.empty() || !decode_jpeg(jpeg.data(), jpeg.size(), d, picture, error))
        throw std::runtime_error("JPEG decode failed: " + error);
    // A crop applies only when both its width and its height are nonzero; crop_x and crop_y alone
    // do nothing.
    if (load.crop_width != 0 && load.crop_height != 0) {
        picture = crop_picture(picture, load.crop_x, load.crop_y, load.crop_width, load.crop_height);
        if (picture.empty()) throw std::runtime_error("JPEG crop lies outside the picture");
    }
    return picture;
}

Picture load_jpeg_picture(std::string const& path, JpegLoad const& load)
{
    // Opening at the end makes tellg the file size, so the buffer is sized before seeking back to
    // the start.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + path);
    try {
        return decode_jpeg_picture(bytes, load);
    } catch (std::runtime_error const& e) {
        // Any decode or crop error is rethrown with the path and ": " in front of the original
        // message.
        throw std::runtime_error(path + ": " + e.what());
    }
}

Picture crop_picture(
    Picture const& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    // A start outside the picture gives an empty Picture. Otherwise the size is clipped: x 15 with
    // width 10 in a 20-wide picture keeps 5 columns.
    if (x >= picture.width || y >= picture.height) return {};
    width = std::min(width, picture.width - x);
    height = std::min(height, picture.height - y);
    Picture out(width, height);
    for (std::uint32_t row = 0; row < height; ++row)
        std::copy_n(picture.at(x, y + row), std::size_t { width } * 3, out.at(0, row));
    return out;
}

Picture halve_picture(Picture const& picture)
{
    // Rounding up: a 5 x 3 picture becomes 3 x 2.
    Picture out((picture.width + 1) / 2, (picture.height + 1) / 2);
    for (std::uint32_t j = 0; j < out.height; ++j) {
        std::uint32_t const y0 = 2 * j;
        // The partner row and column are clamped to the last ones, so on an odd edge x1 == x0 and
        // n counts only existing pixels. Output (2, 0) of a 5 x 3 picture averages column 4 over
        // rows 0 and 1, so n = 2.
        std::uint32_t const y1 = std::min(y0 + 1, picture.height - 1);
        for (std::uint32_t i = 0; i < out.width; ++i) {
            std::uint32_t const x0 = 2 * i;
            std::uint32_t const x1 = std::min(x0 + 1, picture.width - 1);
            std::uint32_t const n = (x1 - x0 + 1) * (y1 - y0 + 1);
            std::uint8_t* px = out.at(i, j);
            for (int c = 0; c < 3; ++c) {
                std::uint32_t sum = picture.at(x0, y0)[c];
                if (x1 != x0) sum += picture.at(x1, y0)[c];
                if (y1 != y0) {
                    sum += picture.at(x0, y1)[c];
                    if (x1 != x0) sum += picture.at(x1, y1)[c];
                }
                // Adding n/2 rounds to nearest: values 10, 11, 11 and 11 give (43 + 2) / 4 = 11.
                px[c] = static_cast<std::uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return out;
}

int max_channel_difference(Picture const& a, Picture const& b)
{
    if (a.width != b.width || a.height != b.height) return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int { a.pixels[i] } - int { b.pixels[i] }));
    return worst;
}

std::vector<std::uint8_t> to_strided(Picture const& picture, std::uint32_t stride)
{
    // A smaller stride would make rows overlap; the bytes past 3 x width in each row stay 0.
    if (stride < picture.stride()) throw std::invalid_argument("stride below 3 x width");
    std::vector<std::uint8_t> rows(std::size_t { stride } * picture.height, 0);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.at(0, y), picture.stride(), rows.data() + std::size_t { y } * stride);
    return rows;
}

Picture from_strided(
    std::uint8_t const* rows, std::uint32_t width, std::uint32_t height, std::uint32_t stride)
{
    Picture out(width, height);
    // Only 3 x width bytes of each row are taken, so rows must hold (height - 1) x stride + 3 x
    // width readable bytes.
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(rows + std::size_t { y } * stride, std::size_t { width } * 3, out.at(0, y));
    return out;
}

} // namespace krbtest
