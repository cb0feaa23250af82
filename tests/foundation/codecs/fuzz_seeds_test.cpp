// Writes the seeds of the tile fuzz target (fuzz/codec_tile.cpp) into the folder named by
// KRB_FUZZ_SEED_DIR. Disabled: run once by hand with --gtest_also_run_disabled_tests.
#include "foundation/codecs/gray_block_palette_compressor.h"
#include "foundation/codecs/pal1_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <string>

namespace {

using codectest::Bytes;
using codectest::Image;

// A GUID different from codectest::test_guid, written into every seed tile file that carries one.
constexpr TileGuid kFuzzGuid { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x1D, 0x1E, 0x1F };

// Each seed opens with four bytes: the options byte, width - 1, height - 1, and the row padding
// stride - 3 × width, each cut to one byte. The file follows. For the 19 × 13 images with 2
// padding bytes this is {options, 18, 12, 2}.
void write_seed(std::string const& folder, std::string const& name, std::uint8_t options, Image const& image,
    Bytes const& file)
{
    Bytes seed { options, static_cast<std::uint8_t>(image.width - 1),
        static_cast<std::uint8_t>(image.height - 1),
        static_cast<std::uint8_t>(image.stride - 3 * image.width) };
    seed.insert(seed.end(), file.begin(), file.end());
    // std::ofstream truncates an existing file of the same name, so rerunning replaces the seeds.
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

TEST(FuzzSeeds, DISABLED_WriteTileSeeds)
{
    char const* folder = std::getenv("KRB_FUZZ_SEED_DIR");
    // Stops here when the variable is unset, before any file is written.
    ASSERT_NE(folder, nullptr);
    TileDecoder decoder;
    struct Seed {
        char const* id;
        bool gray;
        bool palette;
    };
    // Gray entries get the gray gradient, palette entries a posterised image, and the rest the
    // colour gradient, all 19 × 13 with 2 padding bytes.
    Seed const seeds[] = { { "RdaW", false, false }, { "ZLib", false, false }, { "ZLig", true, false },
        { "Pal0", false, true }, { "Pal1", false, true }, { "SglZ", true, false }, { "SnlZ", false, false },
        { "TJS1", false, false }, { "TJS0", false, false }, { "MgZL", true, false },
        { "MQZL", false, false } };
    for (Seed const& s : seeds) {
        CodecId const id = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(s.id));
        // Step 64 leaves each byte at one of 0, 64, 128 or 192.
        Image const image = s.gray ? codectest::gray_gradient_noise(19, 13, 2)
            : s.palette            ? codectest::posterised(19, 13, 64, 2)
                                   : codectest::gradient_noise(19, 13, 2);
        Bytes const payload = codectest::encode_payload(*decoder.codec(id), image);
        // An empty payload means encode returned 0 for that id and fails the test.
        ASSERT_FALSE(payload.empty()) << s.id;
        write_seed(folder, std::string("tile_") + s.id, 0, image,
            codectest::tile_file(id, payload, true, kFuzzGuid));
        // TJS0 also gets a seed with options 1 and a tile file without any GUID.
        if (s.id == std::string("TJS0"))
            write_seed(folder, "bare_TJS0", 1, image, codectest::tile_file(id, payload, false));
        // For TJS1 the bare payload, with no tile header, becomes the options-2 seed.
        if (s.id == std::string("TJS1")) write_seed(folder, "mode4_jpeg", 2, image, payload);
    }
    // Every "Pal1" packing width, XOR-coded rows and a gray palette.
    struct Pal1Seed {
        char const* name;
        int colours;
        bool gray;
    };
    Pal1Seed const pal1_seeds[] = { { "tile_Pal1_1bit_xor", 2, false }, { "tile_Pal1_2bit_xor", 4, false },
        { "tile_Pal1_4bit_xor", 16, false }, { "tile_Pal1_gray_xor", 3, true } };
    for (Pal1Seed const& s : pal1_seeds) {
        Image image(19, 13, 2);
        for (std::uint32_t y = 0; y < 13; ++y)
            for (std::uint32_t x = 0; x < 19; ++x) {
                // Three-pixel runs step one level per run and shift by one each row. With 4
                // colours the levels are 0, 15, 30 and 45.
                auto const level = static_cast<std::uint8_t>(((x / 3 + y) % s.colours) * 15);
                std::uint8_t* px = image.at(x, y);
                px[0] = px[1] = px[2] = level;
                // Colour entries set the third byte to 255 - level; the gray entry keeps all three
                // bytes equal.
                if (!s.gray) px[2] = static_cast<std::uint8_t>(255 - level);
            }
        // Selects XOR row coding, with the second field left at 0.
        CPal1Compressor::Params const params { CPal1Compressor::RowCoding::Xor, 0 };
        Bytes const payload
            = codectest::encode_payload(*decoder.codec(CodecId::from_text("Pal1")), image, &params);
        ASSERT_FALSE(payload.empty()) << s.name;
        write_seed(folder, s.name, 0, image,
            codectest::tile_file(CodecId::from_text("Pal1"), payload, true, kFuzzGuid));
    }

    // "Mgmc" records other than the default 4 bits in blocks of 16.
    for (CGrayBlockPaletteCompressor::Params const params : { CGrayBlockPaletteCompressor::Params { 2, 4 },
             CGrayBlockPaletteCompressor::Params { 0, 8 }, CGrayBlockPaletteCompressor::Params { 3, 16 } }) {
        // Each bits/block pair encodes the same gray image and names its seed by the pair, as in
        // tile_MgZL_2_4.
        Image const image = codectest::gray_gradient_noise(19, 13, 2);
        Bytes const payload
            = codectest::encode_payload(*decoder.codec(CodecId::from_text("MgZL")), image, &params);
        ASSERT_FALSE(payload.empty());
        write_seed(folder, "tile_MgZL_" + std::to_string(params.bits) + "_" + std::to_string(params.block), 0,
            image, codectest::tile_file(CodecId::from_text("MgZL"), payload, true, kFuzzGuid));
    }

    // A progressive JPEG file for mode 4.
    {
        Image const image = codectest::gradient_noise(19, 13, 2);
        // libjpeg writes this file straight from the padded rows, given the stride, at its own
        // default quality with progressive scans; no codec is used.
        Bytes const jpeg = codectest::libjpeg_encode(19, 13, 3, JCS_RGB, image.pixels.data(), image.stride,
            codectest::kLibjpegDefaultQuality, codectest::JpegScan::Progressive);
        // The seed is the bare JPEG with options 2.
        write_seed(folder, "mode4_progressive_jpeg", 2, image, jpeg);
    }

    Image const gray = codectest::gray_gradient_noise(19, 13, 2);
    // Pal0 also gets a gray picture, beside the posterised one from the first loop.
    Bytes const pal0_gray = codectest::encode_payload(*decoder.codec(CodecId::from_text("Pal0")), gray);
    write_seed(folder, "tile_Pal0_gray", 0, gray,
        codectest::tile_file(CodecId::from_text("Pal0"), pal0_gray, true, kFuzzGuid));
}

} // namespace
