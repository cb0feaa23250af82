// Fuzzes the JPEG decoder of the raster library and its EXIF reader.
#include "fuzz/raster_fuzz.h"
#include "raster/kx_image.h"
#include "raster/kx_image_jpg.h"
#include "raster/kx_mem_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    KxImageJPG exif;
    KxMemFile file(const_cast<uint8_t*>(data), size);
    exif.DecodeExif(&file);
    raster_fuzz::decode_bounded(data, size, KxImage::kFormatJpg);
    return 0;
}
