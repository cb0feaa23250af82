/*
 * Bridges KxImage and byte buffers for the raster tests. encode and decode wrap KxImage's own
 * codec, top_pixel and set_top_pixel turn its bottom-up rows into viewer coordinates, and pattern,
 * smooth and fill_pattern make predictable content. Each libjpeg and libpng helper pairs a state
 * struct with a body function. The outer function installs error handling, the body makes every
 * library call under setjmp and returns false when the library jumps out, and the outer function
 * destroys the library objects on either path. write_ppm and run cover files and shell commands
 * outside those libraries.
 */
#pragma once

// Fixtures for the raster tests: images made in code, and direct libjpeg and libpng readers
// and writers that stand apart from the codecs under test.

#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace rastertest {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(Rgb const&) const = default;
};

inline Bytes read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(std::string const& path, Bytes const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// Encode allocates the buffer, which is copied out and released here with std::free. An empty
// result is the failure signal the tests check.
inline Bytes encode(KxImage& image, uint32_t type)
{
    uint8_t* buffer = nullptr;
    long size = 0;
    if (!image.Encode(buffer, size, type)) return {};
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// bytes is taken by value, so the decoder reads from this call's own copy; the size is narrowed to
// 32 bits.
inline bool decode(KxImage& image, Bytes bytes, uint32_t type)
{
    return image.Decode(bytes.data(), uint32_t(bytes.size()), type);
}

// The colour at (x, y) counted from the top, as a viewer sees it.
inline Rgb top_pixel(KxImage const& image, int x, int y_from_top)
{
    // KxImage row 0 is the bottom row, hence the flip: on a 9-row image, top row 0 is row 8.
    auto const c = image.GetPixelColor(x, int(image.GetHeight()) - 1 - y_from_top, KxImage::Alpha::Without);
    return { c.rgbRed, c.rgbGreen, c.rgbBlue };
}

inline void set_top_pixel(KxImage& image, int x, int y_from_top, Rgb c)
{
    // RGBQUAD fields run blue, green, red, reserved.
    image.SetPixelColor(x, int(image.GetHeight()) - 1 - y_from_top, KxImage::RGBQUAD { c.b, c.g, c.r, 0 });
}

// A 24-bit pattern image with distinct colours everywhere.
inline Rgb pattern(int x, int y)
{
    // The uint8_t casts wrap values modulo 256: pattern(1, 2) is (59, 118, 236).
    return { uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 53 + 7), uint8_t(255 - x * 13 - y * 3) };
}

inline void fill_pattern(KxImage& image)
{
    for (int y = 0; y < int(image.GetHeight()); ++y)
        for (int x = 0; x < int(image.GetWidth()); ++x)
            set_top_pixel(image, x, y, pattern(x, y));
}

// Smooth content that JPEG keeps close.
inline Rgb smooth(int x, int y)
{
    // For example, smooth(10, 10) is (80, 170, 120).
    return { uint8_t(40 + x * 4), uint8_t(200 - y * 3), uint8_t(100 + (x + y)) };
}

// A decoded picture: rows from the top, `components` bytes per pixel (R, G, B order).
struct Picture {
    int width { 0 };
    int height { 0 };
    int components { 0 };
    Bytes pixels;
    bool ok { false };
    // The density fields come from the JFIF header as libjpeg reports it.
    uint8_t density_unit { 0 };
    uint16_t x_density { 0 };
    uint16_t y_density { 0 };
    // Rows run from the top in row-major order, with no bounds check.
    uint8_t at(int x, int y, int c) const { return pixels[(size_t(y) * width + x) * components + c]; }
};

struct JpegError {
    // pub comes first, so the err pointer libjpeg holds, which points at pub, can be cast back to
    // the whole JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

inline void jpeg_error_exit_fixture(j_common_ptr cinfo)
{
    // Replaces libjpeg's default exit: control jumps back to the setjmp in the active body
    // function, which then returns false.
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

struct JpegReadState {
    jpeg_decompress_struct cinfo;
    JpegError err;
    Picture* out;
    Bytes const* in;
};

inline bool jpeg_read_body(JpegReadState* s)
{
    // All state lives behind s, so no local changed after setjmp has to survive the jump. Any
    // libjpeg error from here on lands back here and yields false.
    if (setjmp(s->err.jump)) return false;
    jpeg_create_decompress(&s->cinfo);
    jpeg_mem_src(&s->cinfo, s->in->data(), (unsigned long)s->in->size());
    jpeg_read_header(&s->cinfo, TRUE);
    // Density is read after the header and before decompression starts.
    s->out->density_unit = s->cinfo.density_unit;
    s->out->x_density = s->cinfo.X_density;
    s->out->y_density = s->cinfo.Y_density;
    jpeg_start_decompress(&s->cinfo);
    s->out->width = int(s->cinfo.output_width);
    s->out->height = int(s->cinfo.output_height);
    s->out->components = s->cinfo.output_components;
    // The output size is known only after jpeg_start_decompress.
    s->out->pixels.resize(size_t(s->out->width) * s->out->height * s->out->components);
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        JSAMPROW row
            = s->out->pixels.data() + size_t(s->cinfo.output_scanline) * s->out->width * s->out->components;
        jpeg_read_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// Decodes JPEG bytes with libjpeg directly.
inline Picture libjpeg_decode(Bytes const& bytes)
{
    Picture picture;
    JpegReadState s {};
    // Error handling is installed before the body creates the decompressor, so errors during
    // creation also jump.
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = jpeg_error_exit_fixture;
    s.out = &picture;
    s.in = &bytes;
    picture.ok = jpeg_read_body(&s);
    // Destroy runs after success and failure alike.
    jpeg_destroy_decompress(&s.cinfo);
    return picture;
}

struct JpegWriteOptions {
    J_COLOR_SPACE color_space { JCS_RGB };
    int components { 3 };
    bool jfif { true };
    uint8_t density_unit { 1 };
    uint16_t x_density { 72 };
    uint16_t y_density { 72 };
    Bytes app1; // written as an APP1 marker when not empty
    int quality { 95 };
    bool progressive { false };
};

struct JpegWriteState {
    jpeg_compress_struct cinfo;
    JpegError err;
    unsigned char* buffer;
    unsigned long size;
};

// `samples`: rows from the top, `components` bytes per pixel.
inline bool jpeg_write_body(
    JpegWriteState* s, int width, int height, JpegWriteOptions const* o, uint8_t const* samples)
{
    if (setjmp(s->err.jump)) return false;
    jpeg_create_compress(&s->cinfo);
    jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
    s->cinfo.image_width = JDIMENSION(width);
    s->cinfo.image_height = JDIMENSION(height);
    s->cinfo.input_components = o->components;
    s->cinfo.in_color_space = o->color_space;
    // jpeg_set_defaults needs in_color_space already set and overwrites quality and density, so
    // those are set after it.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, o->quality, TRUE);
    s->cinfo.write_JFIF_header = o->jfif ? TRUE : FALSE;
    s->cinfo.density_unit = o->density_unit;
    s->cinfo.X_density = o->x_density;
    s->cinfo.Y_density = o->y_density;
    if (o->progressive) jpeg_simple_progression(&s->cinfo);
    jpeg_start_compress(&s->cinfo, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    if (!o->app1.empty())
        jpeg_write_marker(&s->cinfo, JPEG_APP0 + 1, o->app1.data(), unsigned(o->app1.size()));
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        // JSAMPROW is non-const, hence the cast; libjpeg only reads input rows.
        JSAMPROW row = const_cast<uint8_t*>(samples) + size_t(s->cinfo.next_scanline) * width * o->components;
        jpeg_write_scanlines(&s->cinfo, &row, 1);
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

inline Bytes libjpeg_encode(int width, int height, Bytes const& samples, JpegWriteOptions const& options)
{
    JpegWriteState s {};
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = jpeg_error_exit_fixture;
    bool const ok = jpeg_write_body(&s, width, height, &options, samples.data());
    Bytes out;
    // jpeg_mem_dest allocated the buffer; it is copied out on success and freed on both paths.
    if (ok && s.buffer) out.assign(s.buffer, s.buffer + s.size);
    jpeg_destroy_compress(&s.cinfo);
    std::free(s.buffer);
    return out;
}

// Decodes PNG bytes with libpng's simplified reader into 8-bit RGBA rows from the top.
inline Picture libpng_decode_rgba(Bytes const& bytes)
{
    Picture picture;
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    // If the header read fails, ok stays false and pixels stays empty.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
    // Setting format after the header read asks libpng to convert any input to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.components = 4;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 means packed rows. No background is given, so alpha stays in the fourth byte.
    picture.ok = png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return picture;
}

// A PNG written with libpng's full writer, for decoder fixtures.
struct PngSpec {
    int width { 1 };
    int height { 1 };
    int bit_depth { 8 };
    int color_type { PNG_COLOR_TYPE_RGB };
    bool interlaced { false };
    std::vector<png_color> palette;
    Bytes trns; // palette alpha
    bool phys { false };
    png_uint_32 phys_x { 0 }, phys_y { 0 };
    int phys_unit { PNG_RESOLUTION_METER };
    Bytes rows; // packed rows from the top, png_get_rowbytes bytes each
};

struct PngWriteState {
    png_structp png;
    png_infop info;
    Bytes* out;
};

inline void png_fixture_write(png_structp png, png_bytep data, size_t length)
{
    // The io pointer is the Bytes vector passed to png_set_write_fn, and each write appends to it.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered, so flushing does nothing.
inline void png_fixture_flush(png_structp)
{ }

inline bool png_write_body(PngWriteState* s, PngSpec const* spec)
{
    // libpng errors longjmp here and make the write fail.
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, s->out, png_fixture_write, png_fixture_flush);
    png_set_IHDR(s->png, s->info, png_uint_32(spec->width), png_uint_32(spec->height), spec->bit_depth,
        spec->color_type, spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Optional chunks must be set before png_write_info writes them out.
    if (!spec->palette.empty())
        png_set_PLTE(s->png, s->info, spec->palette.data(), int(spec->palette.size()));
    if (!spec->trns.empty())
        png_set_tRNS(s->png, s->info, spec->trns.data(), int(spec->trns.size()), nullptr);
    if (spec->phys) png_set_pHYs(s->png, s->info, spec->phys_x, spec->phys_y, spec->phys_unit);
    png_write_info(s->png, s->info);
    size_t const row_bytes = png_get_rowbytes(s->png, s->info);
    // Returns 7 for Adam7 and 1 otherwise. Each pass hands libpng every full row, and libpng keeps
    // the pixels belonging to that pass.
    int const passes = png_set_interlace_handling(s->png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < spec->height; ++y)
            png_write_row(s->png, spec->rows.data() + size_t(y) * row_bytes);
    png_write_end(s->png, s->info);
    return true;
}

inline Bytes libpng_encode(PngSpec const& spec)
{
    Bytes out;
    PngWriteState s {};
    s.out = &out;
    // With no error callbacks, libpng reports errors by longjmp to png_jmpbuf, which
    // png_write_body sets.
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    s.info = png_create_info_struct(s.png);
    bool const ok = png_write_body(&s, &spec);
    png_destroy_write_struct(&s.png, &s.info);
    // A failed write returns an empty vector rather than a partial file.
    return ok ? out : Bytes {};
}

// Writes `pixels` (rows from the top, R G B) as a binary PPM.
inline void write_ppm(std::string const& path, int width, int height, std::vector<Rgb> const& pixels)
{
    // Binary PPM header with a maximum sample value of 255.
    std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    for (Rgb const& p : pixels) {
        bytes.push_back(p.r);
        bytes.push_back(p.g);
        bytes.push_back(p.b);
    }
    write_file(path, bytes);
}

// Runs a shell command; its exit status.
inline int run(std::string const& command)
{
    int const status = std::system(command.c_str());
    // A command killed by a signal, or one with no normal exit status, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace rastertest
