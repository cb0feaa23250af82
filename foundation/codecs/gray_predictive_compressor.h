#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

// "SglZ": gray images as a predictor index byte (0 to 8) and the residuals of the gray samples,
// width x height bytes, in one gzip stream (filtered strategy). The encoder tries predictors 0
// to 5 and keeps the one whose residuals compress smallest. Lossless. One thread at a time.
class CGrayPredictiveCompressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecGrayPredictive; }
    bool is_lossless() const override { return true; }
    // Refused (0) unless the description says the image is gray. Returns the gzip stream's size.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Fails on a predictor index above 8.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    CodecBuffer m_payload;
    CodecBuffer m_trial;
};
