#pragma once

#include "foundation/codecs/codec_id.h"

#include <cstdint>

class InputStream;
class OutputStream;
struct CodecImageInfo;

// A tile codec. Pixels cross every codec as 24-bit rows in blue, green, red order: `width` pixels
// per row, rows `stride` bytes apart (stride at least 3 x width, used unchanged), `height` rows,
// the first row first in memory; codecs never flip rows. Codec objects keep scratch buffers
// between calls: one thread at a time.
class CImageCompressor {
public:
    virtual ~CImageCompressor();

    virtual CodecId id() const = 0;
    virtual bool is_lossless() const = 0;

    // Encodes with codec-specific parameters (a record whose layout each codec gives; null for
    // the defaults). Returns the number of payload bytes written, 0 on failure. This base
    // ignores `params` and encodes with the defaults.
    virtual std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
        std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info, void const* params);

    // Encodes with the codec's defaults. Returns the payload bytes written, 0 on failure.
    virtual std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
        std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
        = 0;

    // Reads exactly one payload from `in` and fills `height` rows of `pixels`. False on any
    // failure (the rows may then be partly written); never writes outside the rows.
    virtual bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels)
        = 0;
};
