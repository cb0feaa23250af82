#pragma once

#include "foundation/codecs/image_compressor.h"

#include <cstdint>

// A lossy codec that cuts the image into square blocks and stores per block a small palette and
// one short index per pixel. Its payload is used only inside a gzip wrapper (CGzipCompressor).
class CBlockPaletteCompressor : public CImageCompressor {
public:
    bool is_lossless() const override { return false; }

    // Quantises one block of `block` x `block` samples (gathered by the codec) into the codec's
    // record layout at `record`, at `bits` index bits where the codec has that choice.
    virtual void quantise_block(
        std::uint8_t const* samples, std::uint32_t bits, std::uint32_t block, std::uint8_t* record) const = 0;
};
