#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

// "ZLig": one gray byte per pixel (width x height bytes, row after row) in one gzip stream.
// Lossless for gray images, which are the only ones it encodes. One thread at a time.
class CGrayZlibCompressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecGrayZlib; }
    bool is_lossless() const override { return true; }
    // Refused (0) unless the description says the image is gray.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    CodecBuffer m_gray;
};
