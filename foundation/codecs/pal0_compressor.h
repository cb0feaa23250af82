#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

#include <array>

// "Pal0": in one gzip stream, a 16-bit palette size N (at most 256), N palette entries of 3
// bytes in pixel byte order and ascending colour order, then one index byte per pixel; N = 0
// instead codes a gray image as loco-predicted residuals. Lossless. One thread at a time.
class CPal0Compressor final : public CImageCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecPal0; }
    bool is_lossless() const override { return true; }
    // Refused (0) when the description's palette depth exceeds 8, or a pixel's colour is not in
    // its palette. Gray images take the N = 0 form.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Fails on N above 256. Indexes beyond N decode as black.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    CodecBuffer m_payload;
    std::array<std::uint8_t, 3 * 256> m_palette {};
};
