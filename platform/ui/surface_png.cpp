#include "platform/ui/surface_png.h"

#include "platform/base/output_file.h"
#include "platform/base/trace.h"

#include <csetjmp>
#include <cstdint>
#include <png.h>
#include <vector>
#include <zlib.h>

namespace platform::ui {

namespace {

// One row of `area` as RGB bytes. 32-bit sections with the plain masks and 24-bit sections
// (blue, green, red in memory) are read straight from their rows; other depths go through the
// layout's colour look-up.
void convert_row(gdi::Bitmap const& bitmap, Rect area, int y, png_bytep out)
{
    int const bpp = bitmap.bits_per_pixel();
    bool plain = bpp == 24;
    if (bpp == 32) {
        auto const masks = bitmap.info().effective_masks();
        plain = masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu;
    }
    if (plain && !bitmap.is_mask()) {
        int const step = bpp / 8;
        auto const* in = reinterpret_cast<std::uint8_t const*>(bitmap.row(y)) + std::size_t(area.left) * step;
        for (int x = area.left; x < area.right; ++x, in += step, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    }
    for (int x = area.left; x < area.right; ++x, out += 3) {
        gdi::COLORREF const c = bitmap.pixel(x, y);
        out[0] = gdi::red_of(c);
        out[1] = gdi::green_of(c);
        out[2] = gdi::blue_of(c);
    }
}

void write_to_output(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<base::OutputFile*>(png_get_io_ptr(png));
    if (!out->write(data, size)) png_error(png, "write failed");
}

void flush_nothing(png_structp)
{ }

// libpng's own handlers print on standard error; the caller reports the failure itself.
[[noreturn]] void quiet_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp)
{ }

// libpng reports errors by longjmp; nothing with a destructor lives in this frame after setjmp.
bool write_png(base::OutputFile& out, gdi::Bitmap const& bitmap, Rect area, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, write_to_output, flush_nothing);
    // A saved window is a view to look at, not an archive: the Paeth filter with run-length
    // deflate at the fastest level compresses photographs and drawn parts about as well as the
    // default settings, several times faster.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, png_uint_32(area.width()), png_uint_32(area.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = area.top; y < area.bottom; ++y) {
        convert_row(bitmap, area, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool save_bitmap_png(gdi::Bitmap const& bitmap, Rect area, std::string const& path, std::string* error)
{
    std::string why;
    auto failed = [&] {
        base::debug_output("save_bitmap_png: " + why + "\n");
        if (error) *error = why;
        return false;
    };
    Rect const all { 0, 0, bitmap.width(), bitmap.height() };
    area = area.is_empty() ? all : area.intersect(all);
    if (area.is_empty()) {
        why = "cannot write " + path + ": there is no picture to save";
        return failed();
    }
    std::vector<png_byte> row(size_t(area.width()) * 3);
    auto out = base::OutputFile::begin(path, why);
    if (!out) return failed();
    if (!write_png(*out, bitmap, area, row.data())) {
        why = out->failed() ? out->failure() : "cannot write " + path + ": the PNG could not be encoded";
        out->discard();
        return failed();
    }
    if (!out->commit(why)) return failed();
    return true;
}

} // namespace platform::ui
