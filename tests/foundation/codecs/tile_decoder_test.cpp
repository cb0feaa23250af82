/*
 * Drives TileDecoder, which reads a tile file, looks up a registered codec by its four-byte id and
 * decodes the payload into caller rows. A file is normally the id, a 16-byte GUID checked against
 * the decoder's own and then the codec payload. set_no_guid drops the GUID, and mode 4 takes the
 * whole file as a bare JPEG. set_geometry fixes the tile size, and decode refuses to write once
 * that has failed. decode_rows writes the same pixels in 3 or 4 bytes at any stride and reports
 * the part written.
 */
#include "foundation/codecs/color_block_palette_compressor.h"
#include "foundation/codecs/gray_block_palette_compressor.h"
#include "foundation/codecs/gzip_compressor.h"
#include "foundation/codecs/real_jpeg_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <gtest/gtest.h>

namespace {

using codectest::Bytes;
using codectest::Image;

// One codec in the round-trip table, with the kind of image that suits it.
struct RoundTripCase {
    char const* id;
    bool gray;
    bool palette; // an image of few colours
    // A zero here also claims the codec is lossless, which is checked against is_lossless() below.
    int mean_bound; // 0: bit-exact
    int max_bound;
};

// Every registered codec through a hand-built tile file: lossless ones bit-exact, lossy ones
// within the stated bounds (mean and largest absolute byte error).
constexpr RoundTripCase kRoundTrips[] = {
    { "RdaW", false, false, 0, 0 },
    { "ZLib", false, false, 0, 0 },
    { "ZLig", true, false, 0, 0 },
    { "Pal0", false, true, 0, 0 },
    { "Pal1", false, true, 0, 0 },
    { "SglZ", true, false, 0, 0 },
    { "SnlZ", false, false, 0, 0 },
    { "TJS1", false, false, 3, 30 },
    { "TJS0", false, false, 4, 40 },
    { "MgZL", true, false, 3, 12 },
    { "MQZL", false, false, 6, 40 },
};

TEST(TileDecoder, RoundTripEveryCodec)
{
    TileDecoder decoder;
    for (RoundTripCase const& c : kRoundTrips) {
        // The id is built from the first four characters of the string.
        CodecId const id = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(c.id));
        CImageCompressor* codec = decoder.codec(id);
        ASSERT_NE(codec, nullptr) << c.id;
        EXPECT_EQ(codec->is_lossless(), c.mean_bound == 0) << c.id;
        Image const image = c.gray ? codectest::gray_gradient_noise(61, 45, 3)
            : c.palette            ? codectest::posterised(61, 45, 64, 3)
                                   : codectest::gradient_noise(61, 45, 3);
        Bytes const payload = codectest::encode_payload(*codec, image);
        ASSERT_FALSE(payload.empty()) << c.id;
        Image out(61, 45, 3, 0);
        // The default tile_file carries the test GUID, which matches the decoder's default.
        ASSERT_TRUE(codectest::decode_tile(decoder, codectest::tile_file(id, payload), out)) << c.id;
        EXPECT_EQ(decoder.last_codec(), id);
        if (c.mean_bound == 0) {
            EXPECT_EQ(codectest::max_difference(out, image), 0) << c.id;
        } else {
            EXPECT_LE(codectest::mean_difference(out, image), c.mean_bound) << c.id;
            EXPECT_LE(codectest::max_difference(out, image), c.max_bound) << c.id;
        }

        // The same payload without the GUID, for an image whose tiles carry none.
        decoder.set_no_guid(true);
        Image bare(61, 45, 3, 0);
        // With false the GUID is left out, and with no-GUID set the decoded pixels must equal the
        // first decode's.
        EXPECT_TRUE(codectest::decode_tile(decoder, codectest::tile_file(id, payload, false), bare)) << c.id;
        EXPECT_EQ(bare.pixels, out.pixels) << c.id;
        // The flag is cleared again so the next codec starts from the GUID form.
        decoder.set_no_guid(false);
    }
}

// set_mode maps some values onto others: 0x8001 and -1 become 3, while 0, 5, 7 and 0x10004 become
// the default of 2. The values 1, 3, 4, 0x8000, 0x8002, 0x18000 and -2, taken unsigned, are kept
// as they are.
TEST(TileDecoder, ModeTable)
{
    struct Case {
        std::int32_t value;
        std::uint32_t mode;
    };
    Case const cases[]
        = { { 0x8001, 3 }, { 0x8000, 0x8000 }, { 0x8002, 0x8002 }, { 7, 2 }, { 4, 4 }, { 1, 1 }, { 3, 3 },
              { 0, 2 }, { 5, 2 }, { -1, 3 }, { -2, 0xFFFFFFFE }, { 0x18000, 0x18000 }, { 0x10004, 2 } };
    TileDecoder decoder;
    EXPECT_EQ(decoder.mode(), 2u);
    for (Case const& c : cases) {
        decoder.set_mode(c.value);
        EXPECT_EQ(decoder.mode(), c.mode) << std::hex << c.value;
    }
}

TEST(TileDecoder, ModeFourIsAPlainJpegFile)
{
    TileDecoder decoder;
    CRealJpegCompressor jpeg;
    Image const image = codectest::gradient_noise(32, 32);
    Bytes const file = codectest::encode_payload(jpeg, image);
    decoder.set_mode(4);
    Image out(32, 32);
    // In mode 4 there is no id, so the file is exactly the codec's JPEG output.
    ASSERT_TRUE(codectest::decode_tile(decoder, file, out));
    EXPECT_EQ(decoder.last_codec(), CodecId::from_text("TJS1"));
    EXPECT_LE(codectest::mean_difference(out, image), 3.0);

    // An id-carrying file read in mode 4 is taken as JPEG and fails.
    EXPECT_FALSE(
        codectest::decode_tile(decoder, codectest::tile_file(CodecId::from_text("TJS1"), file), out));
    // The 0x8000 mode is an id-carrying mode.
    decoder.set_mode(0x8000);
    // Mode 0x8000 reads the id first, so the same wrapped file now decodes.
    EXPECT_TRUE(codectest::decode_tile(decoder, codectest::tile_file(CodecId::from_text("TJS1"), file), out));
}

TEST(TileDecoder, GuidMustMatchEveryByte)
{
    TileDecoder decoder;
    CImageCompressor& raw = *decoder.codec(CodecId::from_text("RdaW"));
    Image const image = codectest::gradient_noise(4, 4);
    Bytes const payload = codectest::encode_payload(raw, image);
    // Each round flips the low bit of a single GUID byte, and a difference in any of the 16 bytes
    // must fail.
    for (std::size_t i = 0; i < 16; ++i) {
        TileGuid guid = codectest::test_guid();
        guid[i] ^= 1;
        Image out(4, 4);
        EXPECT_FALSE(codectest::decode_tile(
            decoder, codectest::tile_file(CodecId::from_text("RdaW"), payload, true, guid), out))
            << i;
    }
}

TEST(TileDecoder, NoGuidFlagReadsTheGuidBytesAsPayload)
{
    TileDecoder decoder;
    decoder.set_no_guid(true);
    // "RdaW", then the GUID bytes: its first byte (0x78) is a non-zero mode, so the next 16 bytes
    // are taken as gray samples.
    Bytes file = codectest::tile_file(CodecId::from_text("RdaW"), Bytes(16, 0x44));
    Image out(4, 4, 0, 0);
    // Sample k comes from GUID byte k + 1 for k below 15, so the sixteenth sample is the first
    // payload byte, 0x44.
    ASSERT_TRUE(codectest::decode_tile(decoder, file, out));
    TileGuid const guid = codectest::test_guid();
    EXPECT_EQ(out.at(0, 0)[0], guid[1]);
    EXPECT_EQ(out.at(3, 3)[2], 0x44);
}

TEST(TileDecoder, ShortFilesAndUnknownIdsFail)
{
    TileDecoder decoder;
    Image out(4, 4);
    Bytes const payload = codectest::encode_payload(
        *decoder.codec(CodecId::from_text("RdaW")), codectest::gradient_noise(4, 4));
    Bytes const good = codectest::tile_file(CodecId::from_text("RdaW"), payload);
    ASSERT_TRUE(codectest::decode_tile(decoder, good, out));
    // The sizes are inside the id (3), the id alone (4), a partial GUID (19), the id and GUID with
    // no payload (20) and a mode byte with no samples (21).
    for (std::size_t size : { 0, 3, 4, 19, 20, 21 }) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(codectest::decode_tile(decoder, cut, out)) << size;
    }
    // Lowercase and one-letter-off ids are unknown too, so the lookup matches every byte exactly.
    for (char const* id : { "Mgmc", "Mqmc", "rdaw", "RdaX", "\0\0\0\0", "JFIF" }) {
        CodecId const unknown = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(id));
        EXPECT_EQ(decoder.codec(unknown), nullptr) << id;
        EXPECT_FALSE(codectest::decode_tile(decoder, codectest::tile_file(unknown, payload), out)) << id;
    }
}

// The tile byte size used to be a 32-bit product of 16-bit header fields: 32768 rows of 131072
// bytes wrapped to 0. It is computed in 64 bits, and tiles beyond the largest size are refused.
TEST(TileDecoder, OversizeGeometryIsRefused)
{
    TileDecoder decoder;
    // byte_size is height times stride: 32768 * 131072 = 2^32, which does not fit in 32 bits. It
    // is still stored after set_geometry refuses the size.
    EXPECT_FALSE(decoder.set_geometry(43690, 32768, 131072));
    EXPECT_EQ(decoder.byte_size(), std::uint64_t { 1 } << 32);
    EXPECT_FALSE(decoder.set_geometry(65535, 65535, 196605));
    EXPECT_EQ(decoder.byte_size(), 65535ull * 196605ull);
    decoder.set_guid(codectest::test_guid());
    Bytes const file = codectest::tile_file(CodecId::from_text("RdaW"), Bytes(64, 0));
    std::vector<std::uint8_t> small(64, 0xEE);
    MemoryInputStream in(file.data(), file.data() + file.size());
    // After a refused geometry, decode writes nothing, and the 64-byte buffer keeps its fill.
    EXPECT_FALSE(decoder.decode(&in, small.data()));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xEE; }));

    struct Case {
        std::uint32_t width, height, stride;
        bool valid;
    };
    // A stride below width * 3 (767 < 768) is refused, and so is a zero width or height. 16384
    // rows of 49152 bytes, 805306368 in all, are allowed. 21846 rows of the same stride,
    // 1073774592 bytes, are not.
    Case const cases[]
        = { { 256, 256, 768, true }, { 256, 256, 767, false }, { 0, 16, 48, false }, { 16, 0, 48, false },
              { 1, 1, 3, true }, { 16384, 16384, 49152, true }, { 16384, 21846, 49152, false } };
    for (Case const& c : cases)
        EXPECT_EQ(decoder.set_geometry(c.width, c.height, c.stride), c.valid) << c.width << "x" << c.height;
}

} // namespace

namespace {

// decode_rows() writes what decode() writes, in 3 or 4 bytes a pixel and at any
// stride, for every codec; the library JPEG codec tells how much of a smaller JPEG it wrote.
TEST(TileDecoder, DecodeRowsGivesTheSameBytesInEitherForm)
{
    TileDecoder decoder;
    for (RoundTripCase const& c : kRoundTrips) {
        CodecId const id = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(c.id));
        CImageCompressor* codec = decoder.codec(id);
        Image const image = c.gray ? codectest::gray_gradient_noise(61, 45, 3)
            : c.palette            ? codectest::posterised(61, 45, 64, 3)
                                   : codectest::gradient_noise(61, 45, 3);
        Bytes const file = codectest::tile_file(id, codectest::encode_payload(*codec, image));
        Image rows24(61, 45, 3, 0);
        ASSERT_TRUE(codectest::decode_tile(decoder, file, rows24)) << c.id;
        for (int bytes : { 3, 4 }) {
            // Each row gets 8 spare bytes beyond its pixels, so a write past a row's end would be
            // seen.
            std::uint32_t const stride = 61 * bytes + 8;
            Bytes out(std::size_t { stride } * 45, 0xEE);
            MemoryInputStream in(file.data(), file.data() + file.size());
            TileDecoder::Written written;
            ASSERT_TRUE(decoder.decode_rows(&in, out.data(), stride, bytes, &written)) << c.id;
            EXPECT_EQ(written.rows, 45u) << c.id;
            EXPECT_EQ(written.columns, 61u) << c.id;
            for (std::uint32_t y = 0; y < 45; ++y) {
                for (std::uint32_t x = 0; x < 61; ++x) {
                    std::uint8_t const* got = &out[y * stride + x * bytes];
                    std::uint8_t const* want = &rows24.pixels[y * rows24.stride + x * 3];
                    ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                        << c.id << " " << bytes << " bytes at " << x << "," << y;
                    if (bytes == 4) {
                        // In the 4-byte form the fourth byte is 0xFF for the library JPEG codec
                        // and 0 for every other codec.
                        ASSERT_EQ(got[3], id == kCodecRealJpeg ? 0xFF : 0) << c.id;
                    }
                }
                ASSERT_EQ(out[y * stride + 61 * bytes], 0xEE) << c.id << " padding untouched";
            }
        }
        EXPECT_EQ(decoder.last_codec(), id);
    }

    // A JPEG tile smaller than the tile: rows and columns tell the part written.
    CImageCompressor* jpeg = decoder.codec(kCodecRealJpeg);
    Image const small = codectest::gradient_noise(40, 30, 0);
    Bytes const file = codectest::tile_file(kCodecRealJpeg, codectest::encode_payload(*jpeg, small));
    // The geometry describes the tile in the 3-byte form, even though decode_rows writes 4 bytes a
    // pixel here.
    decoder.set_geometry(61, 45, 61 * 3);
    Bytes out(std::size_t { 61 * 4 } * 45, 0xEE);
    MemoryInputStream in(file.data(), file.data() + file.size());
    TileDecoder::Written written;
    ASSERT_TRUE(decoder.decode_rows(&in, out.data(), 61 * 4, 4, &written));
    EXPECT_EQ(written.rows, 30u);
    EXPECT_EQ(written.columns, 40u);
    // In row 29, the last one written, pixel 39 gets a fourth byte of 0xFF. Pixel 40 and all of
    // row 30 keep their fill.
    EXPECT_EQ(out[29 * 61 * 4 + 39 * 4 + 3], 0xFF);
    EXPECT_EQ(out[29 * 61 * 4 + 40 * 4], 0xEE);
    EXPECT_EQ(out[30 * 61 * 4], 0xEE);

    // Rows too narrow for the form are refused.
    MemoryInputStream again(file.data(), file.data() + file.size());
    // A stride one byte short of 61 * 4 cannot hold a row of 4-byte pixels.
    EXPECT_FALSE(decoder.decode_rows(&again, out.data(), 61 * 4 - 1, 4, &written));
}

} // namespace
