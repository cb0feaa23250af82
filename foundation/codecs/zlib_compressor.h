#pragma once

#include "foundation/codecs/image_compressor.h"

// "ZLib": the rows exactly as held in memory, height x stride bytes, in one gzip stream.
// Lossless. One thread at a time.
class CZlibCompressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecZlib; }
    bool is_lossless() const override { return true; }
    // Returns the gzip stream's compressed size, 0 on failure.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;
};
