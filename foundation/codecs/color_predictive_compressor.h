#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

// "SnlZ": colour images as a predictor index byte (0 to 17, a predictor with an interleaved or
// planar residual layout) and 3 x width x height residuals, in one gzip stream (filtered
// strategy). The encoder tries indexes 2 to 5 (loco and linear in both layouts). Lossless. One
// thread at a time.
class CColorPredictiveCompressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecColorPredictive; }
    bool is_lossless() const override { return true; }
    // Returns the gzip stream's size, 0 on failure.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Fails on a predictor index above 17.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    CodecBuffer m_payload;
    CodecBuffer m_trial;
};
