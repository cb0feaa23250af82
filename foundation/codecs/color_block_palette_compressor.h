#pragma once

#include "foundation/codecs/block_palette_compressor.h"

#include <cstdint>

// "Mqmc": colour images in 16 x 16 blocks of 16 colours. Payload: one 176-byte record per block,
// blocks in rows from the top, left to right: 16 palette entries of 3 bytes in pixel byte order
// (unused entries 0), then 256 indexes of 4 bits, two per byte, the first pixel of each pair in
// the low nibble. Lossy. One thread at a time.
class CColorBlockPaletteCompressor final : public CBlockPaletteCompressor {
public:
    using CImageCompressor::encode;

    CodecId id() const override { return kCodecColorBlockPalette; }
    // Returns the size of the block records written, 0 on failure.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

    // `samples` holds 256 colours of 3 bytes; `bits` and `block` are ignored.
    void quantise_block(std::uint8_t const* samples, std::uint32_t bits, std::uint32_t block,
        std::uint8_t* record) const override;
};
