#pragma once

#include "foundation/codecs/jcomp_bit_reader.h"
#include "foundation/codecs/jcomp_dct.h"
#include "foundation/codecs/jcomp_tables.h"

#include <cstdint>
#include <vector>

class InputStream;

// The decoder of the "TJS0" codec (see JCompEncoder for the format). Only pixels inside the
// image are written; an MCU is written once all its blocks are decoded. One thread at a time.
class JCompDecoder {
public:
    JCompDecoder() = default;

    // Reads the coded length L and L coded bytes from `in` and decodes them into the caller's
    // rows. False on a short read, an L larger than any payload of this tile size, a failed
    // allocation or any codec error; rows of the MCUs decoded before the error stay written.
    bool decode(InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
        std::uint8_t* pixels);

    // Decodes coded bytes (header, MCUs; no length). Throws JComp::exception.
    void decode_coded(std::vector<std::uint8_t> coded, std::uint32_t width, std::uint32_t height,
        std::uint32_t stride, std::uint8_t* pixels);

    // The largest L the encoder can produce for the tile: its output buffer holds
    // max(width x height x 3, 10240) bytes.
    static std::uint64_t max_coded_length(std::uint32_t width, std::uint32_t height);

private:
    // Decodes one block into `out` (8 x 8 samples, `out_stride` apart).
    void decode_block(int component, int* out, int out_stride);

    // The tables of the luminance (0) and the chrominance (1) blocks.
    struct BlockTables {
        JComp::QuantTable const* quant;
        JComp::HuffmanTable const* dc;
        JComp::HuffmanTable const* ac;
    };

    JCompDct m_dct;
    JCompBitReader m_reader;
    JComp::QuantTable m_luma {};
    JComp::QuantTable m_chroma {};
    BlockTables m_tables[2] {};
    int m_dc_predictor[3] {};
};
