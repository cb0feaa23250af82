#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

// "RdaW": pixels stored as they are. Payload: a mode byte (0 colour; any other value gray), then
// for colour height x stride bytes, the rows exactly as held in memory with their padding, for
// gray width x height bytes, one per pixel. Lossless. One thread at a time.
class CRawCompressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecRaw; }
    bool is_lossless() const override { return true; }
    // Gray form when the description says the image is gray. Returns 1 + the data size.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    CodecBuffer m_gray;
};
