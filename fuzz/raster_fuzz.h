#pragma once

// The decoding step shared by the raster library's fuzz targets.
#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"

#include <cstddef>
#include <cstdint>

namespace raster_fuzz {

// The pixel memory a fuzz input may make an image hold: low, so that a run measures parsing
// rather than the allocator, yet every size the decoders accept stays reachable and the
// library's own limit is what refuses the larger ones.
constexpr uint64_t kFuzzMaxMemory = uint64_t { 64 } << 20;

inline bool decode_bounded(uint8_t const* data, size_t size, uint32_t type)
{
    static bool const limited = (KxImage::SetMaxMemory(kFuzzMaxMemory), true);
    (void)limited;
    KxImage image;
    KxMemFile file(const_cast<uint8_t*>(data), size);
    bool const ok = image.Decode(&file, type);
    if (ok && image.IsValid()) {
        // Touch what a caller would.
        volatile uint32_t sink = image.GetPixelColor(int32_t(image.GetWidth()) - 1, 0).rgbRed;
        (void)sink;
    }
    return ok;
}

} // namespace raster_fuzz
