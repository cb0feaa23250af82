#pragma once

// The decoding step shared by the raster library's fuzz targets.
#include "raster/kx_image.h"
#include "raster/kx_mem_file.h"

#include <cstddef>
#include <cstdint>

namespace raster_fuzz {

// Bounds the pixels a fuzz input may ask for, so that the run measures parsing rather than
// the allocator; the library's own limit is far higher.
constexpr uint64_t kMaxFuzzPixels = 1 << 22;

inline bool decode_bounded(uint8_t const* data, size_t size, uint32_t type)
{
    KxImage probe;
    probe.SetEscape(-1);
    KxMemFile dims(const_cast<uint8_t*>(data), size);
    if (probe.Decode(&dims, type) && uint64_t(probe.GetWidth()) * probe.GetHeight() > kMaxFuzzPixels)
        return false;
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
