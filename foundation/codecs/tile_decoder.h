#pragma once

#include "foundation/codecs/codec_id.h"
#include "foundation/streams/counted_ptr.h"
#include "foundation/values/xn_value_type.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CImageCompressor;
class InputStream;

// The 16-byte image id every tile of an image carries (the header's GUID, in its in-memory form).
using TileGuid = XnGuid;

// Turns one tile file into 24-bit rows. It holds one instance of every registered codec,
// shared by all its decodes, and is configured per image (geometry, GUID, no-GUID flag, storage
// mode) before its tiles are decoded. Tile file layout: in storage mode 4 the whole file is one
// JPEG stream ("TJS1"); in every other mode a 4-byte codec id, then (unless the image's tiles
// carry none) the image's 16-byte GUID, then the codec's payload. Codecs keep scratch buffers:
// one decoder per thread.
class TileDecoder {
public:
    static constexpr std::uint32_t kJpegFileMode = 4;
    static constexpr std::uint32_t kDefaultMode = 2;

    // Builds and registers the codecs "MQZL", "ZLib", "Pal0", "SnlZ", "MgZL", "ZLig", "SglZ",
    // "Pal1", "TJS0", "TJS1" and "RdaW". Throws std::bad_alloc when memory runs out.
    TileDecoder();
    ~TileDecoder();
    TileDecoder(TileDecoder const&) = delete;
    TileDecoder& operator=(TileDecoder const&) = delete;

    // The tile's rows. False, and every decode fails until a valid geometry is set, when width
    // or height is 0, stride is below 3 x width, or height x stride exceeds the largest tile
    // (computed in 64 bits: header fields can make the product pass 32 bits).
    bool set_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t stride);
    void set_guid(TileGuid const& guid) { m_guid = guid; }
    // Set for images whose tiles carry no GUID.
    void set_no_guid(bool no_guid) { m_no_guid = no_guid; }
    // The image's storage mode value: with bit 15 set the mode is the value itself, or 3 when
    // bit 0 is also set; 1 to 4 are taken as they are; anything else gives 2.
    void set_mode(std::int32_t value);

    // Decodes one tile file from `in` into `pixels`, which holds at least byte_size() bytes.
    // False on a short id or GUID, a GUID other than the image's, an unknown codec id, or a
    // failed codec; the rows may then be partly written. The stream's error() tells a stream
    // failure apart. Exceptions other than the codecs' own pass to the caller.
    bool decode(InputStream* in, std::uint8_t* pixels);

    // The part of the rows a decode_rows() wrote: `rows` rows from the top, each from its first
    // pixel to `columns`.
    struct Written {
        std::uint32_t rows { 0 };
        std::uint32_t columns { 0 };
    };
    // Decodes like decode() into rows of `bytes_per_pixel` bytes a pixel, `stride` apart: 3,
    // the rows of decode(), or 4, the same three bytes followed by a fourth that is not part of
    // the colour (0xFF from the library JPEG codec, 0 from the others). The library JPEG codec
    // writes these rows itself; the others through 24-bit rows of the decoder's own. After success
    // `written` (when given) tells what was written: all rows, except for a JPEG that ends early
    // or is smaller than the tile, which leaves the rest as they were.
    bool decode_rows(
        InputStream* in, std::uint8_t* pixels, std::uint32_t stride, int bytes_per_pixel, Written* written);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint32_t stride() const { return m_stride; }
    std::uint64_t byte_size() const { return m_byte_size; }
    std::uint32_t mode() const { return m_mode; }
    // The id of the codec that decoded last (0 before the first decode).
    CodecId last_codec() const { return m_last_codec; }
    // The registered codec of `id`, or null. Owned by the decoder.
    CImageCompressor* codec(CodecId id) const;

private:
    // Reads the tile file's head (none in the JPEG file mode) and returns its codec; null when
    // the head is short, carries another image's GUID or names no registered codec.
    CImageCompressor* read_codec(InputStream* in);
    // Registers `codec` under its id; takes it over.
    CountedPtr<CImageCompressor> add(std::unique_ptr<CImageCompressor> codec);

    std::uint32_t m_width { 0 };
    std::uint32_t m_height { 0 };
    std::uint32_t m_stride { 0 };
    std::uint64_t m_byte_size { 0 };
    bool m_geometry_valid { false };
    TileGuid m_guid {};
    bool m_no_guid { false };
    std::uint32_t m_mode { kDefaultMode };
    std::map<CodecId, CountedPtr<CImageCompressor>> m_registry;
    CountedPtr<CImageCompressor> m_raw;
    CountedPtr<CImageCompressor> m_jpeg;
    CodecId m_last_codec {};
    // 24-bit rows of codecs other than the library JPEG for decode_rows().
    std::vector<std::uint8_t> m_scratch;
};
