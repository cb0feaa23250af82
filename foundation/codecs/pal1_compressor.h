#pragma once

#include "foundation/codecs/codec_buffer.h"
#include "foundation/codecs/image_compressor.h"

#include <array>
#include <cstdint>

// "Pal1": in one gzip stream, a 16-bit header (bits 0-13 the palette size N, 1 to 256; bit 14
// rows XOR-coded; bit 15 gray palette), the palette (one byte per entry when gray, else 3 in
// pixel byte order; ascending colour order), then, unless N = 1, one row of indexes packed at
// 1, 2, 4 or 8 bits per pixel for every pixel row. XOR-coded rows are stored XOR-ed with the
// previous packed row. Lossless. One thread at a time.
class CPal1Compressor final : public CImageCompressor {
public:
    // The parameter record of encode(): the row coding.
    enum class RowCoding : std::uint32_t { Smallest = 0, Plain = 1, Xor = 2 };
    struct Params {
        RowCoding mode { RowCoding::Smallest };
        std::uint32_t reserved { 0 };
    };

    CodecId id() const override { return kCodecPal1; }
    bool is_lossless() const override { return true; }
    // `params` points to a Params (null: Smallest). Smallest codes both ways and keeps the XOR
    // form only when it is strictly smaller. Refused (0) when the description's palette depth
    // exceeds 8 or a pixel's colour is not in its palette.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info, void const* params) override;
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const* info) override;
    // Fails on N = 0 or N above 256. Indexes beyond N decode as black.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels) override;

private:
    // The uncompressed payload in m_payload; its size, or 0 on failure.
    std::size_t build_payload(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t const* pixels, CodecImageInfo const& info, bool xor_rows);

    CodecBuffer m_payload;
    CodecBuffer m_rows; // decoding: packed row, previous packed row, indexes
    std::array<std::uint8_t, 3 * 256> m_palette {};
};
