/*
 * Adapts the TJS0 encoder and decoder to the CImageCompressor interface. encode takes the quality
 * from `params` and the gray form from `info`; decode passes straight through to JCompDecoder.
 */
#include "foundation/codecs/jcomp_jpeg_compressor.h"

#include "foundation/codecs/codec_image_info.h"

std::uint32_t CJCompJpegCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info, void const* params)
{
    // A null `params` gives the Params defaults (quality 90), and a null `info` codes the image as
    // colour.
    Params const chosen = params ? *static_cast<Params const*>(params) : Params {};
    bool const gray = info && info->is_gray;
    return m_encoder.encode(out, width, height, stride, gray, pixels, chosen.quality);
}

std::uint32_t CJCompJpegCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    // The short form always codes at the default quality.
    Params const defaults;
    return encode(out, width, height, stride, pixels, info, &defaults);
}

bool CJCompJpegCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    return m_decoder.decode(in, width, height, stride, pixels);
}
