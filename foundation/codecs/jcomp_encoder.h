#pragma once

#include "foundation/codecs/jcomp_dct.h"
#include "foundation/codecs/jcomp_tables.h"

#include <cstdint>
#include <vector>

class JCompBitWriter;
class OutputStream;

// The encoder of the "TJS0" codec: 16 x 16 MCUs of four luminance blocks and (colour) one Cb and
// one Cr block sampled from the top-left pixel of every 2 x 2 group, baseline JPEG quantisation
// and Huffman coding, behind a two-byte header (quality, component count) and before an FF D9
// end marker. One thread at a time.
class JCompEncoder {
public:
    JCompEncoder() = default;

    // Codes the image and writes the coded length L (uint32, little-endian) and the coded bytes to
    // `out`. Returns L when both writes were complete, 0 on a short write or any codec error.
    // Quality below 1 codes as 1 and above 100 as 100; the stored byte keeps the value given up to
    // 255 and holds 100 for larger values.
    std::uint32_t encode(OutputStream* out, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        bool gray, std::uint8_t const* pixels, std::uint32_t quality);

    // The coded bytes (header, MCUs, end marker) without the length. Throws JComp::exception.
    std::vector<std::uint8_t> code(std::uint32_t width, std::uint32_t height, std::uint32_t stride, bool gray,
        std::uint8_t const* pixels, std::uint32_t quality);

private:
    void code_block(JCompBitWriter&, std::array<int, 64> const& samples, int component);

    JCompDct m_dct;
    JComp::QuantTable m_luma {};
    JComp::QuantTable m_chroma {};
    int m_dc_predictor[3] {};
};
