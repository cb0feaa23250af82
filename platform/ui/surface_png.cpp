#include "platform/ui/surface_png.h"

#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <vector>

namespace platform::ui {

namespace {

// libpng reports errors by longjmp; nothing with a destructor lives in this frame after setjmp.
bool write_png(std::FILE* file, gdi::Bitmap const& bitmap, Rect area, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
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
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(area.width()), png_uint_32(area.height()), 8, PNG_COLOR_TYPE_RGB,
        PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left, i = 0; x < area.right; ++x, i += 3) {
            gdi::COLORREF const c = bitmap.pixel(x, y);
            row[i] = gdi::red_of(c);
            row[i + 1] = gdi::green_of(c);
            row[i + 2] = gdi::blue_of(c);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool save_bitmap_png(gdi::Bitmap const& bitmap, Rect area, std::string const& path)
{
    Rect const all { 0, 0, bitmap.width(), bitmap.height() };
    area = area.is_empty() ? all : area.intersect(all);
    if (area.is_empty()) return false;
    std::vector<png_byte> row(size_t(area.width()) * 3);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = write_png(file, bitmap, area, row.data());
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(path.c_str());
    return ok;
}

} // namespace platform::ui
