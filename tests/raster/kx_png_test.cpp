/*
 * Checks the PNG path of KxImage from both sides. Images that KxImage encodes are decoded again by
 * KxImage and by libpng's simplified reader. Files written with libpng's full writer are decoded
 * by KxImage and compared pixel by pixel with what libpng makes of them. The local helpers build
 * PngSpec inputs for that writer and pull chunk payloads out of encoded files, so the tRNS, PLTE
 * and pHYs bytes can be checked directly. KxImage stores rows bottom-up, so the tests read pixels
 * through top_pixel or flip y themselves when comparing with libpng's top-down rows.
 */
#include "raster/kx_image.h"
#include "tests/raster/raster_fixtures.h"

#include <gtest/gtest.h>
#include <string>

using namespace rastertest;
using RGBQUAD = KxImage::RGBQUAD;

namespace {

// The payload of the first chunk of `type`, or nothing.
std::optional<Bytes> chunk(Bytes const& png, char const* type)
{
    // Scanning starts after the 8-byte PNG signature. Each chunk takes 4 length bytes, 4 type
    // bytes, the payload and a 4-byte CRC, so the next one starts 12 + length further on: after a
    // 13-byte IHDR at 8, the next chunk is at 33.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        // The length field is big-endian.
        uint32_t const length = (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16)
            | (uint32_t(png[at + 2]) << 8) | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return Bytes(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    return std::nullopt;
}

PngSpec rgb_spec(int w, int h, int depth = 8, bool interlaced = false)
{
    PngSpec s;
    s.width = w;
    s.height = h;
    s.bit_depth = depth;
    s.color_type = PNG_COLOR_TYPE_RGB;
    s.interlaced = interlaced;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb const c = pattern(x, y);
            for (uint8_t v : { c.r, c.g, c.b }) {
                s.rows.push_back(v);
                // A 16-bit sample is two bytes, high byte first. The high byte carries the pattern
                // value and the low byte its complement, so a reader that keeps the high bytes
                // gets back pattern(x, y).
                if (depth == 16) s.rows.push_back(uint8_t(~v));
            }
        }
    return s;
}

PngSpec gray_spec(int w, int h, int depth, int color_type = PNG_COLOR_TYPE_GRAY, bool interlaced = false)
{
    PngSpec s;
    s.width = w;
    s.height = h;
    s.bit_depth = depth;
    s.color_type = color_type;
    s.interlaced = interlaced;
    int const channels = color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    // Row size rounds up to whole bytes: 5 pixels at 2 bits give (10 + 7) / 8 = 2 bytes.
    size_t const row_bytes = (size_t(w) * depth * channels + 7) / 8;
    // Zero-filled because sub-byte samples are OR-ed into place below.
    s.rows.assign(row_bytes * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The value range is capped at 8 bits, so 16-bit samples also hold 0..255, in their
            // high byte.
            unsigned const max = (1u << std::min(depth, 8)) - 1;
            // Samples count up along diagonals and wrap at the depth's range: at 2 bits, x + y = 5
            // gives 1.
            unsigned const v = unsigned(x + y) % (max + 1);
            uint8_t* row = s.rows.data() + size_t(y) * row_bytes;
            if (depth < 8) {
                int const per_byte = 8 / depth;
                // Pixels pack from the most significant bits: at 2 bits, x = 1 goes into byte 0
                // shifted by (4 - 1 - 1) * 2 = 4.
                row[x / per_byte] |= uint8_t(v << ((per_byte - 1 - x % per_byte) * depth));
            } else if (depth == 8) {
                row[x * channels] = uint8_t(v);
                // Gray with alpha pairs each sample with an alpha that falls by 10 per column.
                if (channels == 2) row[x * 2 + 1] = uint8_t(255 - x * 10);
            } else {
                row[x * 2] = uint8_t(v);
                // A constant low byte of 0x55 follows the sample in the high byte.
                row[x * 2 + 1] = 0x55;
            }
        }
    return s;
}

} // namespace

// Every case builds a 17×9 image and gives it a palette or the pattern, optionally an alpha plane,
// and unequal DPI. The decoded file must keep the bpp, the DPI, whether alpha is present, and
// every pixel colour.
TEST(KxPng, RoundTripsWithResolution)
{
    struct Case {
        char const* name;
        uint32_t bpp;
        bool alpha;
        bool gray;
    } const cases[] = {
        { "palette 8", 8, false, false },
        { "palette 4", 4, false, false },
        { "palette 1", 1, false, false },
        { "gray", 8, false, true },
        { "RGB", 24, false, false },
        { "RGB with alpha", 24, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage image(17, 9, c.bpp);
        if (c.bpp <= 8) {
            if (c.gray)
                image.SetGrayPalette();
            else
                for (uint32_t i = 0; i < image.GetNumColors(); ++i)
                    image.SetPaletteColor(uint8_t(i), uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 9));
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 17; ++x)
                    image.SetPixelIndex(x, y, uint8_t((x * 7 + y * 3) % image.GetNumColors()));
        } else {
            fill_pattern(image);
        }
        if (c.alpha) {
            image.AlphaCreate();
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 17; ++x)
                    image.AlphaSet(x, y, uint8_t(x * 15));
        }
        image.SetXDPI(300);
        image.SetYDPI(72);
        Bytes const file = encode(image, KxImage::kFormatPng);
        ASSERT_FALSE(file.empty()) << image.GetLastError();
        KxImage loaded;
        // kFormatUnknown makes the decoder tell the format from the bytes; the next check confirms
        // it settled on PNG.
        ASSERT_TRUE(decode(loaded, file, KxImage::kFormatUnknown)) << loaded.GetLastError();
        EXPECT_EQ(loaded.GetType(), uint32_t(KxImage::kFormatPng));
        EXPECT_EQ(loaded.GetBpp(), c.bpp);
        EXPECT_EQ(loaded.GetXDPI(), 300);
        EXPECT_EQ(loaded.GetYDPI(), 72);
        EXPECT_EQ(loaded.AlphaIsValid(), c.alpha);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 17; ++x) {
                // Colours are compared without the reserved byte.
                ASSERT_EQ(KxImage::RGBQUADtoRGB(loaded.GetPixelColor(x, y)),
                    KxImage::RGBQUADtoRGB(image.GetPixelColor(x, y)))
                    << x << "," << y;
                if (c.alpha) {
                    ASSERT_EQ(loaded.AlphaGet(x, y), image.AlphaGet(x, y));
                }
            }
    }
}

// Guards channel order in both directions. Red written through set_top_pixel (a blue-first
// RGBQUAD) must read as red in libpng, with and without an alpha plane, and a red file from libpng
// must read as red in KxImage.
TEST(KxPng, PureRedStaysRedForLibpng)
{
    KxImage image(8, 8, 24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            set_top_pixel(image, x, y, { 255, 0, 0 });
    for (bool alpha : { false, true }) {
        // The second pass adds the alpha plane after the pixels are set, and libpng must still see
        // the pixels as opaque 255.
        if (alpha) image.AlphaCreate();
        Picture const direct = libpng_decode_rgba(encode(image, KxImage::kFormatPng));
        ASSERT_TRUE(direct.ok);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(direct.at(3, 5, i), i == 0 || i == 3 ? 255 : 0);
    }
    PngSpec red;
    red.width = 2;
    red.height = 1;
    // Two red pixels in the default 8-bit RGB spec.
    red.rows = { 255, 0, 0, 255, 0, 0 };
    KxImage loaded;
    ASSERT_TRUE(decode(loaded, libpng_encode(red), KxImage::kFormatPng));
    EXPECT_EQ(top_pixel(loaded, 1, 0), (Rgb { 255, 0, 0 }));
}

// Maps each libpng colour type and depth to the bpp and alpha presence KxImage decodes it into.
// 16-bit samples are cut to 8 bits, gray with alpha becomes 24 bits plus an alpha plane, and 2-bit
// gray and palette data widen to 4 bits.
TEST(KxPng, DecoderDepthTable)
{
    struct Case {
        char const* name;
        PngSpec spec;
        uint16_t want_bpp;
        bool want_alpha;
    };
    // Reuses gray_spec's 2-bit packing as palette indices, (x + y) mod 4, into four entries.
    PngSpec palette2 = gray_spec(5, 3, 2);
    palette2.color_type = PNG_COLOR_TYPE_PALETTE;
    palette2.palette = { { 10, 0, 0 }, { 20, 0, 0 }, { 30, 0, 0 }, { 40, 0, 0 } };
    Case const cases[] = {
        { "RGB 8", rgb_spec(5, 3), 24, false },
        { "RGB 16", rgb_spec(5, 3, 16), 24, false },
        { "gray 16", gray_spec(5, 3, 16), 8, false },
        { "gray 8 with alpha", gray_spec(5, 3, 8, PNG_COLOR_TYPE_GRAY_ALPHA), 24, true },
        { "gray 1", gray_spec(9, 3, 1), 1, false },
        { "gray 2", gray_spec(5, 3, 2), 4, false },
        { "gray 4", gray_spec(5, 3, 4), 4, false },
        { "palette 2", palette2, 4, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes const file = libpng_encode(c.spec);
        ASSERT_FALSE(file.empty());
        KxImage image;
        ASSERT_TRUE(decode(image, file, KxImage::kFormatPng)) << image.GetLastError();
        EXPECT_EQ(image.GetBpp(), c.want_bpp);
        EXPECT_EQ(image.AlphaIsValid(), c.want_alpha);
        if (c.spec.bit_depth == 16) {
            // libpng's simplified reader treats 16-bit samples as linear light: compare the
            // high bytes of the samples instead.
            for (int y = 0; y < c.spec.height; ++y)
                for (int x = 0; x < c.spec.width; ++x) {
                    Rgb const want = c.spec.color_type == PNG_COLOR_TYPE_RGB
                        ? pattern(x, y)
                        : Rgb { uint8_t(x + y), uint8_t(x + y), uint8_t(x + y) };
                    ASSERT_EQ(top_pixel(image, x, y), want) << x << "," << y;
                }
            continue;
        }
        // Every pixel matches what libpng itself makes of the file.
        Picture const direct = libpng_decode_rgba(file);
        ASSERT_TRUE(direct.ok);
        for (int y = 0; y < c.spec.height; ++y)
            for (int x = 0; x < c.spec.width; ++x) {
                Rgb const got = top_pixel(image, x, y);
                ASSERT_EQ(got, (Rgb { direct.at(x, y, 0), direct.at(x, y, 1), direct.at(x, y, 2) }))
                    << x << "," << y;
                if (c.want_alpha) {
                    // AlphaGet counts rows from the bottom, so y is flipped to meet libpng's
                    // top-down rows.
                    ASSERT_EQ(image.AlphaGet(x, int(image.GetHeight()) - 1 - y), direct.at(x, y, 3));
                }
            }
    }
    // A 2-bit gray file decodes to a palette whose four entries spread the range evenly: 0, 85,
    // 170, 255.
    KxImage two_bit;
    ASSERT_TRUE(decode(two_bit, libpng_encode(gray_spec(5, 3, 2)), KxImage::kFormatPng));
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(two_bit.GetPaletteColor(i).rgbRed, i * 85);
    EXPECT_EQ(two_bit.GetPixelIndex(3, 2), 3); // top row: x + y = 3
    // Top row again: x + y = 4 wraps to 0 at 2 bits.
    EXPECT_EQ(two_bit.GetPixelIndex(4, 2), 0);
}

// Each spec is decoded once as written and once with Adam7 interlacing; the pixel bytes and any
// alpha plane must match exactly.
TEST(KxPng, InterlacedMatchesProgressive)
{
    // spec is a copy, so setting interlaced below leaves the listed specs untouched.
    for (PngSpec spec : { rgb_spec(13, 11), gray_spec(13, 11, 2),
             gray_spec(13, 11, 8, PNG_COLOR_TYPE_GRAY_ALPHA), rgb_spec(13, 11, 16) }) {
        KxImage plain;
        ASSERT_TRUE(decode(plain, libpng_encode(spec), KxImage::kFormatPng));
        spec.interlaced = true;
        Bytes const file = libpng_encode(spec);
        KxImage interlaced;
        ASSERT_TRUE(decode(interlaced, file, KxImage::kFormatPng)) << interlaced.GetLastError();
        ASSERT_EQ(interlaced.GetSize(), plain.GetSize());
        EXPECT_EQ(std::memcmp(interlaced.GetBits(), plain.GetBits(), plain.GetHeader().biSizeImage), 0);
        if (plain.AlphaIsValid()) {
            // The alpha plane is compared as one byte per pixel, 13 × 11 bytes.
            EXPECT_EQ(std::memcmp(interlaced.AlphaGetBits(), plain.AlphaGetBits(), 13 * 11), 0);
        }
    }
}

// A palette file's tRNS decides between one transparent index and per-entry palette alpha, and
// pHYs values turn into DPI.
TEST(KxPng, TransparencyAndResolutionChunks)
{
    // Indices x + y reach at most 4 of the 8 entries.
    PngSpec spec = gray_spec(4, 2, 8);
    spec.color_type = PNG_COLOR_TYPE_PALETTE;
    for (int i = 0; i < 8; ++i)
        spec.palette.push_back({ uint8_t(i * 30), 0, 0 });

    // A single tRNS entry with alpha 0 decodes to transparent index 0 and no palette alpha.
    spec.trns = { 0 };
    KxImage single;
    ASSERT_TRUE(decode(single, libpng_encode(spec), KxImage::kFormatPng));
    EXPECT_EQ(single.GetTransIndex(), 0);
    EXPECT_FALSE(single.AlphaPaletteIsEnabled());

    // Several entries turn on palette alpha instead. Entries past the tRNS list, such as index 3,
    // stay opaque at 255.
    spec.trns = { 10, 20, 30 };
    KxImage several;
    ASSERT_TRUE(decode(several, libpng_encode(spec), KxImage::kFormatPng));
    EXPECT_EQ(several.GetTransIndex(), -1);
    EXPECT_TRUE(several.AlphaPaletteIsEnabled());
    EXPECT_EQ(several.GetPaletteColor(2).rgbReserved, 30);
    EXPECT_EQ(several.GetPaletteColor(3).rgbReserved, 255);

    // Metre values convert at 0.0254 m per inch: 3780 × 0.0254 ≈ 96.0, 11811 × 0.0254 ≈ 300.0 and
    // 2835 × 0.0254 ≈ 72.0. With an unknown unit, 150 and 75 come through unchanged, while 1 and 1
    // give 96.
    struct Case {
        png_uint_32 x, y;
        int unit;
        int want_x, want_y;
    } const cases[] = {
        { 3780, 3780, PNG_RESOLUTION_METER, 96, 96 }, { 11811, 2835, PNG_RESOLUTION_METER, 300, 72 },
        { 150, 75, PNG_RESOLUTION_UNKNOWN, 150, 75 },
        { 1, 1, PNG_RESOLUTION_UNKNOWN, 96, 96 }, // square pixels only
    };
    for (auto const& c : cases) {
        PngSpec with_phys = rgb_spec(2, 2);
        with_phys.phys = true;
        with_phys.phys_x = c.x;
        with_phys.phys_y = c.y;
        with_phys.phys_unit = c.unit;
        KxImage image;
        ASSERT_TRUE(decode(image, libpng_encode(with_phys), KxImage::kFormatPng));
        EXPECT_EQ(image.GetXDPI(), c.want_x);
        EXPECT_EQ(image.GetYDPI(), c.want_y);
    }
}

// Covers what the encoder does with transparency: moving the transparent index to 0, tRNS and PLTE
// contents, writing a transparent colour on 24 bits as alpha, and writing palette alpha as tRNS
// next to the default pHYs.
TEST(KxPng, EncoderTransparency)
{
    // A transparent index other than 0 is swapped to 0; the caller's image follows.
    KxImage image(4, 4, 8);
    for (int i = 0; i < 8; ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(i * 30), 100, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.SetPixelIndex(x, y, uint8_t((x + y) % 6));
    image.SetTransIndex(5);
    // Taken before encoding, to show that swapping indices 5 and 0 leaves the visible colours
    // unchanged.
    Rgb const before = top_pixel(image, 2, 0);
    Bytes const file = encode(image, KxImage::kFormatPng);
    ASSERT_FALSE(file.empty()) << image.GetLastError();
    EXPECT_EQ(image.GetTransIndex(), 0);
    EXPECT_EQ(top_pixel(image, 2, 0), before);
    EXPECT_EQ(chunk(file, "tRNS"), (Bytes { 0 }));
    EXPECT_EQ(chunk(file, "PLTE")->size(), 6u * 3); // cut to the highest index used + 1
    Picture const direct = libpng_decode_rgba(file);
    ASSERT_TRUE(direct.ok);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(direct.at(x, y, 3), (x + (3 - y)) % 6 == 5 ? 0 : 255) << x << "," << y;

    // A 24-bit image with a transparent colour is written with alpha; the plane is temporary.
    KxImage rgb(3, 1, 24);
    // RGBQUAD is blue first, so this pixel is red 1, green 2, blue 3.
    rgb.SetPixelColor(1, 0, RGBQUAD { 3, 2, 1, 0 });
    rgb.SetTransIndex(0);
    // Same colour as pixel 1, so only that pixel should get alpha 0.
    rgb.SetTransColor(RGBQUAD { 3, 2, 1, 0 });
    Bytes const rgba = encode(rgb, KxImage::kFormatPng);
    // The alpha plane made for the write is gone afterwards.
    EXPECT_FALSE(rgb.AlphaIsValid());
    Picture const seen = libpng_decode_rgba(rgba);
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(seen.at(0, 0, 3), 255);
    EXPECT_EQ(seen.at(1, 0, 3), 0);
    // The colour survives under zero alpha.
    EXPECT_EQ(seen.at(1, 0, 0), 1);

    KxImage palette_alpha(2, 1, 1);
    // SetPaletteColor's last argument is the entry's alpha, written out as tRNS once palette alpha
    // is enabled.
    palette_alpha.SetPaletteColor(0, 0, 0, 0, 40);
    palette_alpha.SetPaletteColor(1, 255, 255, 255, 200);
    palette_alpha.AlphaPaletteEnable();
    Bytes const with_trns = encode(palette_alpha, KxImage::kFormatPng);
    EXPECT_EQ(chunk(with_trns, "tRNS"), (Bytes { 40, 200 }));
    // The payload is 3780 (0x0EC4) pixels per metre on both axes with unit 1 (metre), about 96
    // DPI, written for an image whose DPI was never set.
    EXPECT_EQ(chunk(with_trns, "pHYs"), (Bytes { 0, 0, 14, 196, 0, 0, 14, 196, 1 }));
}

// A truncated file must fail with "Read Error" and a corrupted one with any message. An escape of
// -1 must stop decoding after the header, and an empty image must refuse to encode.
TEST(KxPng, RefusesBrokenFiles)
{
    Bytes file = libpng_encode(rgb_spec(30, 30));
    KxImage truncated;
    // Keeps only the first half of the file.
    EXPECT_FALSE(
        decode(truncated, Bytes(file.begin(), file.begin() + long(file.size() / 2)), KxImage::kFormatPng));
    EXPECT_STREQ(truncated.GetLastError(), "Read Error");
    EXPECT_FALSE(truncated.IsValid());

    Bytes corrupt = file;
    corrupt[40] ^= 0xFF; // inside the IDAT data: a CRC or zlib error
    KxImage bad;
    EXPECT_FALSE(decode(bad, corrupt, KxImage::kFormatPng));
    EXPECT_STRNE(bad.GetLastError(), "");

    KxImage dims;
    // With escape -1, decoding succeeds and the width is known, yet the image is not valid.
    dims.SetEscape(-1);
    ASSERT_TRUE(decode(dims, file, KxImage::kFormatPng));
    EXPECT_EQ(dims.GetWidth(), 30u);
    EXPECT_FALSE(dims.IsValid());

    KxImage empty;
    EXPECT_TRUE(encode(empty, KxImage::kFormatPng).empty());
    EXPECT_STREQ(empty.GetLastError(), "null image!!!");
}
