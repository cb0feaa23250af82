#include "foundation/codecs/jcomp_bit_reader.h"
#include "foundation/codecs/jcomp_bit_writer.h"
#include "foundation/codecs/jcomp_colour.h"
#include "foundation/codecs/jcomp_dct.h"
#include "foundation/codecs/jcomp_decoder.h"
#include "foundation/codecs/jcomp_encoder.h"
#include "foundation/codecs/jcomp_exception.h"
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "foundation/codecs/jcomp_tables.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <numbers>
#include <random>

namespace {

using codectest::Bytes;
using codectest::Image;

// The coded bytes of JCompEncoder::encode (without the length).
Bytes code(Image const& image, std::uint32_t quality, bool gray = false)
{
    JCompEncoder encoder;
    return encoder.code(image.width, image.height, image.stride, gray, image.pixels.data(), quality);
}

Bytes with_length(Bytes const& coded)
{
    auto const n = static_cast<std::uint32_t>(coded.size());
    Bytes payload(4 + coded.size());
    for (int i = 0; i < 4; ++i)
        payload[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(coded.begin(), coded.end(), payload.begin() + 4);
    return payload;
}

bool decode(Bytes const& payload, Image& out)
{
    JCompDecoder decoder;
    MemoryInputStream in(payload.data(), payload.data() + payload.size());
    return decoder.decode(&in, out.width, out.height, out.stride, out.pixels.data());
}

int error_code_of(std::function<void()> const& run)
{
    try {
        run();
    } catch (JComp::exception const& e) {
        return e.code;
    }
    return 0;
}

// libjpeg's quantisation tables for a quality, in natural order.
void libjpeg_tables(int quality, JComp::QuantTable& luma, JComp::QuantTable& chroma)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (std::size_t i = 0; i < 64; ++i) {
        luma[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
        chroma[i] = cinfo.quant_tbl_ptrs[1]->quantval[i];
    }
    jpeg_destroy_compress(&cinfo);
}

TEST(JCompTables, QuantisationMatchesTheStandardScaling)
{
    for (int quality : { 1, 5, 10, 25, 49, 50, 51, 75, 90, 95, 99, 100 }) {
        JComp::QuantTable ours_luma {}, ours_chroma {}, lib_luma {}, lib_chroma {};
        JComp::make_quant_tables(quality, ours_luma, ours_chroma);
        libjpeg_tables(quality, lib_luma, lib_chroma);
        EXPECT_EQ(ours_luma, lib_luma) << quality;
        EXPECT_EQ(ours_chroma, lib_chroma) << quality;
    }
}

TEST(JCompTables, QualityOutsideOneToHundred)
{
    JComp::QuantTable l0 {}, c0 {}, l1 {}, c1 {}, l150 {}, c150 {}, l100 {}, c100 {};
    JComp::make_quant_tables(0, l0, c0);
    JComp::make_quant_tables(1, l1, c1);
    JComp::make_quant_tables(150, l150, c150);
    JComp::make_quant_tables(100, l100, c100);
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(c0, c1);
    EXPECT_EQ(l150, l100);
    EXPECT_EQ(c150, c100);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(l100[i], 1);
        EXPECT_EQ(c100[i], 1);
    }
}

// The canonical codes of libjpeg's standard tables against ours.
TEST(JCompTables, HuffmanCodesMatchTheStandardTables)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    JHUFF_TBL const* lib[] = { cinfo.dc_huff_tbl_ptrs[0], cinfo.dc_huff_tbl_ptrs[1],
        cinfo.ac_huff_tbl_ptrs[0], cinfo.ac_huff_tbl_ptrs[1] };
    JComp::TableClass const ours[] = { JComp::TableClass::DcLuma, JComp::TableClass::DcChroma,
        JComp::TableClass::AcLuma, JComp::TableClass::AcChroma };
    for (int t = 0; t < 4; ++t) {
        JComp::HuffmanTable const& table = JComp::standard_table(ours[t]);
        int code = 0;
        int k = 0;
        int symbols = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < lib[t]->bits[length]; ++i, ++k, ++code) {
                std::uint8_t const symbol = lib[t]->huffval[k];
                EXPECT_EQ(table.length[symbol], length) << "table " << t << " symbol " << int(symbol);
                EXPECT_EQ(table.code[symbol], code) << "table " << t << " symbol " << int(symbol);
                ++symbols;
            }
            code <<= 1;
        }
        int with_code = 0;
        for (int s = 0; s < 256; ++s)
            with_code += table.length[static_cast<std::size_t>(s)] ? 1 : 0;
        EXPECT_EQ(with_code, symbols);
    }
    jpeg_destroy_compress(&cinfo);
}

// The code-and-value lookup against the bit reader's code-then-value reading: every bit pattern
// of the lookup either holds exactly what the reader finds or is left to the reader.
TEST(JCompTables, ValueLookupAgreesWithCodeThenValue)
{
    using JComp::HuffmanTable;
    constexpr int kBits = HuffmanTable::kValueLookupBits;
    JComp::TableClass const classes[] = { JComp::TableClass::DcLuma, JComp::TableClass::DcChroma,
        JComp::TableClass::AcLuma, JComp::TableClass::AcChroma };
    for (JComp::TableClass which : classes) {
        bool const is_ac = which == JComp::TableClass::AcLuma || which == JComp::TableClass::AcChroma;
        HuffmanTable const& table = JComp::standard_table(which);
        int filled = 0;
        for (std::uint32_t pattern = 0; pattern < (1u << kBits); ++pattern) {
            std::uint32_t const bits = pattern << (32 - kBits);
            Bytes coded { 0, 0 };
            for (int i = 3; i >= 0; --i)
                coded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            coded.push_back(0);
            coded.push_back(0);
            JCompBitReader reader;
            reader.assign(coded, 2);
            std::int32_t const entry = table.fast_value[pattern];
            int symbol = 0;
            if (error_code_of([&] { symbol = reader.read_symbol(table); }) != 0) {
                EXPECT_EQ(entry, 0) << pattern; // no code starts with these bits
                continue;
            }
            int const size = is_ac ? symbol & 15 : symbol;
            int const value = size ? JComp::extend(reader.read_bits(size), size) : 0;
            int const used = table.length[static_cast<std::size_t>(symbol)] + size;
            if (used > kBits) {
                EXPECT_EQ(entry, 0) << pattern;
                continue;
            }
            ++filled;
            int step = is_ac ? symbol >> 4 : 0;
            if (is_ac && size == 0)
                step = step == 15 ? HuffmanTable::kStepZeroRun : HuffmanTable::kStepEndOfBlock;
            EXPECT_EQ(entry & 0xFF, used) << pattern;
            EXPECT_EQ((entry >> 8) & 0xFF, step) << pattern;
            EXPECT_EQ(entry >> 16, value) << pattern;
        }
        EXPECT_GT(filled, (1 << kBits) / 2);
    }
}
TEST(JCompDct, SeparableTransformsEqualTheDirectSums)
{
    JCompDct dct;
    auto c = [](int k, int n) {
        return k == 0 ? 1.0 / 1.41421356 : std::cos((2 * n + 1) * k * std::numbers::pi / 16);
    };
    std::mt19937 random(3);
    std::uniform_int_distribution<int> sample(-128, 127);
    for (int trial = 0; trial < 20; ++trial) {
        std::array<int, 64> f {};
        for (int& v : f)
            v = sample(random);
        std::array<int, 64> coefficients {};
        dct.forward(f, coefficients);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += c(v, y) * c(u, x) * f[static_cast<std::size_t>(y * 8 + x)];
                EXPECT_NEAR(coefficients[static_cast<std::size_t>(v * 8 + u)], 0.25 * sum, 0.5 + 1e-9);
            }

        // Inverse of sparse coefficients: a few columns used.
        std::int32_t sparse[64] = {};
        unsigned halves = 0;
        unsigned columns = 0;
        std::uniform_int_distribution<int> position(0, 63);
        std::uniform_int_distribution<int> value(-300, 300);
        for (int i = 0; i < 1 + trial % 6; ++i) {
            int const at = trial == 0 ? 0 : position(random);
            sparse[at] = value(random);
            halves |= JCompDct::half_bit(static_cast<unsigned>(at));
            columns |= 1u << (at & 7);
        }
        int out[64];
        dct.inverse(sparse, halves, columns, out, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        sum += c(v, y) * c(u, x) * sparse[v * 8 + u];
                EXPECT_EQ(out[y * 8 + x], static_cast<int>(std::floor(0.25 * sum + 0.5)) + 128)
                    << "trial " << trial << " at " << x << "," << y;
            }
    }
}

// The MCU colour conversion works in integers where that is exact; it must give what the double
// formula gives for every chroma pair (including the green terms that lie at a half) and for
// luminance far outside 0..255.
TEST(JCompColour, McuConversionEqualsTheFormula)
{
    int luma[256];
    int cb[64];
    int cr[64];
    int const lumas[] = { -60000, -300, -1, 0, 17, 128, 254, 255, 256, 700, 20000, 60000 };
    int ties = 0;
    int pair = 0;
    for (int c1 = -100; c1 <= 400; ++c1) {
        for (int c2 = -100; c2 <= 400; ++c2, ++pair) {
            int const u = c1 - 128;
            int const v = c2 - 128;
            ties += ((5000 - 3441 * u - 7139 * v) % 10000 == 0) ? 1 : 0;
            cb[pair % 64] = c1;
            cr[pair % 64] = c2;
            if (pair % 64 != 63) continue;
            for (int i = 0; i < 256; ++i)
                luma[i] = lumas[(i + pair / 64) % 12] + (i % 7) - 3;
            std::uint8_t got[16 * 48];
            JComp::colour_mcu(luma, cb, cr, 16, 16, got, 48);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    std::uint8_t want[3];
                    int const c = (y / 2) * 8 + x / 2;
                    JComp::colour_pixel(luma[y * 16 + x], cb[c], cr[c], want);
                    ASSERT_EQ(got[y * 48 + 3 * x], want[0]) << c1 << " " << c2;
                    ASSERT_EQ(got[y * 48 + 3 * x + 1], want[1]) << c1 << " " << c2;
                    ASSERT_EQ(got[y * 48 + 3 * x + 2], want[2]) << c1 << " " << c2;
                }
        }
    }
    EXPECT_GT(ties, 0);

    // A partial MCU writes only its pixels.
    std::uint8_t partial[3 * 48];
    std::fill(std::begin(partial), std::end(partial), 0xEE);
    JComp::colour_mcu(luma, cb, cr, 3, 5, partial, 48);
    for (int y = 0; y < 3; ++y)
        for (int i = 15; i < 48; ++i)
            EXPECT_EQ(partial[y * 48 + i], 0xEE);
}

TEST(JCompBitWriter, StuffingAndWholeBytes)
{
    JCompBitWriter writer(16);
    writer.write_bits(0xFF, 8); // a completed 0xFF is followed by 0x00
    writer.write_byte(0xFF); // a whole byte is stored as it is
    writer.write_bits(0x5, 3); // 101 then 1-fill
    writer.write_byte(0x12);
    writer.write_bits(0xABC, 12);
    writer.write_bits(0xF, 4);
    Bytes const got(writer.data(), writer.data() + writer.size());
    EXPECT_EQ(got, (Bytes { 0xFF, 0x00, 0xFF, 0xBF, 0x12, 0xAB, 0xCF }));

    EXPECT_EQ(error_code_of([&] { writer.write_bits(0, 17); }), JComp::kWriteTooWide);
    JCompBitWriter tiny(1);
    tiny.write_bits(1, 8);
    EXPECT_EQ(error_code_of([&] { tiny.write_bits(1, 8); }), JComp::kWritePastEnd);
}

TEST(JCompBitReader, UnstuffsAndStopsAtTheEnd)
{
    JCompBitReader reader;
    reader.assign(Bytes { 0x01, 0x02, 0xFF, 0x00, 0xFF, 0xD9, 0x80 }, 2);
    EXPECT_EQ(reader.read_bits(8), 0xFFu);
    EXPECT_EQ(reader.read_bits(8), 0xFFu); // FF not followed by 00 is a plain byte
    EXPECT_EQ(reader.read_bits(8), 0xD9u);
    EXPECT_EQ(reader.read_bits(1), 1u);
    EXPECT_EQ(reader.read_bits(7), 0u);
    EXPECT_EQ(error_code_of([&] { reader.read_bits(1); }), JComp::kReadPastEnd);
}

TEST(JComp, RoundTripNaturalImage)
{
    Image const image = codectest::gradient_noise(64, 48, 5);
    Image out(64, 48, 5, 0);
    ASSERT_TRUE(decode(with_length(code(image, 90)), out));
    // Quality 90 with 2 x 2 chroma taken from one pixel: small mean error, bounded worst case.
    EXPECT_LE(codectest::mean_difference(image, out), 4.0);
    EXPECT_LE(codectest::max_difference(image, out), 40);
}

TEST(JComp, OnePixelIsOneMcu)
{
    Image image(1, 1);
    image.at(0, 0)[0] = 30;
    image.at(0, 0)[1] = 140;
    image.at(0, 0)[2] = 220;
    Bytes const coded = code(image, 90);
    // Header, one MCU of six flat blocks, end marker: a handful of bytes.
    EXPECT_LT(coded.size(), 20u);
    EXPECT_EQ(coded[0], 90);
    EXPECT_EQ(coded[1], 3);
    EXPECT_EQ(coded[coded.size() - 2], 0xFF);
    EXPECT_EQ(coded.back(), 0xD9);
    Image out(1, 1);
    ASSERT_TRUE(decode(with_length(coded), out));
    EXPECT_LE(codectest::max_difference(image, out), 3);
}

TEST(JComp, GrayImageDecodesToEqualBytes)
{
    Image const image = codectest::gray_gradient_noise(40, 24);
    Bytes const coded = code(image, 75, true);
    EXPECT_EQ(coded[1], 1);
    Image out(40, 24);
    ASSERT_TRUE(decode(with_length(coded), out));
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            EXPECT_EQ(out.at(x, y)[0], out.at(x, y)[1]);
            EXPECT_EQ(out.at(x, y)[1], out.at(x, y)[2]);
        }
    EXPECT_LE(codectest::mean_difference(image, out), 4.0);
}

// 17 x 17 is 2 x 2 MCUs of which only the top-left is whole; the decoder writes no pixel outside
// the image (row padding keeps its sentinel) and the edge pixels come out as well as the rest.
TEST(JComp, McuEdgesOnSeventeenBySeventeen)
{
    Image const image = codectest::gradient_noise(17, 17, 7);
    Bytes const coded = code(image, 95);
    Image out(17, 17, 7, 0xEE);
    ASSERT_TRUE(decode(with_length(coded), out));
    for (std::uint32_t y = 0; y < 17; ++y)
        for (std::uint32_t i = 3 * 17; i < out.stride; ++i)
            ASSERT_EQ(out.pixels[y * out.stride + i], 0xEE);
    EXPECT_LE(codectest::max_difference(image, out), 40);
    int edge_worst = 0;
    for (std::uint32_t i = 0; i < 17; ++i)
        for (int c = 0; c < 3; ++c) {
            edge_worst = std::max(edge_worst, std::abs(image.at(16, i)[c] - out.at(16, i)[c]));
            edge_worst = std::max(edge_worst, std::abs(image.at(i, 16)[c] - out.at(i, 16)[c]));
        }
    EXPECT_LE(edge_worst, 40);

    // The same coded bytes decode into an exact 17 x 17 buffer without touching anything beyond.
    Image exact(17, 17);
    EXPECT_TRUE(decode(with_length(coded), exact));
}

TEST(JComp, HeaderQualityByte)
{
    Image const image = codectest::gradient_noise(16, 16);
    struct Case {
        std::uint32_t given;
        std::uint8_t stored;
    };
    Case const cases[] = { { 0, 0 }, { 1, 1 }, { 100, 100 }, { 150, 150 }, { 255, 255 }, { 256, 100 },
        { 300, 100 }, { 0xFFFFFFFF, 100 } };
    for (Case const& c : cases)
        EXPECT_EQ(code(image, c.given)[0], c.stored) << c.given;
}

// A stored quality byte of 0 reads as 1 and one above 100 as 100; a quality of 256 or more used to
// be stored modulo 256 (256 as 0, decoded with the coarsest tables) and now decodes as 100.
TEST(JComp, DecoderReadsQualityOutsideTheRange)
{
    Image const image = codectest::gradient_noise(32, 32);
    struct Case {
        std::uint32_t encoded;
        std::uint8_t stored_as;
        std::uint32_t same_as;
    };
    Case const cases[]
        = { { 1, 0, 1 }, { 100, 150, 100 }, { 100, 200, 100 }, { 256, 100, 100 }, { 512, 100, 100 } };
    for (Case const& c : cases) {
        Bytes coded = code(image, c.encoded);
        coded[0] = c.stored_as;
        Image got(32, 32), want(32, 32);
        ASSERT_TRUE(decode(with_length(coded), got));
        ASSERT_TRUE(decode(with_length(code(image, c.same_as)), want));
        EXPECT_EQ(got.pixels, want.pixels) << c.encoded << " stored as " << int(c.stored_as);
    }
    Image from_256(32, 32), from_100(32, 32);
    ASSERT_TRUE(decode(with_length(code(image, 256)), from_256));
    ASSERT_TRUE(decode(with_length(code(image, 100)), from_100));
    EXPECT_EQ(from_256.pixels, from_100.pixels);
}

TEST(JComp, MalformedPayloadsFail)
{
    Image const image = codectest::gradient_noise(32, 16);
    Bytes const good = code(image, 80);
    Image out(32, 16);
    ASSERT_TRUE(decode(with_length(good), out));

    // L larger than the bytes that follow.
    Bytes longer = with_length(good);
    longer[0] = static_cast<std::uint8_t>(longer[0] + 1);
    EXPECT_FALSE(decode(longer, out));
    // Data cut short (L consistent): the reader runs past the end.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_FALSE(decode(with_length(cut), out));
    // Component counts other than 1 and 3.
    for (std::uint8_t count : { 0, 2, 4 }) {
        Bytes bad = good;
        bad[1] = count;
        EXPECT_FALSE(decode(with_length(bad), out)) << int(count);
    }
    // Nothing after L, or less than the two header bytes.
    EXPECT_FALSE(decode(Bytes { 0, 0, 0, 0 }, out));
    EXPECT_FALSE(decode(Bytes { 1, 0, 0, 0, 90 }, out));
    EXPECT_FALSE(decode(Bytes { 2, 0 }, out));
}

// A run that carries the coefficient index past 63 used to write outside the 64-entry block.
TEST(JComp, AcRunPastTheBlockIsRefused)
{
    JComp::HuffmanTable const& dc = JComp::standard_table(JComp::TableClass::DcLuma);
    JComp::HuffmanTable const& ac = JComp::standard_table(JComp::TableClass::AcLuma);
    for (int zrls : { 3, 4 }) {
        JCompBitWriter writer(64);
        writer.write_byte(90);
        writer.write_byte(1);
        writer.write_bits(dc.code[0], dc.length[0]);
        for (int i = 0; i < zrls; ++i) // 16 zeros each: k = 1 -> 17 -> 33 -> 49 (-> 65)
            writer.write_bits(ac.code[0xF0], ac.length[0xF0]);
        writer.write_bits(ac.code[0xF1], ac.length[0xF1]); // 15 zeros and a 1: k = 64
        writer.write_bits(1, 1);
        for (int i = 0; i < 8; ++i)
            writer.write_bits(ac.code[0x00], ac.length[0x00]);
        writer.write_byte(0xFF);
        writer.write_byte(0xD9);
        Bytes const coded(writer.data(), writer.data() + writer.size());
        Image out(16, 16);
        EXPECT_FALSE(decode(with_length(coded), out)) << zrls;
    }
}

// L comes from the file: one larger than any payload of this tile is refused before anything is
// allocated for it.
TEST(JComp, StoredLengthIsBoundedByTheTile)
{
    Image out(16, 16);
    EXPECT_EQ(JCompDecoder::max_coded_length(16, 16), 10240u);
    EXPECT_EQ(JCompDecoder::max_coded_length(256, 256), 196608u);
    for (std::uint32_t length : { 10241u, 0x7FFFFFFFu, 0xFFFFFFFFu }) {
        Bytes payload { static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24), 90, 3 };
        EXPECT_FALSE(decode(payload, out)) << length;
    }
}

// Even a payload that would decode is refused when its L exceeds what the encoder can produce for
// the tile: L is checked before anything is allocated or read for it.
TEST(JComp, LengthBeyondTheBoundIsRefusedBeforeReading)
{
    Image const image = codectest::gradient_noise(16, 16);
    Bytes coded = code(image, 90);
    Image out(16, 16);
    coded.resize(10240, 0);
    ASSERT_TRUE(decode(with_length(coded), out));
    coded.resize(10241, 0);
    EXPECT_FALSE(decode(with_length(coded), out));
}

// A DC predictor driven beyond any real value is corrupt data; left alone it overflows the
// dequantisation on large tiles.
TEST(JComp, RunawayDcIsRefused)
{
    JComp::HuffmanTable const& dc = JComp::standard_table(JComp::TableClass::DcLuma);
    JComp::HuffmanTable const& ac = JComp::standard_table(JComp::TableClass::AcLuma);
    JCompBitWriter writer(256);
    writer.write_byte(1);
    writer.write_byte(1);
    for (int block = 0; block < 4; ++block) {
        writer.write_bits(dc.code[11], dc.length[11]);
        writer.write_bits(0x7FF, 11);
        writer.write_bits(ac.code[0x00], ac.length[0x00]);
    }
    writer.write_byte(0xFF);
    writer.write_byte(0xD9);
    Image out(16, 16);
    EXPECT_FALSE(decode(with_length(Bytes(writer.data(), writer.data() + writer.size())), out));
}

TEST(JComp, CodecUsesGrayFlagAndQualityParameter)
{
    CJCompJpegCompressor codec;
    EXPECT_EQ(codec.id(), CodecId::from_text("TJS0"));
    EXPECT_FALSE(codec.is_lossless());
    Image const gray = codectest::gray_gradient_noise(20, 20);
    Bytes const payload = codectest::encode_payload(codec, gray);
    ASSERT_GE(payload.size(), 6u);
    EXPECT_EQ(payload[4], 90); // default quality
    EXPECT_EQ(payload[5], 1); // the description says gray
    CJCompJpegCompressor::Params const params { 40, 0 };
    Bytes const low = codectest::encode_payload(codec, gray, &params);
    ASSERT_GE(low.size(), 6u);
    EXPECT_EQ(low[4], 40);
    Image out(20, 20);
    EXPECT_TRUE(codectest::decode_with(codec, low, out));
}

} // namespace
