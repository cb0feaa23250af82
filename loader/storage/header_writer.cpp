/*
 * Edits an image header property by property: each setter builds an XnValue and stores it under an
 * id, and cut_levels combines erasing and setting to shorten the level list. write_image_header
 * writes eight marker bytes and then the property set, and turns the writer's ss_exception into a
 * false result.
 */
#include "loader/storage/header_writer.h"

#include "foundation/streams/output_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_writer.h"
#include "foundation/values/xn_image_header.h"

#include <algorithm>

void set_text_property(XnImageHeader& header, std::uint32_t id, CnString const& text)
{
    XnValue value;
    value.set_wstring(text);
    header.set(id, value);
}

void set_uint32_property(XnImageHeader& header, std::uint32_t id, std::uint32_t number)
{
    XnValue value;
    value.set_uint32(number);
    header.set(id, value);
}

void set_size_property(XnImageHeader& header, std::uint32_t id, std::int32_t width, std::int32_t height)
{
    XnValue value;
    value.set_size(width, height);
    header.set(id, value);
}

void erase_property(XnImageHeader& header, std::uint32_t id)
{
    auto const entry = header.find(id);
    // Erasing an id the header lacks does nothing.
    if (entry != header.end()) header.erase(entry);
}

void set_location_text(XnImageHeader& header, CnString const& text)
{
    set_text_property(header, kHeaderLocationTextId, text);
}

void cut_levels(XnImageHeader& header, std::uint32_t levels)
{
    std::uint32_t count = 0;
    if (levels == 0 || !header.get_level_count(count)) return;
    // With 5 levels and levels 3, levels 3 and 4 lose their grid and size, the count becomes 3 and
    // the image size becomes level 2's; with levels 10, nothing is erased and the count stays 5.
    std::uint32_t const kept = std::min(levels, count);
    for (std::uint32_t level = kept; level < count && level < ImageHeaderId::kMaxLevels; ++level) {
        erase_property(header, ImageHeaderId::level_grid(level));
        erase_property(header, ImageHeaderId::level_size(level));
    }
    set_uint32_property(header, ImageHeaderId::kLevelCount, kept);
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (kept > 0 && header.get_level_size(kept - 1, width, height))
        set_size_property(header, ImageHeaderId::kImageSize, width, height);
}

bool write_image_header(XnImageHeader const& header, OutputStream& out)
{
    // Only ss_exception, which the writer throws when a write fails, is caught; any other
    // exception passes to the caller.
    try {
        StreamWriter writer(out);
        writer.write_exact(8,
            "KRbi"
            "MH0\n");
        header.write(writer, kImageHeaderMagic);
        return true;
    } catch (ss_exception const&) {
        return false;
    }
}
