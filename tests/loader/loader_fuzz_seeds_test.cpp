// Writes the seeds of the reader fuzz target (fuzz/loader_reader.cpp) into the folder named by
// KRB_FUZZ_SEED_DIR. Disabled: run once by hand with --gtest_also_run_disabled_tests.
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_property_set.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// The seed layout is a two-byte header length with the low byte first, then the header bytes, then
// one tile file.
void write_seed(std::string const& folder, std::string const& name, std::vector<std::uint8_t> const& header,
    std::vector<std::uint8_t> const& tile)
{
    std::vector<std::uint8_t> seed { static_cast<std::uint8_t>(header.size()),
        static_cast<std::uint8_t>(header.size() >> 8) };
    seed.insert(seed.end(), header.begin(), header.end());
    seed.insert(seed.end(), tile.begin(), tile.end());
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

// Each seed comes from a real pyramid of a 20 by 12 gradient with 8-pixel tiles. The seeds differ
// in codec, storage mode, header compression and whether tiles carry a GUID. Only the header and
// tile (0, 0, 0) are written.
TEST(LoaderFuzzSeeds, DISABLED_WriteReaderSeeds)
{
    char const* folder = std::getenv("KRB_FUZZ_SEED_DIR");
    // The test stops when the variable is unset, so nothing is written to an unnamed folder.
    ASSERT_NE(folder, nullptr);
    struct Seed {
        char const* name;
        CodecId codec;
        std::uint32_t mode;
        bool compressed;
        bool guid;
    };
    Seed const seeds[] = {
        { "raw_mh0", kCodecRaw, 2, false, true },
        { "zlib_mh1", CodecId::from_text("ZLib"), 2, true, true },
        { "jpeg_no_guid", kCodecRealJpeg, 2, false, false },
        { "mode4", kCodecRaw, 4, false, true },
        { "pal1", CodecId::from_text("Pal1"), 2, false, true },
    };
    krbtest::TempDir dir;
    for (auto const& s : seeds) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.codec = s.codec;
        options.storage_mode = s.mode;
        options.compressed_header = s.compressed;
        options.tiles_carry_guid = s.guid;
        // Each pyramid is built in its own subfolder named after its seed.
        auto const pyramid
            = krbtest::build_pyramid(krbtest::gradient_picture(20, 12), dir.path() / s.name, options);
        XnPropertySet set;
        krbtest::fill_header_properties(set, pyramid);
        write_seed(folder, s.name, krbtest::header_bytes(set, s.compressed), pyramid.tile_file(0, 0, 0));
    }
}

} // namespace
