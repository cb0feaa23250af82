/*
 * Stores a tile's whole byte span of height x stride bytes, row padding included, as one gzip
 * stream and reads the same span back.
 */
#include "foundation/codecs/zlib_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/gzip_payload.h"
#include "foundation/streams/gzip_output_stream.h"

std::uint32_t CZlibCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const*)
{
    // Invalid input returns 0, the encoders' failure value, before anything is written.
    if (!out || !pixels || !codecs::is_valid_geometry(width, height, stride)) return 0;
    return codecs::write_gzip(out, kGzipDefaultStrategy, pixels, codecs::tile_byte_size(height, stride));
}

bool CZlibCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    // Width enters only the geometry check; the bytes read are height x stride.
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    return codecs::read_gzip(in, pixels, codecs::tile_byte_size(height, stride));
}
