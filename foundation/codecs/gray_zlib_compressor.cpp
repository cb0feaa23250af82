/*
 * Encodes a gray tile by gathering one byte per pixel into m_gray and gzipping it with the default
 * strategy. Decode unzips exactly width x height bytes into the same buffer and spreads each one
 * into all three bytes of its pixel.
 */
#include "foundation/codecs/gray_zlib_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/gray_samples.h"
#include "foundation/codecs/gzip_payload.h"
#include "foundation/streams/gzip_output_stream.h"

std::uint32_t CGrayZlibCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    if (!out || !pixels || !info || !info->is_gray || !codecs::is_valid_geometry(width, height, stride))
        return 0;
    std::size_t const size = std::size_t { width } * height;
    if (!m_gray.reserve(size)) return 0;
    codecs::gather_gray(pixels, width, height, stride, m_gray.data());
    return codecs::write_gzip(out, kGzipDefaultStrategy, m_gray.data(), size);
}

bool CGrayZlibCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::size_t const size = std::size_t { width } * height;
    // The buffer grows to the largest tile seen and is reused across calls. A failed reserve or
    // gzip read returns before spread_gray, so the pixels are left untouched.
    if (!m_gray.reserve(size) || !codecs::read_gzip(in, m_gray.data(), size)) return false;
    codecs::spread_gray(m_gray.data(), width, height, stride, pixels);
    return true;
}
