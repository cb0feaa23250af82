#pragma once

#include "foundation/codecs/image_compressor.h"
#include "foundation/codecs/jcomp_decoder.h"
#include "foundation/codecs/jcomp_encoder.h"

#include <cstdint>

// "TJS0": the system's own JPEG-style codec (JCompEncoder, JCompDecoder). Lossy. One thread at a
// time.
class CJCompJpegCompressor final : public CImageCompressor {
public:
    struct Params {
        std::uint32_t quality { 90 };
        std::uint32_t reserved { 0 };
    };

    CodecId id() const override { return kCodecJCompJpeg; }
    bool is_lossless() const override { return false; }
    // `params` points to a Params (null: quality 90); the gray form when the description says the
    // image is gray. Returns the coded length L, 0 on failure.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info, void const* params) override;
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    JCompEncoder m_encoder;
    JCompDecoder m_decoder;
};
