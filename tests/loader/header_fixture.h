#pragma once

#include "foundation/codecs/codec_id.h"
#include "foundation/codecs/image_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/file_output_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/values/xn_image_header.h"
#include "loader/storage/header_writer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Hand-made headers and raw tiles for the reader's edge cases (malformed headers, odd grids)
// that a well-formed pyramid never has.
namespace loadertest {

inline XnGuid const kGuid { 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8 };

// A valid header: `levels` levels of a `tile` x `tile` grid, level i being 2^i tiles wide.
inline XnImageHeader make_header(std::uint32_t levels, std::uint32_t tile)
{
    XnImageHeader header;
    set_uint32_property(header, ImageHeaderId::kLevelCount, levels);
    set_uint32_property(header, ImageHeaderId::kTileSize, tile);
    set_text_property(header, ImageHeaderId::kLocation, "fixture");
    XnValue guid;
    guid.set_guid(kGuid);
    header.set(ImageHeaderId::kGuid, guid);
    std::int32_t width = 0;
    std::int32_t height = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        width = static_cast<std::int32_t>(tile << level);
        height = static_cast<std::int32_t>(tile << level) - 1;
        set_size_property(header, ImageHeaderId::level_size(level), width, height);
        set_size_property(header, ImageHeaderId::level_grid(level), 1 << level, 1 << level);
    }
    set_size_property(header, ImageHeaderId::kImageSize, width, height);
    return header;
}

inline void write_bytes(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_header(std::filesystem::path const& path, XnImageHeader const& header)
{
    MemoryOutputStream out;
    ASSERT_TRUE(write_image_header(header, out));
    write_bytes(path, std::vector<std::uint8_t>(out.data(), out.data_end()));
}

// The 24-bit rows of a `tile` x `tile` mesh with a pattern of its own for `seed`.
inline std::vector<std::uint8_t> mesh_pixels(std::uint32_t tile, std::uint32_t stride, std::uint32_t seed)
{
    std::vector<std::uint8_t> pixels(std::size_t(stride) * tile, 0);
    for (std::uint32_t y = 0; y < tile; ++y)
        for (std::uint32_t x = 0; x < tile * 3; ++x)
            pixels[std::size_t(y) * stride + x] = static_cast<std::uint8_t>(seed * 31 + y * 7 + x);
    return pixels;
}

// A tile file: the raw codec's id, the GUID, the payload of `pixels`.
inline std::vector<std::uint8_t> raw_tile_file(
    std::uint32_t tile, std::uint32_t stride, std::vector<std::uint8_t> const& pixels)
{
    TileDecoder decoder;
    MemoryOutputStream out;
    std::uint32_t written = 0;
    std::uint8_t const id[4] = { 'R', 'd', 'a', 'W' };
    out.write(4, id, &written);
    out.write(16, kGuid.data(), &written);
    decoder.codec(kCodecRaw)->encode(&out, tile, tile, stride, pixels.data(), nullptr);
    return { out.data(), out.data_end() };
}

} // namespace loadertest
