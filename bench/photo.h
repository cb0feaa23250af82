#pragma once

// The real photograph the benchmarks run on, decoded once per process. With KRB_BENCH_QUICK set
// (the build's smoke run) it is decoded at an eighth of its size.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline constexpr char const* kPhoto = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";

// 24-bit pixels (blue, green, red), rows top-down and 4-byte aligned.
struct Photo {
    int width { 0 };
    int height { 0 };
    int row_bytes { 0 };
    std::vector<uint8_t> bgr;

    uint8_t const* row(int y) const { return bgr.data() + size_t(y) * size_t(row_bytes); }
};

inline Photo const& photo()
{
    static Photo const p = [] {
        Photo p;
        FILE* f = std::fopen(kPhoto, "rb");
        if (!f) throw std::runtime_error(std::string("cannot open ") + kPhoto);
        jpeg_decompress_struct cinfo {};
        jpeg_error_mgr errors {};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        if (std::getenv("KRB_BENCH_QUICK")) {
            cinfo.scale_num = 1;
            cinfo.scale_denom = 8;
        }
        jpeg_start_decompress(&cinfo);
        p.width = int(cinfo.output_width);
        p.height = int(cinfo.output_height);
        p.row_bytes = (p.width * 3 + 3) & ~3;
        p.bgr.assign(size_t(p.row_bytes) * size_t(p.height), 0);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = p.bgr.data() + size_t(cinfo.output_scanline) * size_t(p.row_bytes);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return p;
    }();
    return p;
}

} // namespace bench
