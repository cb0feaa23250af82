// The header loader's reading of outside data: the first byte picks the file (even: a header
// file ".IMH", odd: an info file ".IMI"), the rest is its content. Whatever is read is handed
// to a pyramid image as the header loader does, and a tile of the finest level is drawn.
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/ss_exception.h"
#include "viewer/image/header_reader.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_memory.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (!data || size == 0) return 0;
    bool const info = (data[0] & 1) != 0;
    MemoryInputStream in(data + 1, data + size);
    std::optional<PyramidHeader> header;
    try {
        header = info ? ReadInfoFile(in) : ReadHeaderFile(in);
    } catch (ss_exception const&) {
        header.reset();
    }

    static CTileMemory memory(32);
    CPyramidImage image;
    if (!image.Open(&memory, nullptr, 0, CnString("file:///fuzz/image.IMI"))) return 0;
    // Sound headers with large tiles cost their work bitmaps (up to 4 x 64 MB): those are
    // left to the unit tests.
    bool const small_tiles = header && header->record.tile_width <= 64 && header->record.tile_height <= 64;
    bool const refused = header
        && (header->record.tile_width == 0 || header->record.tile_height == 0
            || header->record.tile_width > CPyramidImage::kMaxTileSide
            || header->record.tile_height > CPyramidImage::kMaxTileSide);
    if (!header) {
        image.SetUpFromHeader(nullptr, {}, nullptr, nullptr);
    } else if (small_tiles || refused) {
        image.SetUpFromHeader(&header->record, header->levels, header->guid ? &*header->guid : nullptr,
            header->properties ? &*header->properties : nullptr);
    }
    std::uint32_t const levels = image.level_count();
    if (levels > 0) {
        image.GetTileForDraw(levels - 1, 0, 0, true);
        image.GetTileForDraw(0, 0, 0, true);
    }
    image.Close(CloseMode::Reusable);
    return 0;
}
