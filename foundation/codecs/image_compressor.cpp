/*
 * Gives the parameterised encode a default: it drops `params` and calls the codec's own default
 * encode.
 */
#include "foundation/codecs/image_compressor.h"

CImageCompressor::~CImageCompressor() = default;

std::uint32_t CImageCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info, void const*)
{
    return encode(out, width, height, stride, pixels, info);
}
