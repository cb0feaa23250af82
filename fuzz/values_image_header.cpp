// Image header data from outside: "KRbi", "MH0" or "MH1" (gzip), then a property set. The
// load never throws; the validity test and the getters run on whatever was read.
#include "foundation/streams/memory_input_stream.h"
#include "foundation/values/xn_image_header.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static uint8_t const kNothing = 0;
    if (!data) data = &kNothing;
    MemoryInputStream in(data, data + size);
    XnImageHeader header;
    header.load(in);
    header.is_valid();
    XnGuid guid {};
    header.get_guid(guid);
    uint32_t levels = 0;
    if (header.get_level_count(levels)) {
        for (uint32_t level = 0; level < levels && level < 64; ++level) {
            int32_t a = 0, b = 0;
            header.get_level_size(level, a, b);
            header.get_level_grid(level, a, b);
        }
    }
    uint32_t tile_width = 0, tile_height = 0;
    header.get_tile_size(tile_width, tile_height);
    header.get_tiles_without_guid();
    header.get_value_22();
    return 0;
}
