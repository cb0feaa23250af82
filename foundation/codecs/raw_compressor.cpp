/*
 * Stores a tile uncompressed behind a one-byte mode. Mode 0 holds the full tile bytes; mode 1
 * holds one byte per pixel of a gray image, gathered into and spread back from the reusable m_gray
 * buffer.
 */
#include "foundation/codecs/raw_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/gray_samples.h"
#include "foundation/codecs/stream_io.h"

std::uint32_t CRawCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    if (!out || !pixels || !codecs::is_valid_geometry(width, height, stride)) return 0;
    // A null description codes the tile as colour.
    bool const gray = info && info->is_gray;
    std::uint8_t const mode = gray ? 1 : 0;
    if (!codecs::write_all(out, &mode, 1)) return 0;
    if (!gray) {
        std::size_t const size = codecs::tile_byte_size(height, stride);
        return codecs::write_all(out, pixels, size) ? static_cast<std::uint32_t>(1 + size) : 0;
    }
    std::size_t const size = std::size_t { width } * height;
    if (!m_gray.reserve(size)) return 0;
    codecs::gather_gray(pixels, width, height, stride, m_gray.data());
    // Returns the bytes written, mode byte included; a 4 x 2 gray tile gives 1 + 8 = 9.
    return codecs::write_all(out, m_gray.data(), size) ? static_cast<std::uint32_t>(1 + size) : 0;
}

bool CRawCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::uint8_t mode = 0;
    if (!codecs::read_all(in, &mode, 1)) return false;
    // Any nonzero mode byte takes the gray path.
    if (mode == 0) return codecs::read_all(in, pixels, codecs::tile_byte_size(height, stride));
    std::size_t const size = std::size_t { width } * height;
    if (!m_gray.reserve(size) || !codecs::read_all(in, m_gray.data(), size)) return false;
    codecs::spread_gray(m_gray.data(), width, height, stride, pixels);
    return true;
}
