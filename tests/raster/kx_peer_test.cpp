// Peer programs read what the raster library writes, and it reads what they write.

#include "raster/kx_image.h"
#include "tests/raster/raster_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace rastertest;

namespace {

// A binary PPM or PGM as read back from a peer; rows from the top.
struct Pnm {
    // channels is 3 for P6 and 1 for P5, and stays 0 when the header is rejected.
    int width { 0 }, height { 0 }, channels { 0 };
    Bytes pixels;
    bool ok { false };
    Rgb at(int x, int y) const
    {
        // Rows are stored top first, width·channels bytes each. A gray sample is repeated into all
        // three channels so it compares directly with Rgb values.
        uint8_t const* p = &pixels[(size_t(y) * width + x) * channels];
        return channels == 3 ? Rgb { p[0], p[1], p[2] } : Rgb { p[0], p[0], p[0] };
    }
};

Pnm read_pnm(std::string const& path)
{
    Pnm pnm;
    Bytes const bytes = read_file(path);
    std::string const text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int max = 0;
    in >> magic >> pnm.width >> pnm.height >> max;
    // Only samples with a maximum of 255 are accepted; anything else returns with ok false.
    if ((magic != "P6" && magic != "P5") || max != 255) return pnm;
    pnm.channels = magic == "P6" ? 3 : 1;
    // tellg stands on the single whitespace byte that ends the header, so the pixels begin one
    // byte later.
    size_t const start = size_t(in.tellg()) + 1;
    size_t const size = size_t(pnm.width) * pnm.height * pnm.channels;
    // A short file leaves ok false instead of being read past its end.
    if (bytes.size() < start + size) return pnm;
    pnm.pixels.assign(bytes.begin() + long(start), bytes.begin() + long(start + size));
    pnm.ok = true;
    return pnm;
}

std::vector<Rgb> ppm_pixels(int w, int h, Rgb (*colour)(int, int))
{
    std::vector<Rgb> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.push_back(colour(x, y));
    return pixels;
}

Rgb few_colours(int x, int y)
{
    static Rgb const colours[] = { { 255, 0, 0 }, { 0, 128, 255 }, { 20, 30, 40 }, { 250, 250, 250 } };
    // Four colours in stripes three pixels wide that shift by one colour per row; for example, (3,
    // 0) and (0, 1) both give index 1, { 0, 128, 255 }.
    return colours[(x / 3 + y) % 4];
}

int channel_difference(Rgb a, Rgb b)
{
    return std::max({ std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b) });
}

} // namespace

TEST(KxPeers, PngcheckAcceptsOurPngs)
{
    krbtest::TempDir dir;
    struct Case {
        char const* name;
        uint32_t bpp;
        bool alpha;
        int trans_index;
    } const cases[] = {
        { "palette", 8, false, -1 },
        { "palette with transparency", 4, false, 3 },
        { "one bit", 1, false, -1 },
        { "RGB", 24, false, -1 },
        { "RGBA", 24, true, -1 },
        { "RGB with transparent colour", 24, false, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KxImage image(21, 13, c.bpp);
        if (c.bpp == 24) {
            fill_pattern(image);
        } else {
            image.SetStdPalette();
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 21; ++x)
                    image.SetPixelIndex(x, y, uint8_t((x + y) % image.GetNumColors()));
        }
        if (c.alpha) image.AlphaCreate();
        image.SetTransIndex(c.trans_index);
        image.SetXDPI(150);
        // Every case writes the same path, so each check sees only the file just saved.
        std::string const path = dir.file("out.png");
        ASSERT_TRUE(image.Save(path.c_str(), KxImage::kFormatPng)) << image.GetLastError();
        // -q makes pngcheck print only errors, and that output is discarded; only an exit status
        // of 0 counts.
        EXPECT_EQ(run("pngcheck -q " + path + " >/dev/null 2>&1"), 0);
    }
}

TEST(KxPeers, DjpegDecodesOurJpegsToOurPixels)
{
    krbtest::TempDir dir;
    KxImage image(40, 24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            set_top_pixel(image, x, y, smooth(x, y));
    // A gray copy of the same pixels, for which djpeg must write a one-channel image.
    KxImage gray(image);
    ASSERT_TRUE(gray.GrayScale());
    for (KxImage* source : { &image, &gray }) {
        std::string const path = dir.file("out.jpg");
        std::string const pnm_path = dir.file("out.pnm");
        ASSERT_TRUE(source->Save(path.c_str(), KxImage::kFormatJpg)) << source->GetLastError();
        // djpeg -pnm writes PGM for a gray JPEG and PPM for a colour one, which the channels check
        // below relies on.
        ASSERT_EQ(run("djpeg -pnm -outfile " + pnm_path + " " + path), 0);
        Pnm const peer = read_pnm(pnm_path);
        ASSERT_TRUE(peer.ok);
        ASSERT_EQ(peer.width, 40);
        EXPECT_EQ(peer.channels, source == &gray ? 1 : 3);
        KxImage ours;
        ASSERT_TRUE(ours.Load(path.c_str(), KxImage::kFormatJpg));
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                // The loss allows 10 per channel against the source, but only 1 against our own
                // decoder reading the same file, so the two decoders must agree.
                EXPECT_LE(channel_difference(peer.at(x, y), top_pixel(*source, x, y)), 10) << x << "," << y;
                EXPECT_LE(channel_difference(peer.at(x, y), top_pixel(ours, x, y)), 1) << x << "," << y;
            }
    }
}

TEST(KxPeers, WeLoadWhatNetpbmAndCjpegWrite)
{
    krbtest::TempDir dir;
    struct Source {
        char const* name;
        Rgb (*colour)(int, int);
    } const sources[] = { { "many colours", pattern }, { "few colours", few_colours } };
    for (auto const& source : sources) {
        SCOPED_TRACE(source.name);
        int const w = 23, h = 11;
        std::vector<Rgb> const pixels = ppm_pixels(w, h, source.colour);
        std::string const ppm = dir.file("in.ppm");
        write_ppm(ppm, w, h, pixels);
        struct Peer {
            char const* command;
            char const* file;
            uint32_t type;
            int tolerance;
        } const peers[] = {
            { "ppmtobmp", "peer.bmp", KxImage::kFormatBmp, 0 },
            { "pnmtopng", "peer.png", KxImage::kFormatPng, 0 },
        };
        for (auto const& peer : peers) {
            SCOPED_TRACE(peer.command);
            std::string const out = dir.file(peer.file);
            ASSERT_EQ(run(std::string(peer.command) + " " + ppm + " > " + out + " 2>/dev/null"), 0);
            KxImage image;
            // kFormatUnknown makes Load detect the format, which is then checked against the
            // peer's type.
            ASSERT_TRUE(image.Load(out.c_str(), KxImage::kFormatUnknown)) << image.GetLastError();
            EXPECT_EQ(image.GetType(), peer.type);
            ASSERT_EQ(image.GetWidth(), uint32_t(w));
            ASSERT_EQ(image.GetHeight(), uint32_t(h));
            // The expectation is exact because BMP and PNG are lossless.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(top_pixel(image, x, y), pixels[size_t(y) * w + x]) << x << "," << y;
        }
    }
    // JPEG from cjpeg: within the codec's tolerance on smooth content.
    int const w = 32, h = 16;
    std::vector<Rgb> const pixels = ppm_pixels(w, h, smooth);
    std::string const ppm = dir.file("smooth.ppm");
    write_ppm(ppm, w, h, pixels);
    std::string const jpg = dir.file("peer.jpg");
    // Quality 95 is expected to keep the smooth pattern within 8 per channel of the source.
    ASSERT_EQ(run("cjpeg -quality 95 -outfile " + jpg + " " + ppm), 0);
    KxImage image;
    ASSERT_TRUE(image.Load(jpg.c_str(), KxImage::kFormatUnknown)) << image.GetLastError();
    EXPECT_EQ(image.GetType(), uint32_t(KxImage::kFormatJpg));
    EXPECT_EQ(image.GetXDPI(), 96); // cjpeg writes an aspect ratio without a unit
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_LE(channel_difference(top_pixel(image, x, y), pixels[size_t(y) * w + x]), 8)
                << x << "," << y;
}

TEST(KxPeers, NetpbmReadsOurBmpAndPngPixelsAndPngcheckSeesTheDpi)
{
    // Colour order and row order as other programs see them, exact; the dpi as pngcheck reads it.
    krbtest::TempDir dir;
    int const w = 19, h = 7;
    KxImage rgb(w, h, 24);
    fill_pattern(rgb);
    KxImage indexed(w, h, 8);
    for (uint32_t i = 0; i < 256; ++i)
        indexed.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indexed.SetPixelIndex(x, y, uint8_t(x * 11 + y * 29));
    for (KxImage* image : { &rgb, &indexed }) {
        SCOPED_TRACE(image->GetBpp());
        image->SetXDPI(150);
        image->SetYDPI(72);
        struct Peer {
            uint32_t type;
            char const* file;
            char const* reader;
        } const peers[] = {
            { KxImage::kFormatBmp, "ours.bmp", "bmptopnm" },
            { KxImage::kFormatPng, "ours.png", "pngtopnm" },
        };
        for (auto const& peer : peers) {
            SCOPED_TRACE(peer.reader);
            std::string const path = dir.file(peer.file);
            std::string const pnm_path = dir.file("peer.pnm");
            // ours.png saved here is the file pngcheck reads after this loop, so the loop must run
            // before the report.
            ASSERT_TRUE(image->Save(path.c_str(), peer.type)) << image->GetLastError();
            ASSERT_EQ(run(std::string(peer.reader) + " " + path + " > " + pnm_path + " 2>/dev/null"), 0);
            Pnm const pnm = read_pnm(pnm_path);
            ASSERT_TRUE(pnm.ok);
            ASSERT_EQ(pnm.width, w);
            ASSERT_EQ(pnm.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(pnm.at(x, y), top_pixel(*image, x, y)) << x << "," << y;
        }
        std::string const png = dir.file("ours.png");
        std::string const report = dir.file("pngcheck.txt");
        ASSERT_EQ(run("pngcheck -v " + png + " > " + report), 0);
        Bytes const text = read_file(report);
        // PNG stores density per metre: 150 / 0.0254 = 5905.5, written as 5906, and 72 / 0.0254 =
        // 2834.6, written as 2835.
        EXPECT_NE(std::string(text.begin(), text.end()).find("5906x2835 pixels/meter"), std::string::npos)
            << std::string(text.begin(), text.end());
    }
}
