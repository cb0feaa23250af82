/*
 * Turns the two on-disk descriptions of a pyramid into a PyramidHeader. The info file is parsed
 * field by field straight from the stream. The header file is first copied whole into memory and
 * then loaded as an XnImageHeader property set. Refusal texts say why a header file was turned
 * down, and invalid_header_reason rebuilds that text by running the checks again in a fixed order.
 */
#include "viewer/image/header_reader.h"

#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/values/image_header_id.h"

#include <string>
#include <utility>

namespace {

std::optional<PyramidHeader> refuse(std::string* refusal, std::string reason)
{
    // The reason is written only when the caller asked for one; the result is always nullopt.
    if (refusal) *refusal = std::move(reason);
    return std::nullopt;
}

// Why XnImageHeader::is_valid refuses `header` (or a getter of a property it requires fails);
// empty for more levels than an image holds.
std::string invalid_header_reason(XnImageHeader const& header)
{
    struct Required {
        std::uint32_t id;
        char const* name;
    };
    // Required properties are checked in this order and the first missing one is named: a header
    // without a tile size gives "no tile size".
    for (Required const r :
        { Required { ImageHeaderId::kLocation, "location" }, Required { ImageHeaderId::kGuid, "image GUID" },
            Required { ImageHeaderId::kTileSize, "tile size" },
            Required { ImageHeaderId::kImageSize, "image size" },
            Required { ImageHeaderId::kLevelCount, "level count" } })
        if (!header.contains(r.id)) return std::string("no ") + r.name;
    std::uint32_t tile_width = 0, tile_height = 0;
    if (!header.get_tile_size(tile_width, tile_height)) return "tile size not a number";
    if (tile_width == 0) return "tile size 0";
    std::uint32_t levels = 0;
    if (!header.get_level_count(levels)) return "level count not a number";
    // Too many levels gets no text here, in line with ReadHeaderFile, which refuses that case
    // without a reason.
    if (levels > CPyramidImage::kMaxLevels) return {};
    XnGuid guid {};
    if (!header.get_guid(guid)) return "image GUID not a GUID";
    for (std::uint32_t n = 0; n < levels; ++n) {
        std::int32_t a = 0, b = 0;
        if (!header.get_level_size(n, a, b)) return "level " + std::to_string(n) + " without its size";
        if (!header.get_level_grid(n, a, b)) return "level " + std::to_string(n) + " without its tile grid";
    }
    // Reached when every getter succeeds yet is_valid still refuses.
    return "not a valid image header";
}

} // namespace

std::optional<PyramidHeader> ReadInfoFile(InputStream& in)
{
    StreamReader reader(in);
    PyramidHeader header;
    header.record.level_count = reader.read_uint32();
    header.record.tile_width = reader.read_uint16();
    header.record.tile_height = reader.read_uint16();
    if (header.record.level_count > CPyramidImage::kMaxLevels) return std::nullopt;
    header.levels.reserve(header.record.level_count);
    for (std::uint32_t n = 0; n < header.record.level_count; ++n) {
        std::uint8_t bytes[16];
        reader.read_exact(sizeof bytes, bytes);
        // Little-endian: bytes 01 02 00 00 give 0x0201 = 513.
        auto u32 = [&](int at) {
            return std::uint32_t { bytes[at] } | std::uint32_t { bytes[at + 1] } << 8
                | std::uint32_t { bytes[at + 2] } << 16 | std::uint32_t { bytes[at + 3] } << 24;
        };
        auto u16 = [&](int at) { return std::uint32_t { bytes[at] } | std::uint32_t { bytes[at + 1] } << 8; };
        // Bytes 12 to 15 of each record are never looked at.
        header.levels.push_back({ u32(0), u32(4), u16(8), u16(10) });
    }
    return header;
}

std::optional<PyramidHeader> ReadHeaderFile(InputStream& in, std::string* refusal)
{
    std::vector<std::uint8_t> data;
    {
        StreamReader reader(in);
        std::uint8_t chunk[4096];
        for (;;) {
            // The file is read in 4096-byte chunks until read_some returns 0. The bound is tested
            // before each append, so the copy never grows past kMaxHeaderFileBytes: with 16 MiB
            // already held, one more byte is refused.
            std::uint32_t const got = reader.read_some(sizeof chunk, chunk);
            if (got == 0) break;
            if (data.size() + got > kMaxHeaderFileBytes)
                return refuse(refusal, "header file above " + std::to_string(kMaxHeaderFileBytes) + " bytes");
            data.insert(data.end(), chunk, chunk + got);
        }
    }
    if (data.empty()) return refuse(refusal, "empty header file");
    // The stream reads from `data`, which stays alive until the function returns.
    UncheckedMemoryInputStream memory(data.data(), data.data() + data.size());
    XnImageHeader properties;
    // Bytes that are no header, and more levels than an image holds, are left to the loader's
    // diagnosis.
    if (!properties.load(memory)) return std::nullopt;
    if (!properties.is_valid()) return refuse(refusal, invalid_header_reason(properties));

    PyramidHeader header;
    XnGuid guid {};
    // The getters are asked again after is_valid; one that fails still refuses the header, with
    // the reason rebuilt from the checks.
    if (!properties.get_guid(guid) || !properties.get_level_count(header.record.level_count)
        || !properties.get_tile_size(header.record.tile_width, header.record.tile_height))
        return refuse(refusal, invalid_header_reason(properties));
    if (header.record.level_count > CPyramidImage::kMaxLevels) return std::nullopt;
    for (std::uint32_t n = 0; n < header.record.level_count; ++n) {
        std::int32_t width = 0, height = 0, columns = 0, rows = 0;
        if (!properties.get_level_size(n, width, height) || !properties.get_level_grid(n, columns, rows))
            return refuse(refusal, invalid_header_reason(properties));
        // A size or grid is a 32-bit count, stored as signed: one past 2^31 is that count, never
        // below 0 (the header check then names it with the rest).
        header.levels.push_back({ static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows) });
    }
    // The GUID is kept only when the tiles carry one, and the property set is moved in last, after
    // everything has been read from it.
    if (!properties.get_tiles_without_guid()) header.guid = guid;
    header.properties = std::move(properties);
    return header;
}
