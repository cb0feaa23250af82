// Writes the seeds of the tile fuzz target (fuzz/codec_tile.cpp) into the folder named by
// KRB_FUZZ_SEED_DIR. Disabled: run once by hand with --gtest_also_run_disabled_tests.
#include "foundation/codecs/tile_decoder.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using codectest::Bytes;
using codectest::Image;

constexpr TileGuid kFuzzGuid { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x1D, 0x1E, 0x1F };

void write_seed(std::string const& folder, std::string const& name, std::uint8_t options, Image const& image,
    Bytes const& file)
{
    Bytes seed { options, static_cast<std::uint8_t>(image.width - 1),
        static_cast<std::uint8_t>(image.height - 1),
        static_cast<std::uint8_t>(image.stride - 3 * image.width) };
    seed.insert(seed.end(), file.begin(), file.end());
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

TEST(FuzzSeeds, DISABLED_WriteTileSeeds)
{
    char const* folder = std::getenv("KRB_FUZZ_SEED_DIR");
    ASSERT_NE(folder, nullptr);
    TileDecoder decoder;
    struct Seed {
        char const* id;
        bool gray;
        bool palette;
    };
    Seed const seeds[] = { { "RdaW", false, false }, { "ZLib", false, false }, { "ZLig", true, false },
        { "Pal0", false, true }, { "Pal1", false, true }, { "SglZ", true, false }, { "SnlZ", false, false },
        { "TJS1", false, false }, { "TJS0", false, false }, { "MgZL", true, false },
        { "MQZL", false, false } };
    for (Seed const& s : seeds) {
        CodecId const id = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(s.id));
        Image const image = s.gray ? codectest::gray_gradient_noise(19, 13, 2)
            : s.palette            ? codectest::posterised(19, 13, 64, 2)
                                   : codectest::gradient_noise(19, 13, 2);
        Bytes const payload = codectest::encode_payload(*decoder.codec(id), image);
        ASSERT_FALSE(payload.empty()) << s.id;
        write_seed(folder, std::string("tile_") + s.id, 0, image,
            codectest::tile_file(id, payload, true, kFuzzGuid));
        if (s.id == std::string("TJS0"))
            write_seed(folder, "bare_TJS0", 1, image, codectest::tile_file(id, payload, false));
        if (s.id == std::string("TJS1")) write_seed(folder, "mode4_jpeg", 2, image, payload);
    }
    Image const gray = codectest::gray_gradient_noise(19, 13, 2);
    Bytes const pal0_gray = codectest::encode_payload(*decoder.codec(CodecId::from_text("Pal0")), gray);
    write_seed(folder, "tile_Pal0_gray", 0, gray,
        codectest::tile_file(CodecId::from_text("Pal0"), pal0_gray, true, kFuzzGuid));
}

} // namespace
