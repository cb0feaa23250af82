#pragma once

#include "foundation/codecs/image_compressor.h"

#include <memory>

// A codec under its own id whose payload is one gzip stream holding the payload of an inner
// codec ("MgZL" over "Mgmc", "MQZL" over "Mqmc"). Owns the inner codec. One thread at a time.
class CGzipCompressor final : public CImageCompressor {
public:
    CGzipCompressor(CodecId id, std::unique_ptr<CImageCompressor> inner);

    CodecId id() const override { return m_id; }
    bool is_lossless() const override { return m_inner->is_lossless(); }
    // Runs the inner codec's matching encode into a gzip stream on `out` (which the gzip stream
    // closes when it ends). Returns the gzip stream's total size; 0 when the inner codec failed
    // or an error is left in the gzip stream.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info, void const* params) override;
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // The inner codec's decode from a gzip stream over `in` (closed afterwards).
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

    CImageCompressor& inner() const { return *m_inner; }

private:
    CodecId m_id;
    std::unique_ptr<CImageCompressor> m_inner;
};
