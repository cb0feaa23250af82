#pragma once

#include "foundation/codecs/block_palette_compressor.h"

#include <cstdint>

// "Mgmc": gray images in blocks of 4, 8 or 16 pixels square with 2^bits levels each (bits 0 to
// 4). Payload: bits (1 byte), block side (1 byte), then one record per block, blocks in rows from
// the top, left to right: 2^bits level bytes and block x block indexes of `bits` bits packed from
// the least significant bit of each byte upwards. The sample of a pixel is its third byte.
// Lossy. One thread at a time.
class CGrayBlockPaletteCompressor final : public CBlockPaletteCompressor {
public:
    struct Params {
        std::uint32_t bits { 4 };
        std::uint32_t block { 16 };
    };

    CodecId id() const override { return kCodecGrayBlockPalette; }
    // `params` points to a Params (null: bits 4, block 16). Refused (0) unless the description
    // says the image is gray, bits is at most 4 and block is 4, 8 or 16. Returns the size of the
    // block records written.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info, void const* params) override;
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Refuses a header with bits above 4 or a block side other than 4, 8 or 16.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

    void quantise_block(std::uint8_t const* samples, std::uint32_t bits, std::uint32_t block,
        std::uint8_t* record) const override;
};
