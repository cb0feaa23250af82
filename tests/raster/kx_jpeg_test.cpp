/*
 * Tests the JPEG codec of the raster library against libjpeg through shared fixtures: pixels,
 * channel order and resolution must survive a trip in both directions, and decoder options,
 * encoder refusals and bad input must behave as expected. A small Tiff builder lays out TIFF
 * directories in either byte order. app1 wraps that layout as an EXIF payload, which reaches a
 * 16×8 libjpeg-encoded image through JpegWriteOptions::app1. The EXIF tests read it back with
 * KxImageJPG::DecodeExif over a KxMemFile. Malformed directories are made by patching bytes of one
 * known-good layout, so the patch offsets depend on build's fixed 8-byte header and 12-byte
 * entries.
 */
#include "raster/kx_image_jpg.h"
#include "raster/kx_mem_file.h"
#include "tests/raster/raster_fixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <iterator>

using namespace rastertest;

namespace {

// TIFF data of an EXIF block, in either byte order.
struct Tiff {
    // Big-endian ("MM") when true, little-endian ("II") when false; every multi-byte value written
    // through u16, u32 and rational follows it.
    bool motorola { false };

    Bytes u16(uint32_t v) const
    {
        return motorola ? Bytes { uint8_t(v >> 8), uint8_t(v) } : Bytes { uint8_t(v), uint8_t(v >> 8) };
    }
    Bytes u32(uint32_t v) const
    {
        return motorola ? Bytes { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) }
                        : Bytes { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    }
    // A TIFF rational: numerator then denominator, eight bytes in all, so build always stores it
    // outside its entry.
    Bytes rational(uint32_t n, uint32_t d) const
    {
        Bytes b = u32(n);
        Bytes const e = u32(d);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    }

    // One 12-byte directory entry. Values of up to four bytes sit in the entry, padded with zeros;
    // longer ones are placed after the directories, and the entry holds their offset.
    struct Entry {
        uint16_t tag;
        uint16_t format;
        uint32_t count;
        Bytes value; // in the file's byte order
        bool raw_offset { false }; // `value` is the 4-byte field itself, written as is
    };

    // Header, directory 0 (with a link to the EXIF directory when `exif` is not empty),
    // the EXIF directory, then the values that do not fit their entries.
    Bytes build(std::vector<Entry> ifd0, std::vector<Entry> const& exif = {}) const
    {
        // Directory 0 gets one extra entry, the EXIF link, only when there is an EXIF directory.
        uint32_t const n0 = uint32_t(ifd0.size() + (exif.empty() ? 0 : 1));
        // Offsets count from the start of the TIFF header: 8 header bytes, a 2-byte entry count,
        // 12 bytes per entry and a 4-byte next-directory link. With two entries in directory 0 and
        // three EXIF entries, exif_at is 8+2+24+4 = 38 and data_at is 38+2+36+4 = 80.
        uint32_t const exif_at = 8 + 2 + 12 * n0 + 4;
        uint32_t data_at = exif_at + (exif.empty() ? 0 : 2 + 12 * uint32_t(exif.size()) + 4);
        // The link goes after the caller's entries, so it is last in directory 0 and was already
        // counted in n0.
        if (!exif.empty()) ifd0.push_back({ 0x8769, 4, 1, u32(exif_at) });
        Bytes out = motorola ? Bytes { 'M', 'M' } : Bytes { 'I', 'I' };
        append(out, u16(42));
        // The first directory starts right after the 8-byte header.
        append(out, u32(8));
        Bytes data;
        auto write_ifd = [&](std::vector<Entry> const& entries) {
            append(out, u16(uint32_t(entries.size())));
            for (auto const& e : entries) {
                append(out, u16(e.tag));
                append(out, u16(e.format));
                append(out, u32(e.count));
                // raw_offset skips the size check, so a test can put any offset into the field,
                // even with an oversized count; nothing is then stored out of line for that entry.
                if (e.raw_offset || e.value.size() <= 4) {
                    Bytes field = e.value;
                    field.resize(4, 0);
                    append(out, field);
                } else {
                    // Out-of-line values are stored in the order written, so each offset is
                    // data_at plus what earlier entries already added.
                    append(out, u32(data_at + uint32_t(data.size())));
                    append(data, e.value);
                }
            }
            // A zero next-directory link ends the chain.
            append(out, u32(0));
        };
        write_ifd(ifd0);
        if (!exif.empty()) write_ifd(exif);
        // Out-of-line values of both directories follow the EXIF directory, which is where data_at
        // points.
        append(out, data);
        return out;
    }

    static void append(Bytes& a, Bytes const& b) { a.insert(a.end(), b.begin(), b.end()); }
};

Bytes app1(Bytes const& tiff)
{
    // The EXIF identifier, four letters and two zero bytes, goes before the TIFF header.
    static constexpr std::uint8_t exif[] = { 'E', 'x', 'i', 'f', 0, 0 };
    Bytes out(sizeof exif + tiff.size());
    // The inner copy returns the position after the identifier, and the outer copy writes the TIFF
    // data there.
    std::copy(tiff.begin(), tiff.end(), std::copy(std::begin(exif), std::end(exif), out.begin()));
    return out;
}

Bytes ascii(char const* text)
{
    // The terminating zero is kept, so "KelvoCo" gives eight bytes, matching the count of 8 given
    // for it below.
    return Bytes(text, text + std::strlen(text) + 1);
}

Bytes smooth_samples(int w, int h)
{
    // RGB triples, row by row from the top, in the order libjpeg_encode receives them.
    Bytes samples;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb const c = smooth(x, y);
            samples.insert(samples.end(), { c.r, c.g, c.b });
        }
    return samples;
}

Bytes small_jpeg(JpegWriteOptions options = {})
{
    // The pixels are always the same, so tests that use this helper vary only the options.
    return libjpeg_encode(16, 8, smooth_samples(16, 8), options);
}

int max_difference(KxImage const& image, int w, int h)
{
    // The largest per-channel difference from smooth over the w×h area is the one number the
    // tolerance checks compare.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgb const got = top_pixel(image, x, y);
            Rgb const want = smooth(x, y);
            worst = std::max(
                { worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b) });
        }
    return worst;
}

} // namespace

TEST(KxJpeg, ColourRoundTripKeepsPixelsAndResolution)
{
    KxImage image(32, 24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            set_top_pixel(image, x, y, smooth(x, y));
    image.SetXDPI(300);
    image.SetYDPI(200);
    image.SetJpegQuality(95);
    Bytes const file = encode(image, KxImage::kFormatJpg);
    ASSERT_FALSE(file.empty()) << image.GetLastError();

    KxImage loaded;
    // kFormatUnknown makes the reader identify the data itself, which the GetType check then
    // confirms.
    ASSERT_TRUE(decode(loaded, file, KxImage::kFormatUnknown)) << loaded.GetLastError();
    EXPECT_EQ(loaded.GetType(), uint32_t(KxImage::kFormatJpg));
    EXPECT_EQ(loaded.GetBpp(), 24);
    EXPECT_EQ(loaded.GetXDPI(), 300);
    EXPECT_EQ(loaded.GetYDPI(), 200);
    EXPECT_LE(max_difference(loaded, 32, 24), 8);

    // Other readers see the same resolution, in dots per inch.
    Picture const direct = libjpeg_decode(file);
    ASSERT_TRUE(direct.ok);
    // In JFIF, density unit 1 means dots per inch.
    EXPECT_EQ(direct.density_unit, 1);
    EXPECT_EQ(direct.x_density, 300);
    EXPECT_EQ(direct.y_density, 200);
}

TEST(KxJpeg, GrayRoundTrip)
{
    for (uint32_t bpp : { 8u, 1u }) {
        SCOPED_TRACE(bpp);
        KxImage image(16, 16, bpp);
        if (bpp == 8) {
            image.SetGrayPalette();
        } else {
            // A gray-scale two-entry palette: samples 0 and 1, expanded to 8 bits.
            image.SetPaletteColor(1, 1, 1, 1);
        }
        ASSERT_TRUE(image.IsGrayScale());
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.SetPixelIndex(x, y, uint8_t(bpp == 8 ? x * 16 : (x / 8)));
        Bytes const file = encode(image, KxImage::kFormatJpg);
        ASSERT_FALSE(file.empty()) << image.GetLastError();
        Picture const direct = libjpeg_decode(file);
        ASSERT_TRUE(direct.ok);
        EXPECT_EQ(direct.components, 1);
        KxImage loaded;
        ASSERT_TRUE(decode(loaded, file, KxImage::kFormatJpg));
        // Both depths come back as 8-bit gray. The one-bit image's values stay 0 and 1 rather than
        // being stretched, hence its tolerance of 1.
        EXPECT_EQ(loaded.GetBpp(), 8);
        EXPECT_TRUE(loaded.IsGrayScale());
        // Samples x = 0, 5, 10 and 15 on row 3; for the one-bit image these expect 0, 0, 1 and 1.
        for (int x = 0; x < 16; x += 5) {
            int const want = bpp == 8 ? x * 16 : x / 8;
            EXPECT_NEAR(loaded.GetPixelIndex(x, 3), want, bpp == 8 ? 10 : 1);
            EXPECT_NEAR(direct.at(x, 3, 0), want, bpp == 8 ? 10 : 1);
        }
    }
}

TEST(KxJpeg, PureRedStaysRedForLibjpeg)
{
    KxImage image(16, 16, 24);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            set_top_pixel(image, x, y, { 255, 0, 0 });
    Bytes const file = encode(image, KxImage::kFormatJpg);
    Picture const direct = libjpeg_decode(file);
    ASSERT_TRUE(direct.ok);
    ASSERT_EQ(direct.components, 3);
    // Every third pixel is checked in each direction. A swap of the red and blue channels on
    // either side would turn this red into blue and fail the bounds.
    for (int y = 0; y < 16; y += 3)
        for (int x = 0; x < 16; x += 3) {
            EXPECT_GE(direct.at(x, y, 0), 240);
            EXPECT_LE(direct.at(x, y, 1), 16);
            EXPECT_LE(direct.at(x, y, 2), 16);
        }
    // And red written by libjpeg is red for us.
    Bytes samples;
    for (int i = 0; i < 16 * 8; ++i)
        samples.insert(samples.end(), { 255, 0, 0 });
    KxImage loaded;
    // The same 16×8 size as small_jpeg, but solid red written by libjpeg.
    ASSERT_TRUE(decode(loaded, libjpeg_encode(16, 8, samples, {}), KxImage::kFormatJpg));
    Rgb const c = top_pixel(loaded, 4, 4);
    EXPECT_GE(c.r, 240);
    EXPECT_LE(c.g, 16);
    EXPECT_LE(c.b, 16);
}

TEST(KxJpeg, ResolutionRules)
{
    Tiff const tiff;
    // XResolution and YResolution (tags 0x011A and 0x011B, rational) both get x_res/1.
    // ResolutionUnit (0x0128) gets unit, which TIFF defines as 2 for inches and 3 for centimetres.
    auto exif = [&](uint32_t x_res, uint32_t unit) {
        return app1(tiff.build({ { 0x011A, 5, 1, tiff.rational(x_res, 1) },
            { 0x011B, 5, 1, tiff.rational(x_res, 1) }, { 0x0128, 3, 1, tiff.u16(unit) } }));
    };
    struct Case {
        char const* name;
        JpegWriteOptions options;
        int want_dpi;
    };
    // JFIF density unit: 0 for an aspect ratio only, 1 for dots per inch, 2 for dots per
    // centimetre.
    auto jfif = [](uint8_t unit, uint16_t density) {
        JpegWriteOptions o;
        o.density_unit = unit;
        o.x_density = o.y_density = density;
        return o;
    };
    auto with_exif = [&](JpegWriteOptions o, Bytes data) {
        o.app1 = data;
        return o;
    };
    // 118 dots per centimetre is 299.72 dots per inch, which must come back as 300 in both the
    // JFIF and the EXIF centimetre cases. An EXIF resolution of 0 leaves the JFIF value in force.
    Case const cases[] = {
        { "JFIF dots per centimetre", jfif(2, 118), 300 },
        { "JFIF dots per inch", jfif(1, 72), 72 },
        { "JFIF aspect ratio only", jfif(0, 1), 96 },
        { "JFIF without a unit, as this library once wrote dpi", jfif(0, 300), 300 },
        { "EXIF inches win over JFIF", with_exif(jfif(1, 72), exif(240, 2)), 240 },
        { "EXIF centimetres", with_exif(jfif(1, 72), exif(118, 3)), 300 },
        { "EXIF without resolution", with_exif(jfif(1, 72), exif(0, 2)), 72 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage image;
        // Every case decodes the same pixels; only the write options differ.
        ASSERT_TRUE(decode(image, small_jpeg(c.options), KxImage::kFormatJpg)) << image.GetLastError();
        EXPECT_EQ(image.GetXDPI(), c.want_dpi);
        EXPECT_EQ(image.GetYDPI(), c.want_dpi);
    }
}

TEST(KxJpeg, ExifReaderTable)
{
    for (bool motorola : { false, true }) {
        SCOPED_TRACE(motorola);
        // Both byte orders must yield the same fields.
        Tiff tiff { motorola };
        // Directory 0 holds Make (eight bytes, so stored out of line), Orientation 6, XResolution
        // 300/1 and ResolutionUnit 2. The EXIF directory holds the pixel dimensions 640 and 480
        // and a 16-byte UserComment.
        Bytes const data = app1(tiff.build(
            { { 0x010F, 2, 8, ascii("KelvoCo") }, { 0x0112, 3, 1, tiff.u16(6) },
                { 0x011A, 5, 1, tiff.rational(300, 1) }, { 0x0128, 3, 1, tiff.u16(2) } },
            { { 0xA002, 4, 1, tiff.u32(640) }, { 0xA003, 3, 1, tiff.u16(480) },
                { 0x9286, 7, 16,
                    Bytes { 'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ' } } }));
        JpegWriteOptions options;
        options.app1 = data;
        Bytes file = small_jpeg(options);
        KxImageJPG jpg;
        KxMemFile memory(file.data(), file.size());
        ASSERT_TRUE(jpg.DecodeExif(&memory)) << jpg.GetLastError();
        KxExifInfo const& info = jpg.GetExifInfo();
        EXPECT_TRUE(info.is_exif);
        EXPECT_STREQ(info.camera_make, "KelvoCo");
        EXPECT_EQ(info.orientation, 6);
        EXPECT_FLOAT_EQ(info.x_resolution, 300);
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 480);
        EXPECT_STREQ(info.comments, "hello");
    }

    Tiff const tiff;
    // Little-endian layout with one entry: byte order at offset 0, 42 at 2, the first directory
    // offset at 4, the entry count at 8, and the entry's tag at 10 and format at 12. The patches
    // below overwrite these bytes: 200 at offset 4 points past the data, 13 at offset 12 lies
    // beyond the twelve TIFF formats, and 0xFFFF entries at offset 8 cannot fit.
    Bytes const good = tiff.build({ { 0x0112, 3, 1, tiff.u16(1) } });
    auto patched = [&](size_t at, Bytes bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        char const* name;
        Bytes app1_data;
        bool found;
        char const* error;
    };
    // found is DecodeExif's return value. The first five cases break the header or the layout and
    // return false; the rest return true but leave a message. For the overflow case, 0x20000001
    // rationals of 8 bytes make 0x100000008 bytes, which wrapped to 32 bits is 8 and would look in
    // range at offset 8.
    Case const cases[] = {
        { "alignment", app1(patched(0, { 'X', 'X' })), false, "Invalid Exif alignment marker." },
        { "start", app1(patched(4, { 200, 0, 0, 0 })), false, "Invalid Exif start (1)" },
        { "format code", app1(patched(12, { 13, 0 })), false, "Illegal format code in EXIF dir" },
        { "directory size", app1(patched(8, { 0xFF, 0xFF })), false, "Illegally sized directory" },
        { "not EXIF", Bytes { 'h', 't', 't', 'p', ':', '/', '/' }, false, "Incorrect Exif header" },
        { "rotation", app1(tiff.build({ { 0x0112, 3, 1, tiff.u16(9) } })), true, "Undefined rotation value" },
        { "offset outside",
            app1(tiff.build(
                { { 0x010F, 2, 0x40000000, tiff.u32(0xFFFFFFF0), true }, { 0x0112, 3, 1, tiff.u16(3) } })),
            true, "Illegal pointer offset value in EXIF." },
        { "count overflowing 32 bits", app1(tiff.build({ { 0x011A, 5, 0x20000001, tiff.u32(8), true } })),
            true, "Illegal pointer offset value in EXIF." },
        { "subdirectory outside", app1(tiff.build({ { 0x8769, 4, 1, tiff.u32(100000) } })), true,
            "Illegal subdirectory link" },
        // A directory whose EXIF link points back at itself stops at the depth limit.
        { "self link", app1(tiff.build({ { 0x8769, 4, 1, tiff.u32(8) } })), true,
            "Illegal subdirectory link" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        JpegWriteOptions options;
        options.app1 = c.app1_data;
        Bytes file = small_jpeg(options);
        KxImageJPG jpg;
        KxMemFile memory(file.data(), file.size());
        EXPECT_EQ(jpg.DecodeExif(&memory), c.found);
        EXPECT_STREQ(jpg.GetLastError(), c.error);
        // The image itself still decodes.
        KxImage image;
        EXPECT_TRUE(decode(image, file, KxImage::kFormatJpg)) << image.GetLastError();
    }
    KxImageJPG jpg;
    // These bytes start with "BM" rather than the JPEG start marker FF D8.
    Bytes not_jpeg = { 'B', 'M', 0, 0 };
    KxMemFile memory(not_jpeg.data(), not_jpeg.size());
    EXPECT_FALSE(jpg.DecodeExif(&memory));
    EXPECT_STREQ(jpg.GetLastError(), "No image in jpeg!\n");
}

TEST(KxJpeg, TruncatedFileStillDecodes)
{
    Bytes file = libjpeg_encode(64, 64, smooth_samples(64, 64), {});
    // Cutting off the last third, end marker included, makes libjpeg warn "Premature end of JPEG
    // file". The decode must still succeed at full width and keep that warning in GetLastError.
    file.resize(file.size() * 2 / 3);
    KxImage image;
    ASSERT_TRUE(decode(image, file, KxImage::kFormatJpg));
    EXPECT_EQ(image.GetWidth(), 64u);
    EXPECT_NE(std::string(image.GetLastError()).find("Premature end of JPEG file"), std::string::npos)
        << image.GetLastError();

    KxImage empty;
    // Empty input fails outright and leaves no valid image.
    EXPECT_FALSE(decode(empty, Bytes {}, KxImage::kFormatJpg));
    EXPECT_FALSE(empty.IsValid());
}

TEST(KxJpeg, CmykBecomesBgrThroughTheScratchRow)
{
    // C, M, Y, K samples as libjpeg hands them back.
    Bytes samples;
    for (int i = 0; i < 16 * 8; ++i)
        samples.insert(samples.end(), { 200, 100, 50, 128 });
    JpegWriteOptions options;
    options.color_space = JCS_CMYK;
    options.components = 4;
    // JFIF allows only gray and YCbCr, so this four-component file is written without it.
    options.jfif = false;
    Bytes const file = libjpeg_encode(16, 8, samples, options);
    ASSERT_FALSE(file.empty());
    KxImage image;
    ASSERT_TRUE(decode(image, file, KxImage::kFormatJpg)) << image.GetLastError();
    EXPECT_EQ(image.GetBpp(), 24);
    Rgb const c = top_pixel(image, 15, 7);
    // Each expected channel is one of the first three samples scaled by the fourth over 255:
    // 200·128/255 = 100, 100·128/255 = 50 and 50·128/255 = 25, within 3. Pixel (15, 7) is the last
    // one of the last row.
    EXPECT_NEAR(c.r, 200 * 128 / 255, 3);
    EXPECT_NEAR(c.g, 100 * 128 / 255, 3);
    EXPECT_NEAR(c.b, 50 * 128 / 255, 3);
}

TEST(KxJpeg, DecoderOptions)
{
    Bytes const file = small_jpeg();
    KxImage gray;
    gray.SetCodecOption(0x80);
    ASSERT_TRUE(decode(gray, file, KxImage::kFormatJpg));
    EXPECT_EQ(gray.GetBpp(), 8);
    EXPECT_TRUE(gray.IsGrayScale());

    KxImage half;
    // Scale 2 halves each side, so 16×8 becomes 8×4.
    half.SetJpegScale(2);
    ASSERT_TRUE(decode(half, file, KxImage::kFormatJpg));
    EXPECT_EQ(half.GetWidth(), 8u);
    EXPECT_EQ(half.GetHeight(), 4u);

    KxImage quantized;
    // Together with a quality of 16 set on the decoding image, these options must give an 8-bit
    // image that is not gray.
    quantized.SetCodecOption(0x100 | 0x400 | 0x800);
    quantized.SetJpegQuality(16);
    ASSERT_TRUE(decode(quantized, file, KxImage::kFormatJpg)) << quantized.GetLastError();
    EXPECT_EQ(quantized.GetBpp(), 8);
    EXPECT_FALSE(quantized.IsGrayScale());

    KxImage dims;
    // An escape of -1 ends the decode after the header: decode reports success and the width is
    // known, but there is no valid image, and GetLastError says why.
    dims.SetEscape(-1);
    ASSERT_TRUE(decode(dims, file, KxImage::kFormatJpg));
    EXPECT_FALSE(dims.IsValid());
    EXPECT_EQ(dims.GetWidth(), 16u);
    EXPECT_STREQ(dims.GetLastError(), "output dimensions returned");

    KxImage cancelled;
    // An escape of 1 cancels the decode, which then fails.
    cancelled.SetEscape(1);
    EXPECT_FALSE(decode(cancelled, file, KxImage::kFormatJpg));
    EXPECT_STREQ(cancelled.GetLastError(), "Cancelled");
}

TEST(KxJpeg, EncoderRefusals)
{
    // An 8-bit image with a colour palette is neither RGB nor gray, so the encoder refuses it.
    KxImage colour_palette(4, 4, 8);
    colour_palette.SetStdPalette();
    EXPECT_TRUE(encode(colour_palette, KxImage::kFormatJpg).empty());
    EXPECT_STREQ(colour_palette.GetLastError(), "JPEG can save only RGB or GreyScale images");
    KxImage empty;
    EXPECT_TRUE(encode(empty, KxImage::kFormatJpg).empty());
    EXPECT_STREQ(empty.GetLastError(), "null image!!!");
    KxImageJPG jpg;
    EXPECT_FALSE(jpg.Encode(static_cast<KxFile*>(nullptr)));
    EXPECT_STREQ(jpg.GetLastError(), "null file handler");

    // A write failure comes back as libjpeg's message.
    KxImage image(64, 64, 24);
    fill_pattern(image);
    FILE* read_only = std::tmpfile();
    ASSERT_NE(read_only, nullptr);
    // freopen with a null path changes the mode of the same open file. Where the platform cannot
    // do that it returns null, and the write check is skipped.
    FILE* reopened = std::freopen(nullptr, "rb", read_only);
    if (reopened) {
        // The stream is open for reading only, so the encoder's writes fail and GetLastError
        // carries the resulting message.
        EXPECT_FALSE(image.Encode(reopened, KxImage::kFormatJpg));
        EXPECT_STRNE(image.GetLastError(), "");
        std::fclose(reopened);
    }
}
