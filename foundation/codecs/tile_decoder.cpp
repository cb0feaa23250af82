/*
 * Decodes tile files by picking a codec from a registry keyed by codec id. set_geometry, set_guid,
 * set_no_guid and set_mode configure an image and must come before its decodes. read_codec parses
 * the tile's head and records m_last_codec. decode hands the codec the decoder's own geometry.
 * decode_rows either lets the library JPEG codec write the caller's layout directly, or decodes
 * into m_scratch and repacks each pixel; that buffer is kept between calls.
 */
#include "foundation/codecs/tile_decoder.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/color_block_palette_compressor.h"
#include "foundation/codecs/color_predictive_compressor.h"
#include "foundation/codecs/gray_block_palette_compressor.h"
#include "foundation/codecs/gray_predictive_compressor.h"
#include "foundation/codecs/gray_zlib_compressor.h"
#include "foundation/codecs/gzip_compressor.h"
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "foundation/codecs/pal0_compressor.h"
#include "foundation/codecs/pal1_compressor.h"
#include "foundation/codecs/raw_compressor.h"
#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/codecs/zlib_compressor.h"
#include "foundation/streams/input_stream.h"

TileDecoder::TileDecoder()
{
    add(std::make_unique<CGzipCompressor>(
        kCodecGzipColorBlockPalette, std::make_unique<CColorBlockPaletteCompressor>()));
    add(std::make_unique<CZlibCompressor>());
    add(std::make_unique<CPal0Compressor>());
    add(std::make_unique<CColorPredictiveCompressor>());
    add(std::make_unique<CGzipCompressor>(
        kCodecGzipGrayBlockPalette, std::make_unique<CGrayBlockPaletteCompressor>()));
    add(std::make_unique<CGrayZlibCompressor>());
    add(std::make_unique<CGrayPredictiveCompressor>());
    add(std::make_unique<CPal1Compressor>());
    add(std::make_unique<CJCompJpegCompressor>());
    // m_jpeg keeps this codec so that read_codec can return it in mode 4 without a lookup, and
    // decode_rows can tell it apart by pointer.
    m_jpeg = add(std::make_unique<CRealJpegCompressor>());
    m_raw = add(std::make_unique<CRawCompressor>());
}

TileDecoder::~TileDecoder() = default;

// A second codec with an id already registered takes the first one's place in the registry.
CountedPtr<CImageCompressor> TileDecoder::add(std::unique_ptr<CImageCompressor> codec)
{
    CodecId const id = codec->id();
    CountedPtr<CImageCompressor> counted(codec.get());
    // Released so the unique_ptr does not delete the codec as well; from here its lifetime follows
    // the counted references.
    codec.release(); // owned by `counted` now
    m_registry[id] = counted;
    return counted;
}

// The values are stored even when they are invalid; m_geometry_valid alone stops later decodes.
bool TileDecoder::set_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t stride)
{
    m_width = width;
    m_height = height;
    m_stride = stride;
    m_byte_size = codecs::tile_byte_size(height, stride);
    m_geometry_valid = codecs::is_valid_geometry(width, height, stride);
    return m_geometry_valid;
}

void TileDecoder::set_mode(std::int32_t value)
{
    // The cast keeps a negative value's bits. For example, -1 has bit 15 and bit 0 set and gives
    // mode 3; 0x8002 gives mode 0x8002; 5 gives 2.
    auto const bits = static_cast<std::uint32_t>(value);
    if (bits & 0x8000)
        m_mode = (bits & 1) ? 3 : bits;
    else if (value >= 1 && value <= 4)
        m_mode = bits;
    else
        m_mode = kDefaultMode;
}

CImageCompressor* TileDecoder::codec(CodecId id) const
{
    auto const found = m_registry.find(id);
    return found == m_registry.end() ? nullptr : found->second.get();
}

CImageCompressor* TileDecoder::read_codec(InputStream* in)
{
    // In the JPEG file mode nothing is read here, so the codec's payload starts at the stream's
    // first byte.
    if (m_mode == kJpegFileMode) {
        m_last_codec = kCodecRealJpeg;
        return m_jpeg.get();
    }
    std::uint8_t id_bytes[4];
    std::uint32_t got = 0;
    // A short read is not retried: a head that arrives in pieces counts as short.
    if (!in->read(sizeof id_bytes, id_bytes, &got) || got != sizeof id_bytes) return nullptr;
    if (!m_no_guid) {
        TileGuid guid;
        if (!in->read(static_cast<std::uint32_t>(guid.size()), guid.data(), &got) || got != guid.size())
            return nullptr;
        if (guid != m_guid) return nullptr;
    }
    auto const found = m_registry.find(CodecId::from_bytes(id_bytes));
    if (found == m_registry.end()) return nullptr;
    // Set only when a codec is found, so a failed head leaves the previous id in place.
    m_last_codec = found->first;
    return found->second.get();
}

bool TileDecoder::decode(InputStream* in, std::uint8_t* pixels)
{
    if (!in || !pixels || !m_geometry_valid) return false;
    CImageCompressor* codec = read_codec(in);
    return codec && codec->decode(in, m_width, m_height, m_stride, pixels);
}

bool TileDecoder::decode_rows(
    InputStream* in, std::uint8_t* pixels, std::uint32_t stride, int bytes_per_pixel, Written* written)
{
    if (written) *written = {};
    // The caller's stride is checked against its own pixel size in 64 bits. For example, width 256
    // with 4 bytes a pixel needs a stride of at least 1024.
    if (!in || !pixels || !m_geometry_valid || (bytes_per_pixel != 3 && bytes_per_pixel != 4)) return false;
    auto const pixel_bytes = static_cast<std::uint32_t>(bytes_per_pixel);
    if (std::uint64_t { stride } < std::uint64_t { m_width } * pixel_bytes
        || codecs::tile_byte_size(m_height, stride) > codecs::kMaxTileBytes)
        return false;
    CImageCompressor* codec = read_codec(in);
    if (!codec) return false;
    if (codec == m_jpeg.get()) {
        CRealJpegCompressor::Written area;
        bool const ok = static_cast<CRealJpegCompressor*>(codec)->decode_rows(
            in, m_width, m_height, stride, pixels, bytes_per_pixel, &area);
        // The area is passed on even when the decode failed, so the caller learns how far the rows
        // got.
        if (written) *written = { area.rows, area.columns };
        return ok;
    }
    // The other codecs write 24-bit rows of the decoder's stride, all of them or fail.
    bool ok = false;
    // The buffer already has the codec's own layout, so the decode skips the copy.
    if (bytes_per_pixel == 3 && stride == m_stride) {
        ok = codec->decode(in, m_width, m_height, m_stride, pixels);
    } else {
        // The decode uses the decoder's own stride, so the scratch buffer needs m_byte_size bytes,
        // not the caller's size.
        m_scratch.resize(static_cast<std::size_t>(m_byte_size));
        ok = codec->decode(in, m_width, m_height, m_stride, m_scratch.data());
        for (std::uint32_t y = 0; ok && y < m_height; ++y) {
            std::uint8_t const* from = m_scratch.data() + std::size_t { y } * m_stride;
            std::uint8_t* to = pixels + std::size_t { y } * stride;
            for (std::uint32_t x = 0; x < m_width; ++x, from += 3, to += pixel_bytes) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                if (pixel_bytes == 4) to[3] = 0;
            }
        }
    }
    // For these codecs `written` stays empty on failure, even when rows were copied.
    if (ok && written) *written = { m_height, m_width };
    return ok;
}
