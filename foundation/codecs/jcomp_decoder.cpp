/*
 * Decodes a "TJS0" payload into 24-bit pixels. decode reads a four-byte little-endian length and
 * that many coded bytes. decode_coded takes the quality and component count from the first two
 * bytes, builds the quantisation tables and passes the rest to the bit reader. Each 16 x 16 MCU
 * then yields four luminance blocks and, for colour, one Cb and one Cr block, each through Huffman
 * decoding, dequantisation and the inverse DCT. Errors throw JComp::exception, which decode turns
 * into false.
 */
#include "foundation/codecs/jcomp_decoder.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/jcomp_colour.h"
#include "foundation/codecs/jcomp_exception.h"
#include "foundation/codecs/stream_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Quantised DC values of real images lie within +-1024; a stream that drives the predictor
// further is corrupt (and could overflow the dequantisation).
constexpr int kDcLimit = 2047;

// The longest code and the most value bits that follow one code.
constexpr int kMaxCodeBits = 16;
constexpr int kMaxDcValueBits = 11;
constexpr int kMaxAcValueBits = 10;

using JComp::HuffmanTable;

// Per zig-zag position: the natural index (bits 0-7), the column's bit (bits 8-15) and the bit
// of JCompDct's row halves (bits 16-31).
constexpr std::array<std::uint32_t, 64> kPlaces = [] {
    std::array<std::uint32_t, 64> places {};
    for (std::size_t k = 0; k < 64; ++k) {
        unsigned const at = JComp::kZigzagToNatural[k];
        // For natural index 9 (row 1, column 1) the place is 9 | 1 << 9 | 2 << 16, since
        // half_bit(9) is bit 1.
        places[k] = at | (1u << (8 + (at & 7))) | (JCompDct::half_bit(at) << 16);
    }
    return places;
}();

} // namespace

std::uint64_t JCompDecoder::max_coded_length(std::uint32_t width, std::uint32_t height)
{
    // A 16 x 16 tile allows 10240 bytes, because its 768 is less than the floor; a 256 x 256 tile
    // allows 196608.
    return std::max<std::uint64_t>(std::uint64_t { width } * height * 3, 10240);
}

// Codes whose code and value bits fit the lookup take one table read; the others are read code
// first, then value. Bits are skipped unchecked within the block and the block is refused when
// any of them lay past the end of the data, before any of it reaches the caller's pixels.
void JCompDecoder::decode_block(int component, int* out, int out_stride)
{
    BlockTables const& tables = m_tables[component == 0 ? 0 : 1];
    JComp::QuantTable const& quant = *tables.quant;
    HuffmanTable const& dc_table = *tables.dc;
    HuffmanTable const& ac_table = *tables.ac;

    alignas(32) std::int32_t coefficients[64] = {};
    std::uint32_t places = 0; // the places of the non-zero coefficients, or-ed together

    // This makes enough bits ready for the longest DC code and its value bits, so the lookup and
    // skip below need no refill.
    m_reader.ensure(kMaxCodeBits + kMaxDcValueBits);
    int difference;
    std::int32_t const dc_entry = dc_table.fast_value[m_reader.peek(HuffmanTable::kValueLookupBits)];
    // A non-zero entry covers the code and value bits together: bits 0-7 hold the count to skip
    // and bits 16 up hold the signed difference.
    if (dc_entry) {
        m_reader.skip(dc_entry & 0xFF);
        difference = dc_entry >> 16;
    } else {
        int const category = m_reader.read_symbol(dc_table);
        difference = category ? JComp::extend(m_reader.read_bits(category), category) : 0;
    }
    int const dc = m_dc_predictor[component] + difference;
    if (dc < -kDcLimit || dc > kDcLimit) throw JComp::exception { JComp::kInvalidData };
    m_dc_predictor[component] = dc;
    // A zero DC sets no place bit, so a block with no non-zero coefficient gives inverse empty
    // masks and takes its flat path, with every sample 128.
    if (dc) {
        coefficients[0] = dc * quant[0];
        places = kPlaces[0];
    }

    for (int k = 1; k < 64;) {
        m_reader.ensure(kMaxCodeBits + kMaxAcValueBits);
        std::int32_t const entry = ac_table.fast_value[m_reader.peek(HuffmanTable::kValueLookupBits)];
        int step;
        int value;
        if (entry) {
            m_reader.skip(entry & 0xFF);
            step = (entry >> 8) & 0xFF;
            value = entry >> 16;
        } else {
            int const symbol = m_reader.read_symbol(ac_table);
            int const size = symbol & 15;
            step = symbol >> 4;
            if (size == 0) {
                // Size 0 with run 15 is a run of 16 zeros; size 0 with any other run ends the
                // block.
                step = step == 15 ? HuffmanTable::kStepZeroRun : HuffmanTable::kStepEndOfBlock;
                value = 0;
            } else {
                value = JComp::extend(m_reader.read_bits(size), size);
            }
        }
        if (step >= HuffmanTable::kStepZeroRun) {
            if (step == HuffmanTable::kStepEndOfBlock) break;
            // The 16 zeros must fit, so k can be at most 48; after the jump k reaches 64 and the
            // loop ends.
            if (k + 15 > 63) throw JComp::exception { JComp::kInvalidData };
            k += 16;
            continue;
        }
        k += step;
        // A run that goes past the last coefficient is corrupt data.
        if (k > 63) throw JComp::exception { JComp::kInvalidData };
        std::uint32_t const place = kPlaces[static_cast<std::size_t>(k)];
        std::size_t const at = place & 0xFF;
        coefficients[at] = value * quant[at];
        places |= place;
        ++k;
    }
    // skip() does not check the end, so padding bits consumed anywhere in the block are caught
    // here, before inverse writes any sample.
    if (m_reader.past_end()) throw JComp::exception { JComp::kReadPastEnd };
    // Bits 16 up of the places are the row halves and bits 8-15 are the columns.
    m_dct.inverse(coefficients, places >> 16, (places >> 8) & 0xFF, out, out_stride);
}

void JCompDecoder::decode_coded(std::vector<std::uint8_t> coded, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t* pixels)
{
    if (coded.size() < 2) throw JComp::exception { JComp::kReadPastEnd };
    // Quality 0 reads as 1, and anything above 100 reads as 100.
    int quality = coded[0];
    if (quality == 0)
        quality = 1;
    else if (quality > 100)
        quality = 100;
    int const components = coded[1];
    if (components != 1 && components != 3) throw JComp::exception { JComp::kInvalidData };
    bool const gray = components == 1;
    JComp::make_quant_tables(quality, m_luma, m_chroma);
    m_tables[0] = { &m_luma, &JComp::standard_table(JComp::TableClass::DcLuma),
        &JComp::standard_table(JComp::TableClass::AcLuma) };
    m_tables[1] = { &m_chroma, &JComp::standard_table(JComp::TableClass::DcChroma),
        &JComp::standard_table(JComp::TableClass::AcChroma) };
    // Each payload starts its DC predictions from zero.
    std::fill(std::begin(m_dc_predictor), std::end(m_dc_predictor), 0);
    // The reader takes over the bytes and starts after the two header bytes.
    m_reader.assign(std::move(coded), 2);

    int luma[16 * 16];
    int cb[8 * 8];
    int cr[8 * 8];
    // The counts round up: a 40-pixel-wide tile has 3 MCU columns, the last with cols = 8. Blocks
    // are decoded whole, but only the rows x cols pixels are written.
    std::uint32_t const mcu_columns = (width + 15) / 16;
    std::uint32_t const mcu_rows = (height + 15) / 16;
    for (std::uint32_t my = 0; my < mcu_rows; ++my) {
        std::uint32_t const rows = std::min<std::uint32_t>(16, height - my * 16);
        for (std::uint32_t mx = 0; mx < mcu_columns; ++mx) {
            std::uint32_t const cols = std::min<std::uint32_t>(16, width - mx * 16);
            // These are the top-left, top-right, bottom-left and bottom-right 8 x 8 blocks of the
            // 16 x 16 luminance plane, with row stride 16.
            decode_block(0, luma, 16);
            decode_block(0, luma + 8, 16);
            decode_block(0, luma + 8 * 16, 16);
            decode_block(0, luma + 8 * 16 + 8, 16);
            if (gray) {
                for (std::uint32_t y = 0; y < rows; ++y) {
                    std::uint8_t* out
                        = pixels + std::size_t { my * 16 + y } * stride + std::size_t { mx } * 48;
                    int const* ys = luma + y * 16;
                    for (std::uint32_t x = 0; x < cols; ++x) {
                        auto const value = static_cast<std::uint8_t>(std::clamp(ys[x], 0, 255));
                        out[3 * x] = value;
                        out[3 * x + 1] = value;
                        out[3 * x + 2] = value;
                    }
                }
                continue;
            }
            decode_block(1, cb, 8);
            decode_block(2, cr, 8);
            JComp::colour_mcu(luma, cb, cr, rows, cols,
                pixels + std::size_t { my * 16 } * stride + std::size_t { mx } * 48, stride);
        }
    }
}

bool JCompDecoder::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::uint8_t length_bytes[4];
    if (!codecs::read_all(in, length_bytes, 4)) return false;
    std::uint32_t const length = length_bytes[0] | (std::uint32_t { length_bytes[1] } << 8)
        | (std::uint32_t { length_bytes[2] } << 16) | (std::uint32_t { length_bytes[3] } << 24);
    // The length is bounded before the buffer is allocated, so a corrupt header cannot ask for an
    // outsized allocation.
    if (length > max_coded_length(width, height)) return false;
    try {
        std::vector<std::uint8_t> coded(length);
        if (!codecs::read_all(in, coded.data(), coded.size())) return false;
        decode_coded(std::move(coded), width, height, stride, pixels);
        return true;
    } catch (JComp::exception const&) {
        return false;
    } catch (std::bad_alloc const&) {
        return false;
    }
}
