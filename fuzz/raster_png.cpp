// Fuzzes the PNG decoder of the raster library.
#include "fuzz/raster_fuzz.h"
#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    raster_fuzz::decode_bounded(data, size, KxImage::kFormatPng);
    return 0;
}
