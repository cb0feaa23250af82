/*
 * Builds tiled image pyramids with the krbtest builder and reads every piece back through the
 * foundation's own readers: URL readers over an InetSession for bytes, XnImageHeader for the
 * header and TileDecoder for tiles. The anonymous-namespace helpers fetch an address into a byte
 * vector, flatten a loaded header into plain fields, and decode every tile of a pyramid to compare
 * it with the builder's own pixels and files. The tests cover level geometry, path and address
 * naming, GUIDs, codecs over folder and container stores, edge padding, file edits inside a store,
 * and the PyramidServer's hooks and shutdown timing. Each test makes its own TempDir, and a later
 * build under the same name replaces the earlier one's folder.
 */
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/inet_session.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_image_header.h"
#include "foundation/values/xn_value.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

using namespace krbtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Ties an open InetSession to a scope: it opens on construction and is released on destruction.
// Some tests declare a Session after a server so that the session is destroyed first.
struct Session {
    InetSession session;
    // A failed open is only an expectation, so the test goes on and its later reads fail instead.
    Session() { EXPECT_TRUE(session.open("KelvoViewer", 0)); }
    ~Session() { session.release(); }
};

// Reads a whole address through the foundation's URL readers; false when it does not open or
// a read fails.
bool read_address(InetSession& session, std::string const& address, Bytes& out)
{
    // The reader has to be open before any read; tests expect it not to open for a missing path or
    // an address the server is told to fail.
    SessionUrlReader reader(&session, address.c_str(), 0, 30000);
    if (!reader.is_open()) return false;
    // The output is cleared only once the address has opened, so on an open failure it keeps
    // whatever it held before.
    out.clear();
    std::uint8_t buffer[4096];
    // Reads in 4096-byte chunks until a read yields zero bytes, which ends the data; a failed read
    // returns false and leaves a partial copy in out.
    for (;;) {
        std::uint32_t got = 0;
        if (!reader.read(sizeof buffer, buffer, &got)) return false;
        if (got == 0) return true;
        out.insert(out.end(), buffer, buffer + got);
    }
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, because an
// unopened stream yields no characters.
Bytes read_file(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// Little-endian value of count bytes starting at offset at, with count at most 4; for example, the
// bytes 0x10 0x02 give 0x0210. b.at throws if the range runs past the end.
std::uint32_t le(Bytes const& b, std::size_t at, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= std::uint32_t { b.at(at + i) } << (8 * i);
    return v;
}

// Everything a reader takes from the header, read back with the foundation's XnImageHeader.
struct ReadHeader {
    // load's result and is_valid are kept apart, so a header can load and still be invalid, as
    // HeaderOptionsAndEdits checks.
    bool loaded { false };
    bool valid { false };
    XnGuid guid {};
    std::uint32_t levels { 0 };
    // Only the tile width is kept; the height from get_tile_size is dropped.
    std::uint32_t tile { 0 };
    bool no_guid { false };
    // Starts at 2, so a header with no storage-mode entry reads as mode 2.
    std::uint32_t mode { 2 };
    std::vector<std::array<std::int32_t, 4>> records; // width, height, columns, rows
};

// Loads the bytes from memory and calls every getter even when the load fails, so a test can still
// inspect what came back.
ReadHeader read_header(Bytes const& bytes)
{
    ReadHeader r;
    XnImageHeader header;
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    r.loaded = header.load(in);
    r.valid = header.is_valid();
    header.get_guid(r.guid);
    header.get_level_count(r.levels);
    std::uint32_t h = 0;
    header.get_tile_size(r.tile, h);
    r.no_guid = header.get_tiles_without_guid();
    XnValue mode;
    // The storage mode is optional in the header; it is read only when present.
    if (header.get(ImageHeaderId::kStorageMode, mode)) mode.get_uint32(r.mode);
    // The level count comes from the file, so it is capped at 64 before the records are collected.
    for (std::uint32_t i = 0; i < r.levels && i < 64; ++i) {
        std::array<std::int32_t, 4> rec {};
        header.get_level_size(i, rec[0], rec[1]);
        header.get_level_grid(i, rec[2], rec[3]);
        r.records.push_back(rec);
    }
    return r;
}

// Decodes every tile read from its address with a decoder set up from the header as a loader
// does, and checks it against the builder's pixels.
void check_tiles_through_readers(BuiltPyramid const& p, ReadHeader const& header, int bound)
{
    Session s;
    TileDecoder decoder;
    // Bytes per row of three-byte pixels, rounded up to a multiple of 4: a 5-pixel tile gives 15 +
    // 3 = 18, masked to 16; an 8-pixel tile gives 27, masked to 24.
    std::uint32_t const stride = (3 * header.tile + 3) & ~3u;
    // Sets the decoder up from the header fields in the same way the loader does: geometry and
    // stride first, then GUID, the no-GUID flag and the storage mode.
    ASSERT_TRUE(decoder.set_geometry(header.tile, header.tile, stride));
    decoder.set_guid(header.guid);
    decoder.set_no_guid(header.no_guid);
    decoder.set_mode(static_cast<std::int32_t>(header.mode));
    for (std::uint32_t l = 0; l < p.level_count(); ++l)
        for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < p.levels[l].columns; ++x) {
                Bytes file;
                // A fatal failure inside this helper leaves only the helper, so the calling test
                // keeps running.
                ASSERT_TRUE(read_address(s.session, p.tile_address(l, x, y), file))
                    << p.tile_address(l, x, y);
                // The bytes served at the address must equal the file the builder says it wrote.
                EXPECT_EQ(file, p.tile_file(l, x, y));
                // The decode target is a zeroed buffer of stride times tile bytes, laid out the
                // way a reader holds rows.
                Bytes rows(std::size_t { stride } * header.tile, 0);
                MemoryInputStream in(file.data(), file.data() + file.size());
                ASSERT_TRUE(decoder.decode(&in, rows.data())) << p.tile_path(l, x, y);
                EXPECT_TRUE(p.tile_matches(l, x, y, rows.data(), stride)) << p.tile_path(l, x, y);
                // Checked once with tile_matches' default and once with the case's error bound.
                EXPECT_TRUE(p.tile_matches(l, x, y, rows.data(), stride, bound)) << p.tile_path(l, x, y);
            }
}

} // namespace

// Halving a 3 x 3 picture gives 2 x 2: the full 2 x 2 block is averaged with rounding (values 10,
// 20, 30, 40 give (100 + 2) / 4 = 25), an odd edge pair is averaged as (a + b + 1) / 2, and the
// lone corner pixel is copied.
TEST(TestPicture, HalvingAveragesTwoByTwoBlocksAndKeepsOddEdges)
{
    Picture p(3, 3);
    std::uint8_t v = 0;
    // Fills the bytes with steps of 7, so neighbouring values differ and a mix-up of channels or
    // positions shows.
    for (auto& b : p.pixels)
        b = v += 7;
    Picture const h = halve_picture(p);
    ASSERT_EQ(h.width, 2u);
    ASSERT_EQ(h.height, 2u);
    for (int c = 0; c < 3; ++c) {
        int const full = p.at(0, 0)[c] + p.at(1, 0)[c] + p.at(0, 1)[c] + p.at(1, 1)[c];
        EXPECT_EQ(h.at(0, 0)[c], (full + 2) / 4);
        EXPECT_EQ(h.at(1, 0)[c], (p.at(2, 0)[c] + p.at(2, 1)[c] + 1) / 2);
        EXPECT_EQ(h.at(0, 1)[c], (p.at(0, 2)[c] + p.at(1, 2)[c] + 1) / 2);
        EXPECT_EQ(h.at(1, 1)[c], p.at(2, 2)[c]);
    }
}

// The same size and seed must give equal pictures and another seed a different one; a gray picture
// holds three equal channels in every pixel.
TEST(TestPicture, GeneratedPicturesAreDeterministic)
{
    EXPECT_EQ(gradient_picture(33, 17, 5), gradient_picture(33, 17, 5));
    EXPECT_NE(gradient_picture(33, 17, 5), gradient_picture(33, 17, 6));
    Picture const g = gray_picture(9, 9);
    for (std::size_t i = 0; i < g.pixels.size(); i += 3) {
        EXPECT_EQ(g.pixels[i], g.pixels[i + 1]);
        EXPECT_EQ(g.pixels[i + 2], g.pixels[i + 1]);
    }
}

TEST(TestPicture, PalettePicturesKeepTheirColoursThroughPowerOfTwoBlocks)
{
    // Packs each pixel's three channels into one 24-bit key so that distinct colours can be
    // counted.
    auto colours = [](Picture const& p) {
        std::set<std::uint32_t> set;
        for (std::size_t i = 0; i < p.pixels.size(); i += 3)
            set.insert(p.pixels[i] | p.pixels[i + 1] << 8 | p.pixels[i + 2] << 16);
        return set;
    };
    Picture p = palette_picture(61, 35, 5, 8); // odd sizes: partial boxes at the edges
    auto const original = colours(p);
    EXPECT_EQ(original.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        p = halve_picture(p);
        auto const now = colours(p);
        // std::includes needs sorted ranges, which std::set provides; every colour after halving
        // must be one of the original five.
        EXPECT_TRUE(std::includes(original.begin(), original.end(), now.begin(), now.end())) << i;
    }
}

// Scale 8 divides the photo's size, rounding up; the crop form must give exactly the crop of the
// scaled picture.
TEST(TestPicture, LoadsARealPhotographScaledAndCropped)
{
    Picture const small = load_jpeg_picture(kElephantsPhoto, { 8 });
    EXPECT_EQ(small.width, 705u); // 5640 / 8
    EXPECT_EQ(small.height, 397u); // 3172 / 8, rounded up
    Picture const crop = load_jpeg_picture(kElephantsPhoto, { 8, 100, 50, 64, 32 });
    ASSERT_EQ(crop.width, 64u);
    ASSERT_EQ(crop.height, 32u);
    EXPECT_EQ(crop, crop_picture(small, 100, 50, 64, 32));
    // A missing file and a three-byte buffer must both throw std::runtime_error.
    EXPECT_THROW(load_jpeg_picture("/nonexistent.jpg"), std::runtime_error);
    EXPECT_THROW(decode_jpeg_picture(Bytes { 0xFF, 0xD8, 0x00 }), std::runtime_error);
}

// Each level halves the finer one, rounding up, until the coarsest fits one tile. For 17 x 9 with
// tile 4: widths 17, 9, 5, 3 and heights 9, 5, 3, 2, with columns ceil(w / 4), so 17 gives 5.
TEST(PyramidBuilder, LevelGeometryHalvesUntilTheCoarsestFitsOneTile)
{
    struct Case {
        std::uint32_t w, h, tile;
        std::vector<std::array<std::uint32_t, 4>> levels; // coarsest first: w, h, columns, rows
    };
    // The 3 x 40 case shows that halving stops only when both sides fit: the width is already 1
    // while the height goes 40, 20, 10, 5.
    Case const cases[] = {
        { 1, 1, 4, { { 1, 1, 1, 1 } } },
        { 4, 4, 4, { { 4, 4, 1, 1 } } },
        { 5, 4, 4, { { 3, 2, 1, 1 }, { 5, 4, 2, 1 } } },
        { 17, 9, 4, { { 3, 2, 1, 1 }, { 5, 3, 2, 1 }, { 9, 5, 3, 2 }, { 17, 9, 5, 3 } } },
        { 16, 3, 8, { { 8, 2, 1, 1 }, { 16, 3, 2, 1 } } },
        { 3, 40, 8, { { 1, 5, 1, 1 }, { 1, 10, 1, 2 }, { 2, 20, 1, 3 }, { 3, 40, 1, 5 } } },
    };
    TempDir dir;
    for (auto const& c : cases) {
        PyramidOptions o;
        o.tile_size = c.tile;
        BuiltPyramid const p = build_pyramid(gradient_picture(c.w, c.h), dir.path(), o);
        ASSERT_EQ(p.level_count(), c.levels.size()) << c.w << "x" << c.h;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ(p.levels[i].width, c.levels[i][0]);
            EXPECT_EQ(p.levels[i].height, c.levels[i][1]);
            EXPECT_EQ(p.levels[i].columns, c.levels[i][2]);
            EXPECT_EQ(p.levels[i].rows, c.levels[i][3]);
        }
        // The finest level, the last one, is the input picture itself, and each coarser level must
        // equal halve_picture of the next finer one.
        EXPECT_EQ(p.levels.back().picture, gradient_picture(c.w, c.h));
        for (std::size_t i = 0; i + 1 < c.levels.size(); ++i)
            EXPECT_EQ(p.levels[i].picture, halve_picture(p.levels[i + 1].picture));
    }
}

// A tile path holds the level, then the hex digits of x and y padded to four each and paired: x
// 0x12 and y 0x345 become 0012 and 0345, giving the pairs 00, 03, 14, 25.
TEST(PyramidBuilder, TilePathsAndAddresses)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 4;
    o.name = "img";
    BuiltPyramid const p = build_pyramid(gradient_picture(9, 9), dir.path(), o);
    EXPECT_EQ(p.tile_path(0, 0, 0), "0/00/00/00/00.IM");
    EXPECT_EQ(p.tile_path(3, 0x12, 0x345), "3/00/03/14/25.IM");
    EXPECT_EQ(p.tile_path(5, 0xABCD, 0x1234), "5/A1/B2/C3/D4.IM");
    std::string const folder = dir.path().string() + "/img";
    EXPECT_EQ(p.info_address(), folder + "/img.IMI");
    EXPECT_EQ(p.header_address(), folder + "/img.IMH");
    EXPECT_EQ(p.loader_location(), folder);
    // Tile x 1, y 2 ends in the pair 12.
    EXPECT_EQ(p.tile_address(2, 1, 2), folder + "/2/00/00/00/12.IM");
    EXPECT_TRUE(std::filesystem::exists(folder + "/2/00/00/00/12.IM"));

    // A container store puts everything in one .VRK file, addresses inside it follow a '|', and
    // storage mode 4 names tiles .jpg.
    o.store = PyramidStore::Container;
    o.storage_mode = 4;
    BuiltPyramid const c = build_pyramid(gradient_picture(9, 9), dir.path(), o);
    EXPECT_EQ(c.container_path(), folder + "/img.VRK");
    EXPECT_EQ(c.info_address(), folder + "/img.VRK|img.IMI");
    EXPECT_EQ(c.loader_location(), folder + "|");
    EXPECT_EQ(c.tile_path(0, 0, 0), "0/00/00/00/00.jpg");
    // The container build under the same name replaced the first build's folder, so the loose
    // header file is gone.
    EXPECT_FALSE(std::filesystem::exists(folder + "/img.IMH")); // the folder was replaced
}

// Unless the options name one, the GUID names the picture: the same picture cut the same way
// gets the same GUID, another picture (or the same one cut another way) under the same name
// another one.
TEST(PyramidBuilder, TheGuidNamesThePicture)
{
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    // The memory store is enough here, since only the GUIDs are compared.
    options.store = krbtest::PyramidStore::Memory;
    options.tile_size = 16;
    auto const first = krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 1), dir.path(), options);
    EXPECT_EQ(
        krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 1), dir.path(), options).guid, first.guid);
    EXPECT_NE(
        krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 2), dir.path(), options).guid, first.guid);
    EXPECT_NE(
        krbtest::build_pyramid(krbtest::gradient_picture(41, 30, 1), dir.path(), options).guid, first.guid);
    // The same picture cut with another tile size must get another GUID.
    options.tile_size = 8;
    EXPECT_NE(
        krbtest::build_pyramid(krbtest::gradient_picture(40, 30, 1), dir.path(), options).guid, first.guid);
    // A GUID given in the options wins, whatever the picture.
    options.guid = first.guid;
    EXPECT_EQ(
        krbtest::build_pyramid(krbtest::gradient_picture(50, 20, 3), dir.path(), options).guid, first.guid);
}

// Covers both header forms in both stores; the first 8 bytes depend only on the compression flag.
// A 30 x 20 picture with tile 8 halves to 15 x 10, then 8 x 5, which fits one tile: 3 levels.
TEST(PyramidBuilder, HeaderReadsBackWithTheFoundationReader)
{
    TempDir dir;
    for (bool compressed : { false, true })
        for (bool container : { false, true }) {
            PyramidOptions o;
            o.tile_size = 8;
            o.compressed_header = compressed;
            o.store = container ? PyramidStore::Container : PyramidStore::Folder;
            BuiltPyramid const p = build_pyramid(gradient_picture(30, 20), dir.path(), o);
            Session s;
            Bytes bytes;
            ASSERT_TRUE(read_address(s.session, p.header_address(), bytes)) << p.header_address();
            ASSERT_GE(bytes.size(), 8u);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), compressed ? "KRbiMH1\n" : "KRbiMH0\n");
            ReadHeader const h = read_header(bytes);
            EXPECT_TRUE(h.loaded);
            EXPECT_TRUE(h.valid);
            EXPECT_EQ(h.guid, p.guid);
            EXPECT_EQ(h.tile, 8u);
            EXPECT_EQ(h.levels, 3u);
            EXPECT_FALSE(h.no_guid);
            EXPECT_EQ(h.mode, 2u);
            ASSERT_EQ(h.records.size(), 3u);
            // Header records are indexed as p.levels is, coarsest first.
            for (std::uint32_t i = 0; i < 3; ++i) {
                EXPECT_EQ(h.records[i][0], static_cast<std::int32_t>(p.levels[i].width));
                EXPECT_EQ(h.records[i][1], static_cast<std::int32_t>(p.levels[i].height));
                EXPECT_EQ(h.records[i][2], static_cast<std::int32_t>(p.levels[i].columns));
                EXPECT_EQ(h.records[i][3], static_cast<std::int32_t>(p.levels[i].rows));
            }
            // The info file is written only when write_info is set, so its address must fail to
            // read.
            EXPECT_FALSE(read_address(s.session, p.info_address(), bytes)); // no info file asked for
        }
}

// With only an info file written, tiles carry no GUID. 17 x 9 with tile 4 gives 4 levels, so the
// file is an 8-byte head plus 4 records of 16 bytes: 72 bytes.
TEST(PyramidBuilder, InfoFileHoldsTheLevelRecords)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 4;
    o.write_info = true;
    o.write_header = false;
    BuiltPyramid const p = build_pyramid(gradient_picture(17, 9), dir.path(), o);
    EXPECT_FALSE(std::filesystem::exists(p.header_address()));
    EXPECT_TRUE(p.tiles_without_guid); // an info file names no GUID
    Bytes const imi = read_file(p.info_address());
    ASSERT_EQ(imi.size(), 8u + 16u * 4u);
    // The head's first four bytes hold the level count; the two 2-byte fields after it both read 4
    // in this case.
    EXPECT_EQ(le(imi, 0, 4), 4u);
    EXPECT_EQ(le(imi, 4, 2), 4u);
    EXPECT_EQ(le(imi, 6, 2), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::size_t const at = 8 + 16 * i;
        // Each record holds a 4-byte width, a 4-byte height, 2-byte columns, 2-byte rows and four
        // zero bytes.
        EXPECT_EQ(le(imi, at, 4), p.levels[i].width);
        EXPECT_EQ(le(imi, at + 4, 4), p.levels[i].height);
        EXPECT_EQ(le(imi, at + 8, 2), p.levels[i].columns);
        EXPECT_EQ(le(imi, at + 10, 2), p.levels[i].rows);
        EXPECT_EQ(le(imi, at + 12, 4), 0u);
    }
    // Tiles without GUID: codec id, then the payload.
    Bytes const& tile = p.tile_file(0, 0, 0);
    EXPECT_EQ(std::string(tile.begin(), tile.begin() + 4), "RdaW");
    // There is no header to read, so the decoder settings are filled in by hand; the storage mode
    // keeps its default of 2.
    ReadHeader as_info;
    as_info.tile = 4;
    as_info.no_guid = true;
    check_tiles_through_readers(p, as_info, 0);
}

struct CodecCase {
    char const* id;
    std::uint32_t mode;
    // Selects which generated picture the case is built from.
    int picture; // 0 colour, 1 gray, 2 palette
    int bound; // largest channel error allowed against the level's pixels
};

class PyramidCodecs : public ::testing::TestWithParam<CodecCase> { };

// Every codec case is built into folder and container stores with tile sizes 8, 5 and 4. At tile 5
// a row of 15 bytes is padded to 16, and the header read back from the store sets up the decoder.
TEST_P(PyramidCodecs, EveryTileReadsBackThroughFolderAndContainer)
{
    CodecCase const c = GetParam();
    Picture const picture = c.picture == 0 ? gradient_picture(37, 21, 3)
        : c.picture == 1                   ? gray_picture(37, 21, 3)
                                           : palette_picture(37, 21, 6, 16);
    TempDir dir;
    // Tile sizes whose rows need no padding to 4 bytes (4, 8) and one that does (5).
    struct Run {
        PyramidStore store;
        std::uint32_t tile;
    };
    for (Run const run : { Run { PyramidStore::Folder, 8 }, Run { PyramidStore::Container, 8 },
             Run { PyramidStore::Folder, 5 }, Run { PyramidStore::Container, 4 } }) {
        SCOPED_TRACE(run.tile);
        PyramidStore const store = run.store;
        PyramidOptions o;
        o.tile_size = run.tile;
        // The four characters of the id are taken as the codec's bytes.
        o.codec = CodecId::from_bytes(reinterpret_cast<std::uint8_t const*>(c.id));
        o.storage_mode = c.mode;
        o.store = store;
        BuiltPyramid const p = build_pyramid(picture, dir.path(), o);
        // A zero bound marks a lossless codec, and then the builder must report no error at all.
        EXPECT_EQ(p.lossless, c.bound == 0);
        EXPECT_LE(p.max_error, c.bound);
        if (c.bound == 0) {
            EXPECT_EQ(p.max_error, 0);
        }
        Session s;
        Bytes header;
        ASSERT_TRUE(read_address(s.session, p.header_address(), header));
        ReadHeader const h = read_header(header);
        ASSERT_TRUE(h.valid);
        EXPECT_EQ(h.mode, c.mode);
        check_tiles_through_readers(p, h, c.bound);
        // Mode-2 tiles start with the four-byte codec id followed by the pyramid GUID; mode-4
        // tiles are left out of this check.
        if (c.mode != 4) {
            Bytes const& tile = p.tile_file(1, 0, 0);
            EXPECT_EQ(std::string(tile.begin(), tile.begin() + 4), c.id);
            EXPECT_TRUE(std::equal(p.guid.begin(), p.guid.end(), tile.begin() + 4));
        }
    }
}

// Each test name joins the id and the mode, so the two TJS1 cases get different names.
INSTANTIATE_TEST_SUITE_P(Codecs, PyramidCodecs,
    ::testing::Values(CodecCase { "RdaW", 2, 0, 0 }, CodecCase { "ZLib", 2, 0, 0 },
        CodecCase { "SnlZ", 2, 0, 0 }, CodecCase { "Pal0", 2, 2, 0 }, CodecCase { "Pal1", 2, 2, 0 },
        CodecCase { "SglZ", 2, 1, 0 }, CodecCase { "ZLig", 2, 1, 0 }, CodecCase { "TJS1", 2, 0, 60 },
        CodecCase { "TJS0", 2, 0, 60 }, CodecCase { "MQZL", 2, 0, 80 }, CodecCase { "MgZL", 2, 1, 80 },
        CodecCase { "TJS1", 4, 0, 60 }),
    [](auto const& info) { return std::string(info.param.id) + "_mode" + std::to_string(info.param.mode); });

TEST(PyramidBuilder, RefusesUnusableOptions)
{
    TempDir dir;
    Picture const picture = gradient_picture(10, 10);
    // Starts from a valid tile size of 4 and changes one option per call, so each throw comes from
    // that one option.
    auto build = [&](auto edit) {
        PyramidOptions o;
        o.tile_size = 4;
        edit(o);
        return build_pyramid(picture, dir.path(), o);
    };
    EXPECT_THROW(build([](PyramidOptions& o) { o.tile_size = 0; }), std::invalid_argument);
    EXPECT_THROW(build([](PyramidOptions& o) { o.tile_size = 4097; }), std::invalid_argument);
    EXPECT_THROW(build([](PyramidOptions& o) { o.codec = kCodecGrayBlockPalette; }), std::invalid_argument);
    // Storage mode 4 together with no header is refused as well.
    EXPECT_THROW(build([](PyramidOptions& o) {
        o.storage_mode = 4;
        o.write_header = false;
    }),
        std::invalid_argument);
    // A gray-only codec refuses colour tiles.
    EXPECT_THROW(build([](PyramidOptions& o) { o.codec = kCodecGrayZlib; }), std::runtime_error);
    // An empty picture is refused even with default options.
    EXPECT_THROW(build_pyramid(Picture {}, dir.path()), std::invalid_argument);
}

// Turns off the GUID in tiles and the storage-mode entry, and edits the property set before it is
// written: tile size 0 makes the header load but fail is_valid.
TEST(PyramidBuilder, HeaderOptionsAndEdits)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 4;
    o.tiles_carry_guid = false;
    o.write_storage_mode = false;
    o.edit_header = [](XnPropertySet& set) {
        XnValue v;
        v.set_uint32(0);
        set.set(ImageHeaderId::kTileSize, v);
    };
    BuiltPyramid const p = build_pyramid(gradient_picture(9, 5), dir.path(), o);
    ReadHeader const h = read_header(read_file(p.header_address()));
    EXPECT_TRUE(h.loaded);
    EXPECT_TRUE(h.no_guid);
    EXPECT_EQ(h.tile, 0u); // the edit reached the file
    EXPECT_FALSE(h.valid);
    XnImageHeader header;
    Bytes const bytes = read_file(p.header_address());
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    ASSERT_TRUE(header.load(in));
    EXPECT_FALSE(header.contains(ImageHeaderId::kStorageMode));
    Bytes const& tile = p.tile_file(0, 0, 0);
    // At tile 4 a row holds 12 bytes and needs no padding: 4 id bytes, 1 form byte and 48 pixel
    // bytes, 53 in all, with no GUID.
    EXPECT_EQ(tile.size(), 4u + 1u + 4u * 4u * 3u); // id, raw payload (form byte and pixels)
}

// 11 x 10 with tile 8 has two levels; the finest has 2 x 2 tiles, and tile (1, 1) has 11 - 8 = 3
// columns and 10 - 8 = 2 rows inside.
TEST(PyramidBuilder, EdgeTilesArePaddedToTheFullTileSize)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    o.pad_with_colour = true;
    o.pad_blue = 1;
    o.pad_green = 2;
    o.pad_red = 3;
    BuiltPyramid const p = build_pyramid(gradient_picture(11, 10), dir.path(), o);
    ASSERT_EQ(p.level_count(), 2u);
    EXPECT_EQ(p.tile_width_inside(1, 1), 3u);
    EXPECT_EQ(p.tile_height_inside(1, 1), 2u);
    Picture const decoded = p.decoded_tile(1, 1, 1);
    EXPECT_EQ(decoded, p.expected_tile(1, 1, 1));
    // Channel 0 takes pad_blue and channel 2 pad_red; an inside pixel such as (2, 1) maps to level
    // pixel (10, 9).
    EXPECT_EQ(decoded.at(3, 0)[0], 1);
    EXPECT_EQ(decoded.at(0, 2)[2], 3);
    EXPECT_EQ(decoded.at(2, 1)[1], p.levels[1].picture.at(10, 9)[1]);

    o.pad_with_colour = false; // the last column and row repeated
    BuiltPyramid const r = build_pyramid(gradient_picture(11, 10), dir.path(), o);
    Picture const tile = r.decoded_tile(1, 1, 1);
    Picture const& level = r.levels[1].picture;
    // Without a pad colour, each outside pixel copies the nearest edge pixel: x clamps to 2 and y
    // to 1 before the 8 + offset into the level.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_TRUE(std::equal(
                tile.at(x, y), tile.at(x, y) + 3, level.at(8 + std::min(x, 2u), 8 + std::min(y, 1u))))
                << x << "," << y;
}

// The mode-4 tiles are plain JPEG files: djpeg reads them.
TEST(PyramidBuilder, JpegTilesDecodeWithDjpeg)
{
    // Needs djpeg on the PATH. 40 x 20 with tile 16 gives 3 levels; the finest has 3 x 2 tiles,
    // and the corner has 40 - 32 = 8 by 20 - 16 = 4 pixels inside.
    TempDir dir;
    for (bool cropped : { false, true }) {
        PyramidOptions o;
        o.tile_size = 16;
        o.storage_mode = 4;
        o.jpeg_edge_tiles_cropped = cropped;
        BuiltPyramid const p = build_pyramid(gradient_picture(40, 20), dir.path(), o);
        ASSERT_EQ(p.level_count(), 3u);
        std::string const tile = p.tile_address(2, 2, 1); // the corner: 8 x 4 inside
        std::string const command = "djpeg -pnm '" + tile + "' > '" + dir.file("t.pnm") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Bytes const pnm = read_file(dir.file("t.pnm"));
        std::string const head(pnm.begin(), pnm.begin() + std::min<std::size_t>(pnm.size(), 12));
        EXPECT_EQ(head.substr(0, 3), "P6\n");
        // A cropped edge tile is stored at its inside size; otherwise it is stored at the full 16
        // x 16.
        EXPECT_EQ(head.substr(3, cropped ? 3 : 5), cropped ? "8 4" : "16 16");
        // 48 is the row size of a 16-pixel tile; 40 is the error allowed.
        EXPECT_TRUE(p.tile_matches(2, 2, 1, p.decoded_tile(2, 2, 1).pixels.data(), 48, 40));
    }
}

TEST(PyramidBuilder, DecodedLevelsAssembleTheTiles)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    // A lossless build reassembles each level exactly from its tiles.
    BuiltPyramid const lossless = build_pyramid(gradient_picture(21, 13), dir.path(), o);
    for (std::uint32_t l = 0; l < lossless.level_count(); ++l)
        EXPECT_EQ(lossless.decoded_level(l), lossless.levels[l].picture);
    o.codec = kCodecRealJpeg;
    BuiltPyramid const lossy = build_pyramid(gradient_picture(21, 13), dir.path(), o);
    int worst = 0;
    for (std::uint32_t l = 0; l < lossy.level_count(); ++l)
        worst = std::max(worst, max_channel_difference(lossy.decoded_level(l), lossy.levels[l].picture));
    // max_error must equal the largest difference found over all decoded levels, not just one of
    // them.
    EXPECT_EQ(worst, lossy.max_error); // max_error covers every level
    EXPECT_GT(worst, 0);
    Picture const level = lossy.decoded_level(lossy.finest());
    // At 21 x 13 with tile 8, tile (2, 1) starts at (16, 8) and has 5 x 5 pixels inside, which
    // must match the same area of the assembled level.
    EXPECT_EQ(
        crop_picture(level, 16, 8, 5, 5), crop_picture(lossy.decoded_tile(lossy.finest(), 2, 1), 0, 0, 5, 5));
}

TEST(PyramidBuilder, PhotographPyramidWithRealTiles)
{
    TempDir dir;
    Picture const photo = load_jpeg_picture(kElephantsPhoto, { 8 });
    PyramidOptions o;
    o.storage_mode = 4;
    o.store = PyramidStore::Container;
    BuiltPyramid const p = build_pyramid(photo, dir.path(), o);
    EXPECT_EQ(p.level_count(), 3u); // 705 x 397, 353 x 199
    EXPECT_EQ(p.levels[2].columns, 3u);
    EXPECT_EQ(p.levels[2].rows, 2u);
    EXPECT_LE(p.max_error, 80);
    EXPECT_GT(p.total_tile_bytes, 20000u);
    // The lambda runs at once, so its Session is released before check_tiles_through_readers opens
    // its own.
    ReadHeader const h = read_header([&] {
        Session s;
        Bytes b;
        EXPECT_TRUE(read_address(s.session, p.header_address(), b));
        return b;
    }());
    check_tiles_through_readers(p, h, 80);
}

// Serves a folder store; a pyramid built without a name is served under pic/.
TEST(PyramidServer, ServesTheFolderAndAppliesHooks)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    o.write_info = true;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    PyramidServer server(p);
    Session s;
    Bytes bytes;
    EXPECT_EQ(server.info_address(p), server.url("pic/pic.IMI"));
    ASSERT_TRUE(read_address(s.session, server.info_address(p), bytes));
    EXPECT_EQ(bytes, read_file(p.info_address()));
    ASSERT_TRUE(read_address(s.session, server.url(p.served_path(p.header_name())), bytes));
    EXPECT_TRUE(read_header(bytes).valid);
    ASSERT_TRUE(read_address(s.session, server.tile_address(p, 2, 2, 1), bytes));
    EXPECT_EQ(bytes, p.tile_file(2, 2, 1));
    // Requests are counted per served path.
    EXPECT_EQ(server.request_count(p.served_path(p.tile_path(2, 2, 1))), 1u);

    EXPECT_FALSE(read_address(s.session, server.url("pic/missing.IM"), bytes));
    std::string const tile = p.served_path(p.tile_path(0, 0, 0));
    // The fail hook makes every read of that path fail until clear_hooks.
    server.fail(tile, 500);
    EXPECT_FALSE(read_address(s.session, server.url(tile), bytes));
    server.clear_hooks();
    EXPECT_TRUE(read_address(s.session, server.url(tile), bytes));
    // Both the failed request and the one that succeeded were counted.
    EXPECT_EQ(server.request_count(tile), 2u);
    server.log_requests(false);
    std::size_t const total = server.total_requests();
    // With logging off, this path's count stays at 2 while the total still grows by one.
    EXPECT_TRUE(read_address(s.session, server.url(tile), bytes));
    EXPECT_EQ(server.request_count(tile), 2u);
    EXPECT_EQ(server.total_requests(), total + 1);
    server.log_requests(true);

    // The delay hook must hold the answer back for at least 100 ms.
    server.delay(tile, std::chrono::milliseconds(100));
    auto const start = std::chrono::steady_clock::now();
    EXPECT_TRUE(read_address(s.session, server.url(tile), bytes));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    server.clear_hooks();
}

// Runs the same edits on a folder store and a container store: replace a tile with fewer bytes,
// add a new file, remove a tile twice.
TEST(PyramidBuilder, FilesOfTheStoreCanBeReplacedAndRemoved)
{
    TempDir dir;
    for (PyramidStore store : { PyramidStore::Folder, PyramidStore::Container }) {
        PyramidOptions o;
        o.tile_size = 4;
        o.store = store;
        BuiltPyramid const p = build_pyramid(gradient_picture(9, 9), dir.path(), o);
        std::string const tile = p.tile_path(2, 1, 1);
        EXPECT_EQ(read_pyramid_file(p, tile), p.tile_file(2, 1, 1));
        Bytes const shorter { 'R', 'd', 'a' }; // shorter than the tile: the file shrinks
        write_pyramid_file(p, tile, shorter);
        Bytes got;
        {
            // A session keeps the container it read open (for reading), which keeps writers
            // out until it ends.
            Session s;
            ASSERT_TRUE(read_address(s.session, p.tile_address(2, 1, 1), got));
            EXPECT_EQ(got, shorter);
        }
        EXPECT_EQ(read_pyramid_file(p, tile), shorter);
        // A path that was not in the store can be added, directories included.
        write_pyramid_file(p, "extra/new.bin", { 1, 2 });
        EXPECT_EQ(read_pyramid_file(p, "extra/new.bin"), (Bytes { 1, 2 }));
        EXPECT_TRUE(remove_pyramid_file(p, tile));
        // A second removal of the same file returns false.
        EXPECT_FALSE(remove_pyramid_file(p, tile));
        // A new session is needed because the earlier one would keep its view of the container
        // from before the removal.
        Session fresh; // a session keeps the container it opened last, with its view
        EXPECT_FALSE(read_address(fresh.session, p.tile_address(2, 1, 1), got));
        EXPECT_TRUE(read_pyramid_file(p, tile).empty());
        // The rest of the store is untouched.
        ASSERT_TRUE(read_address(fresh.session, p.tile_address(2, 0, 1), got));
        EXPECT_EQ(got, p.tile_file(2, 0, 1));
    }
}

// With this codec, a lower quality must give fewer tile bytes and no smaller error.
TEST(PyramidBuilder, CodecParametersReachTheCodec)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 16;
    o.codec = kCodecRealJpeg;
    o.quality = 95;
    BuiltPyramid const fine = build_pyramid(gradient_picture(32, 32), dir.path(), o);
    o.quality = 20;
    BuiltPyramid const coarse = build_pyramid(gradient_picture(32, 32), dir.path(), o);
    EXPECT_LT(coarse.total_tile_bytes, fine.total_tile_bytes);
    EXPECT_GE(coarse.max_error, fine.max_error);
    // A parameter record with quality 95 set through codec_params must win over quality 20, giving
    // exactly the bytes of the first build.
    struct {
        std::uint32_t quality { 95 };
        std::uint32_t reserved { 0 };
    } const params;
    o.codec_params = &params; // wins over the quality
    BuiltPyramid const by_record = build_pyramid(gradient_picture(32, 32), dir.path(), o);
    EXPECT_EQ(by_record.total_tile_bytes, fine.total_tile_bytes);
}

// The picture is never formed: 2000 x 1000 with tile 16 halves to 16 x 8 in 8 levels, and the
// finest has 2000 / 16 = 125 columns and ceil(1000 / 16) = 63 rows.
TEST(PyramidBuilder, SyntheticPyramidsRepeatVariantsWithoutAPicture)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 16;
    o.store = PyramidStore::Memory;
    o.codec = kCodecRealJpeg;
    BuiltPyramid const p = build_synthetic_pyramid(2000, 1000, dir.path(), o, 5);
    EXPECT_FALSE(std::filesystem::exists(p.folder)); // the memory store writes nothing
    ASSERT_EQ(p.level_count(), 8u); // 2000 x 1000 down to 16 x 8
    EXPECT_EQ(p.levels[0].width, 16u);
    EXPECT_EQ(p.levels[0].height, 8u);
    EXPECT_EQ(p.levels[7].columns, 125u);
    EXPECT_EQ(p.levels[7].rows, 63u);
    // The finest level keeps no picture.
    EXPECT_TRUE(p.levels[7].picture.empty());
    std::size_t tiles = 0;
    for (auto const& level : p.levels)
        tiles += std::size_t { level.columns } * level.rows;
    EXPECT_EQ(p.tile_count(), tiles);
    // Tile (l, x, y) shows variant (l + 3x + 5y) mod 5, the gradient of seed 1 + variant.
    EXPECT_EQ(p.expected_tile(7, 0, 0), gradient_picture(16, 16, 3)); // 7 mod 5 = 2
    EXPECT_EQ(p.expected_tile(7, 1, 0), gradient_picture(16, 16, 1)); // 10 mod 5 = 0
    EXPECT_EQ(p.tile_file(7, 1, 0), p.tile_file(6, 3, 0)); // 15 mod 5 = 0 as well
    EXPECT_NE(p.tile_file(7, 0, 0), p.tile_file(7, 1, 0));
    EXPECT_GT(p.max_error, 0);
    EXPECT_LE(p.max_error, 40);
    ReadHeader const h = read_header(p.header_file());
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.levels, 8u);
    Picture const decoded = p.decoded_tile(7, 124, 62);
    // (124, 62) is the last tile of the finest level, a partial one on both edges.
    EXPECT_TRUE(p.tile_matches(7, 124, 62, decoded.pixels.data(), decoded.stride()));

    // A width that gives 65536 columns is refused, and so is a variant count of 0.
    EXPECT_THROW(build_synthetic_pyramid(16 * 65536, 16, dir.path(), o), std::invalid_argument);
    EXPECT_THROW(build_synthetic_pyramid(16, 16, dir.path(), o, 0), std::invalid_argument);
}

TEST(PyramidServer, ServesAnyStoreFromMemoryWithReplacedAnswers)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    o.store = PyramidStore::Container;
    o.write_info = true;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    // Each tile is read through the server and must equal the builder's bytes.
    PyramidServer server(p); // a container store is served from memory in the folder layout
    Session s;
    Bytes bytes;
    ASSERT_TRUE(read_address(s.session, server.info_address(p), bytes));
    EXPECT_EQ(bytes, p.info_file());
    ASSERT_TRUE(read_address(s.session, server.url(p.served_path(p.header_name())), bytes));
    EXPECT_EQ(bytes, p.header_file());
    for (std::uint32_t l = 0; l < p.level_count(); ++l)
        for (std::uint32_t y = 0; y < p.levels[l].rows; ++y)
            for (std::uint32_t x = 0; x < p.levels[l].columns; ++x) {
                ASSERT_TRUE(read_address(s.session, server.tile_address(p, l, x, y), bytes));
                EXPECT_EQ(bytes, p.tile_file(l, x, y));
            }
    // A level past the last one must not be found.
    EXPECT_FALSE(read_address(s.session, server.url("pic/9/00/00/00/00.IM"), bytes));
    std::string const tile = p.served_path(p.tile_path(0, 0, 0));
    // replace answers with the given bytes until clear_hooks, after which the stored tile is
    // served again.
    server.replace(tile, { 'R', 'd', 'a', 'W', 1 });
    ASSERT_TRUE(read_address(s.session, server.url(tile), bytes));
    EXPECT_EQ(bytes, (Bytes { 'R', 'd', 'a', 'W', 1 }));
    server.clear_hooks();
    ASSERT_TRUE(read_address(s.session, server.url(tile), bytes));
    EXPECT_EQ(bytes, p.tile_file(0, 0, 0));

    PyramidOptions m = o;
    m.store = PyramidStore::Memory;
    m.name = "big";
    BuiltPyramid const big = build_synthetic_pyramid(1000, 1000, dir.path(), m, 3);
    PyramidServer memory(big);
    // Declared after the server so it is destroyed first.
    Session client; // closed before the server stops
    ASSERT_TRUE(read_address(client.session, memory.tile_address(big, big.finest(), 124, 124), bytes));
    EXPECT_EQ(bytes, big.tile_file(big.finest(), 124, 124));
}

// The alternate form puts the image folder inside a top folder of the same name; the loader
// location is the top one. 6 x 6 with tile 4 gives 2 levels, the finer one with 2 x 2 tiles.
TEST(PyramidBuilder, AlternateFormNestsTheImageFolder)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 4;
    o.name = "doc";
    o.alternate_form = true;
    BuiltPyramid const p = build_pyramid(gradient_picture(6, 6), dir.path(), o);
    std::string const top = dir.path().string() + "/doc";
    EXPECT_EQ(p.header_address(), top + "/doc/doc.IMH");
    EXPECT_EQ(p.loader_location(), top);
    EXPECT_EQ(p.served_path("doc.IMI"), "doc/doc/doc.IMI");
    EXPECT_TRUE(std::filesystem::exists(top + "/doc/1/00/00/00/11.IM"));
    o.store = PyramidStore::Container;
    BuiltPyramid const c = build_pyramid(gradient_picture(6, 6), dir.path(), o);
    EXPECT_EQ(c.info_address(), top + "/doc/doc.VRK|doc.IMI");
    EXPECT_EQ(c.loader_location(), top + "|");
    PyramidServer server(c);
    Session s;
    Bytes bytes;
    // The server serves a container store under the nested path as well.
    ASSERT_TRUE(read_address(s.session, server.url("doc/doc/doc.IMH"), bytes));
    EXPECT_EQ(bytes, c.header_file());
}

TEST(PyramidServer, TrickledAndEndlessAnswers)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    // Each answer closes its connection: the session below outlives the server.
    auto server = std::make_unique<PyramidServer>(p, PyramidServer::Source::Files, 0);
    Session s;
    Bytes bytes;
    std::string const tile = p.served_path(p.tile_path(2, 0, 0));
    // Sends the answer in 64-byte chunks with 10 ms between them: a 150-byte tile takes 3 chunks,
    // so at least 30 ms.
    server->trickle(tile, 64, std::chrono::milliseconds(10));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(read_address(s.session, server->url(tile), bytes));
    EXPECT_EQ(bytes, p.tile_file(2, 0, 0));
    std::size_t const chunks = (bytes.size() + 63) / 64;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * chunks));

    // An endless header: read 4 MiB of it, then let go; the server still stops at once.
    std::string const header = p.served_path(p.header_name());
    // The endless answer starts with the given bytes and keeps sending data; the client stops
    // reading on its own.
    server->endless(header, { 'K', 'R', 'b', 'i', 'M', 'H', '0', '\n' });
    {
        SessionUrlReader reader(&s.session, server->url(header).c_str(), 0, 30000);
        ASSERT_TRUE(reader.is_open());
        std::vector<std::uint8_t> buffer(65536);
        std::uint64_t total = 0;
        std::uint32_t got = 0;
        ASSERT_TRUE(reader.read(8, buffer.data(), &got));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "KRbiMH0\n");
        // Stops at 4 MiB, at a failed read or at an empty one; the first 8 bytes are not counted
        // in total.
        while (total < (4u << 20) && reader.read(65536, buffer.data(), &got) && got > 0)
            total += got;
        EXPECT_GE(total, 4u << 20);
    }
    start = std::chrono::steady_clock::now();
    // Destroying the server while the endless answer is still open must take less than a second.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    PyramidServer bounded(p);
    Session client; // closed before the server stops
    // An empty pattern, no pause and a 200000-byte limit give an answer that ends after exactly
    // 200000 bytes.
    bounded.endless(header, {}, std::chrono::milliseconds(0), 200000);
    ASSERT_TRUE(read_address(client.session, bounded.url(header), bytes));
    EXPECT_EQ(bytes.size(), 200000u);
}

// A client that still holds its connection open holds up the server's end for the idle time at
// most, and not at all when every answer closes its connection.
TEST(PyramidServer, StopsWhileAClientKeepsItsConnection)
{
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 8;
    BuiltPyramid const p = build_pyramid(gradient_picture(20, 12), dir.path(), o);
    Session s;
    // One session is reused across both servers; the two reads go over the server's connection
    // handling before shutdown. With keep-alive the stop may wait up to 2 s, without it under 300
    // ms.
    for (int keep_alive : { 0, 1 }) {
        auto server = std::make_unique<PyramidServer>(p, PyramidServer::Source::Files, keep_alive);
        Bytes bytes;
        ASSERT_TRUE(read_address(s.session, server->tile_address(p, 0, 0, 0), bytes));
        ASSERT_TRUE(read_address(s.session, server->tile_address(p, 0, 0, 0), bytes));
        auto const start = std::chrono::steady_clock::now();
        server.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(keep_alive == 0 ? 300 : 2000));
    }
}

// "RdaW" keeps the rows as readers hold them, padded to 4 bytes: a 5-pixel tile has 16-byte rows.
TEST(PyramidBuilder, RawTilesCarryTheReadersRowPadding)
{
    // At tile 5 a row of 15 bytes is padded to 16, so the file holds 4 id bytes, the 16-byte GUID,
    // 1 form byte and 5 rows of 16: 101 bytes.
    TempDir dir;
    PyramidOptions o;
    o.tile_size = 5;
    BuiltPyramid const p = build_pyramid(gradient_picture(5, 5), dir.path(), o);
    EXPECT_EQ(p.tile_row_bytes(), 16u);
    Bytes const& tile = p.tile_file(0, 0, 0);
    ASSERT_EQ(tile.size(), 4u + 16u + 1u + 5u * 16u);
    EXPECT_EQ(tile[20], 0); // the colour form
    Picture const expected = p.expected_tile(0, 0, 0);
    for (std::uint32_t y = 0; y < 5; ++y) {
        // Pixel rows start at offset 21; each carries 15 pixel bytes and then one zero padding
        // byte.
        std::uint8_t const* row = tile.data() + 21 + 16 * y;
        EXPECT_TRUE(std::equal(row, row + 15, expected.at(0, y)));
        EXPECT_EQ(row[15], 0);
    }
}
