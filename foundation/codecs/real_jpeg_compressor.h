#pragma once

#include "foundation/codecs/image_compressor.h"

#include <cstdint>
#include <memory>

// "TJS1": tiles as baseline JPEG through libjpeg, and the whole file of a mode-4 tile. The
// codec's own source and destination managers connect libjpeg to the system's streams; its
// error manager ignores warnings and brings fatal errors back to the entry point, which then
// reports failure. Pixel mapping: byte 0 of each 3-byte pixel is the JPEG's first (red)
// component and byte 2 its third, rows as they lie in memory. Lossy. One thread at a time.
class CRealJpegCompressor final : public CImageCompressor {
public:
    struct Params {
        std::uint32_t quality { 95 }; // 1 to 100
        std::uint32_t reserved { 0 };
    };

    CRealJpegCompressor();
    ~CRealJpegCompressor() override;

    CodecId id() const override { return kCodecRealJpeg; }
    bool is_lossless() const override { return false; }
    // `params` points to a Params (null: quality 95). Baseline JPEG with the library's default
    // (4:2:0) sampling. Returns the JPEG's size in bytes, 0 when the library or `out` failed.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info, void const* params) override;
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Decodes one JPEG stream into up to `height` rows. A JPEG wider than `width` is refused
    // before any row is written; one with fewer rows leaves the rest untouched; one with more
    // rows fails after filling them. Data that ends after the start yields a clean end of image.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;
    // decode() into rows of `bytes_per_pixel` bytes a pixel: 3 as decode(), or 4, the three
    // bytes decode() writes followed by a byte that is not part of the colour (the library
    // writes 0xFF there; stride at least 4 x width). `written`,
    // when given, receives the rows written from the top and the columns written from the
    // left of each; the rest keep their contents.
    struct Written {
        std::uint32_t rows { 0 };
        std::uint32_t columns { 0 };
    };
    bool decode_rows(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels, int bytes_per_pixel, Written* written);

private:
    // libjpeg's source and destination managers bound to a stream; defined with the codec.
    struct JpegSource;
    struct JpegDestination;

    std::unique_ptr<JpegSource> m_source;
    std::unique_ptr<JpegDestination> m_destination;
};
