/*
 * Codes a 3-byte-per-pixel image (blue, green, red in that order, or only the green byte for gray)
 * into the TJS0 stream. code() writes the two header bytes and walks the 16 x 16 MCUs row by row.
 * It converts each MCU to level-shifted luma and centred Cb/Cr, then hands 8 x 8 blocks to
 * code_block(), which transforms, quantises and Huffman-codes them through one JCompBitWriter. The
 * quantisation tables and the three DC predictors are members that code() resets first, so calls
 * on one object must not overlap. encode() adds the length prefix and turns JComp::exception and
 * std::bad_alloc into a return of 0.
 */
#include "foundation/codecs/jcomp_encoder.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/jcomp_bit_writer.h"
#include "foundation/codecs/jcomp_exception.h"
#include "foundation/codecs/stream_io.h"

#include <algorithm>

namespace {

constexpr int kLargestDcCategory = 11;
constexpr int kAcTableEntries = 162;
// There are 162 AC slots: end of block, runs 0 to 14 with sizes 1 to 10, and run 15 with sizes 0
// to 10 (1 + 150 + 11). Slot 151 is run 15 with size 0, the 16-zero run.
constexpr int kZrlIndex = 151;

// The AC table index of (run, size): run x 10 + size for runs 0..14, 151 + size for run 15,
// 0 for end of block.
int ac_index(int run, int size)
{
    return run < 15 ? run * 10 + size : kZrlIndex + size;
}

std::uint8_t ac_symbol(int index)
{
    if (index == 0) return 0x00;
    if (index >= kZrlIndex) return static_cast<std::uint8_t>(0xF0 | (index - kZrlIndex));
    // Inverse of ac_index for value slots: index 23 gives (22 / 10) = 2 and 22 % 10 + 1 = 3, so
    // symbol 0x23 (run 2, size 3); index 155 gives 0xF4 (run 15, size 4).
    return static_cast<std::uint8_t>(((index - 1) / 10) << 4 | ((index - 1) % 10 + 1));
}

void write_symbol(JCompBitWriter& writer, JComp::HuffmanTable const& table, std::uint8_t symbol)
{
    // Length 0 marks a symbol this table has no code for; such a symbol is reported as
    // kBeyondTable instead of being written.
    if (table.length[symbol] == 0) throw JComp::exception { JComp::kBeyondTable };
    writer.write_bits(table.code[symbol], table.length[symbol]);
}

} // namespace

std::vector<std::uint8_t> JCompEncoder::code(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    bool gray, std::uint8_t const* pixels, std::uint32_t quality)
{
    // Quality is capped at 1000 before the cast so that a huge uint32 cannot become a negative
    // int; make_quant_tables treats everything above 100 as 100.
    JComp::make_quant_tables(static_cast<int>(std::min<std::uint32_t>(quality, 1000)), m_luma, m_chroma);
    std::fill(std::begin(m_dc_predictor), std::end(m_dc_predictor), 0);

    std::size_t const capacity = std::max<std::size_t>(std::size_t { width } * height * 3, 10240);
    JCompBitWriter writer(capacity);
    // Header byte 0 holds the quality given (100 when it does not fit a byte); byte 1 holds the
    // component count, 1 for gray and 3 for colour.
    writer.write_byte(static_cast<std::uint8_t>(quality > 255 ? 100 : quality));
    writer.write_byte(gray ? 1 : 3);

    // MCU counts round up: a width of 20 gives 2 columns, and the second holds pixels 16 to 19
    // plus 12 repeated copies of pixel 19.
    std::uint32_t const mcu_columns = (width + 15) / 16;
    std::uint32_t const mcu_rows = (height + 15) / 16;
    int luma[16][16];
    int cb[16][16];
    int cr[16][16];
    std::array<int, 64> block {};
    for (std::uint32_t my = 0; my < mcu_rows; ++my) {
        for (std::uint32_t mx = 0; mx < mcu_columns; ++mx) {
            // Load the MCU; pixels past the right or bottom edge repeat the last column or row.
            for (std::uint32_t y = 0; y < 16; ++y) {
                std::uint32_t const sy = std::min(my * 16 + y, height - 1);
                std::uint8_t const* row = pixels + std::size_t { sy } * stride;
                for (std::uint32_t x = 0; x < 16; ++x) {
                    std::uint32_t const sx = std::min(mx * 16 + x, width - 1);
                    std::uint8_t const* px = row + std::size_t { sx } * 3;
                    int const b = px[0];
                    int const g = px[1];
                    int const r = px[2];
                    if (gray) {
                        luma[y][x] = g - 128;
                    } else {
                        // These are the usual 0.299, 0.587 and 0.114 weights scaled by 65536 and
                        // adding to 65535. Each chroma row sums to about zero (32768 against
                        // 32767), so Cb and Cr are already centred on 0 and need no 128 shift.
                        luma[y][x] = ((7471 * b + 38469 * g + 19595 * r) >> 16) - 128;
                        cb[y][x] = (32768 * b - 11055 * r - 21712 * g) >> 16;
                        cr[y][x] = (32768 * r - 5328 * b - 27439 * g) >> 16;
                    }
                }
            }
            // Quarters 0 to 3 are top-left, top-right, bottom-left and bottom-right, and the four
            // luma blocks enter the stream in that order, before Cb and then Cr.
            for (int quarter = 0; quarter < 4; ++quarter) {
                int const top = (quarter >> 1) * 8;
                int const left = (quarter & 1) * 8;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        block[static_cast<std::size_t>(y * 8 + x)] = luma[top + y][left + x];
                code_block(writer, block, 0);
            }
            if (!gray) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        block[static_cast<std::size_t>(y * 8 + x)] = cb[2 * y][2 * x];
                code_block(writer, block, 1);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        block[static_cast<std::size_t>(y * 8 + x)] = cr[2 * y][2 * x];
                code_block(writer, block, 2);
            }
        }
    }
    // FF D9 follows the last MCU; the returned vector copies only the bytes actually written, not
    // the whole buffer.
    writer.write_byte(0xFF);
    writer.write_byte(0xD9);
    return std::vector<std::uint8_t>(writer.data(), writer.data() + writer.size());
}

void JCompEncoder::code_block(JCompBitWriter& writer, std::array<int, 64> const& samples, int component)
{
    bool const is_luma = component == 0;
    // Components 1 and 2 share the chroma tables but keep separate DC predictors.
    JComp::QuantTable const& quant = is_luma ? m_luma : m_chroma;
    JComp::HuffmanTable const& dc_table
        = JComp::standard_table(is_luma ? JComp::TableClass::DcLuma : JComp::TableClass::DcChroma);
    JComp::HuffmanTable const& ac_table
        = JComp::standard_table(is_luma ? JComp::TableClass::AcLuma : JComp::TableClass::AcChroma);

    std::array<int, 64> coefficients;
    m_dct.forward(samples, coefficients);
    // Integer division truncates toward zero: 37 / 16 gives 2 and -37 / 16 gives -2.
    for (std::size_t i = 0; i < 64; ++i)
        coefficients[i] /= quant[i];

    int const dc = coefficients[0];
    int const diff = dc - m_dc_predictor[component];
    m_dc_predictor[component] = dc;
    // Categories above 11 have no code in the DC tables.
    int const category = JComp::magnitude_bits(diff);
    if (category > kLargestDcCategory) throw JComp::exception { JComp::kBeyondTable };
    write_symbol(writer, dc_table, static_cast<std::uint8_t>(category));
    // A negative diff is written as diff - 1 in `category` bits, the form extend() reads back. For
    // example, diff -3 has category 2, and -4 has low bits 00, which extend(0, 2) turns into 0 - 4
    // + 1 = -3.
    if (category) writer.write_bits(static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), category);

    int run = 0;
    for (std::size_t k = 1; k < 64; ++k) {
        int const value = coefficients[JComp::kZigzagToNatural[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // Runs of 16 or more zeros before a value go out as ZRL symbols (0xF0), 16 zeros each. A
        // run of 20 before a size-2 value becomes one ZRL and then symbol 0x42.
        while (run >= 16) {
            write_symbol(writer, ac_table, ac_symbol(kZrlIndex));
            run -= 16;
        }
        int const size = JComp::magnitude_bits(value);
        int const index = ac_index(run, size);
        // Sizes above 10 have no AC code.
        if (size > 10 || index >= kAcTableEntries) throw JComp::exception { JComp::kBeyondTable };
        write_symbol(writer, ac_table, ac_symbol(index));
        writer.write_bits(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), size);
        run = 0;
    }
    // End of block is written only when the last zig-zag coefficient is zero, and it covers any
    // trailing zeros without ZRL. A block whose coefficient 63 is nonzero ends without it.
    if (coefficients[JComp::kZigzagToNatural[63]] == 0) write_symbol(writer, ac_table, ac_symbol(0));
}

std::uint32_t JCompEncoder::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, bool gray, std::uint8_t const* pixels, std::uint32_t quality)
{
    // Null arguments and geometry rejected by is_valid_geometry give 0 before anything is written.
    if (!out || !pixels || !codecs::is_valid_geometry(width, height, stride)) return 0;
    try {
        std::vector<std::uint8_t> const coded = code(width, height, stride, gray, pixels, quality);
        auto const length = static_cast<std::uint32_t>(coded.size());
        // The length prefix is little-endian, lowest byte first.
        std::uint8_t const length_bytes[4]
            = { static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24) };
        if (!codecs::write_all(out, length_bytes, 4) || !codecs::write_all(out, coded.data(), coded.size()))
            return 0;
        return length;
    } catch (JComp::exception const&) {
        return 0;
    } catch (std::bad_alloc const&) {
        return 0;
    }
}
