/*
 * Tests read pyramid metadata in two formats: a binary info file of fixed-size level records, and
 * a header file that the pyramid builder writes. What is read is then fed to CPyramidImage
 * directly or through CHeaderLoader. Byte-level helpers build info files by hand so that counts,
 * truncation and tile sizes can be varied, while HeaderFiles builds real pyramids in a temporary
 * folder and can edit their header properties. The loader tests open an image at an info address,
 * make a request from it and call Handle on the test thread, then check the image's state and
 * levels. Refused input here ends in state 1 with zero levels; only a closed loader leaves the
 * image in state 0.
 */
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_value.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "viewer/image/header_loader.h"
#include "viewer/image/header_reader.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/image/tile_memory.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends v little-endian, lowest byte first.
void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Appends the low 16 bits of v, little-endian.
void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// An info file with `count` in its head and `records` level records (level n: 8 (n + 1)
// pixels, n + 1 tiles of 8).
Bytes info_file(std::uint32_t count, std::uint32_t records, std::uint32_t tile = 8)
{
    // The head is the level count followed by tile width and height as 16-bit values. Each record
    // is 16 bytes: width, height, columns, rows and four unread bytes. So info_file(3, 3) is 8 + 3
    // * 16 = 56 bytes, and level 2 is 24 pixels wide in 3 tiles.
    Bytes b;
    put32(b, count);
    put16(b, tile);
    put16(b, tile);
    for (std::uint32_t n = 0; n < records; ++n) {
        put32(b, 8 * (n + 1));
        put32(b, 8 * (n + 1));
        put16(b, n + 1);
        put16(b, n + 1);
        put32(b, 0xDEADBEEF); // not read
    }
    return b;
}

std::optional<PyramidHeader> read_info(Bytes const& bytes)
{
    // The stream covers exactly the vector's bytes; the end pointer is one past the last.
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    return ReadInfoFile(in);
}

TEST(HeaderReader, InfoFiles)
{
    struct Case {
        char const* what;
        Bytes bytes;
        bool short_read;
        std::optional<std::uint32_t> levels;
    };
    // Five extra 0xFF bytes after the records are ignored. Dropping the last byte instead leaves
    // the final record short.
    Bytes trailing = info_file(3, 3);
    trailing.resize(trailing.size() + 5, 0xFF);
    Bytes cut = info_file(3, 3);
    cut.pop_back();
    // A count above 64, such as 65, 2^28+1 or 2^32-1, gives no header and no exception even when
    // no records follow. The count is therefore checked before records are read. A count that the
    // bytes cannot cover throws.
    Case const cases[] = {
        { "three levels", info_file(3, 3), false, 3 },
        { "bytes after the last record", trailing, false, 3 },
        { "one byte short", cut, true, std::nullopt },
        { "no levels", info_file(0, 0), false, 0 },
        { "records missing", info_file(4, 1), true, std::nullopt },
        { "64 levels", info_file(64, 64), false, 64 },
        { "65 levels", info_file(65, 0), false, std::nullopt },
        { "level count 2^28+1", info_file(0x10000001, 0), false, std::nullopt },
        { "level count 2^32-1", info_file(0xFFFFFFFF, 0), false, std::nullopt },
        { "head cut", Bytes { 1, 0, 0 }, true, std::nullopt },
    };
    for (auto const& c : cases) {
        if (c.short_read) {
            try {
                read_info(c.bytes);
                ADD_FAILURE() << c.what << ": no exception";
            } catch (ss_exception const& e) {
                // Every short read throws ss_exception with code 25.
                EXPECT_EQ(e.code(), 25u) << c.what;
            }
            continue;
        }
        auto const header = read_info(c.bytes);
        ASSERT_EQ(header.has_value(), c.levels.has_value()) << c.what;
        if (!header) continue;
        EXPECT_EQ(header->record.level_count, *c.levels) << c.what;
        ASSERT_EQ(header->levels.size(), *c.levels) << c.what;
        // An info file yields neither a GUID nor properties.
        EXPECT_FALSE(header->guid) << c.what;
        EXPECT_FALSE(header->properties) << c.what;
        if (*c.levels >= 3) {
            EXPECT_EQ(header->levels[2].width, 24u);
            EXPECT_EQ(header->levels[2].columns, 3u);
        }
    }
}

// A stream of zero bytes without end that counts what it gives.
class EndlessStream final : public InputStream {
public:
    // Fills and reports every byte asked for, so a reader that does not cap its input would never
    // stop.
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override
    {
        std::fill(buffer, buffer + size, 0);
        *got = size;
        m_total += size;
        return true;
    }
    void close() override { }
    bool is_open() const override { return true; }
    StreamError error() const override { return StreamError::None; }
    bool check() override { return true; }
    std::uint64_t total() const { return m_total; }

private:
    std::uint64_t m_total { 0 };
};

TEST(HeaderReader, AnEndlessHeaderIsRefusedAfterSixteenMebibytes)
{
    EndlessStream endless;
    EXPECT_FALSE(ReadHeaderFile(endless));
    // The reader gives up at most 4096 bytes past kMaxHeaderFileBytes.
    EXPECT_LE(endless.total(), kMaxHeaderFileBytes + 4096);
}

class HeaderFiles : public ::testing::Test {
protected:
    krbtest::BuiltPyramid build(krbtest::PyramidOptions options)
    {
        // A 37 x 21 gradient picture keeps the pyramids small and their sizes known.
        return krbtest::build_pyramid(krbtest::gradient_picture(37, 21), m_dir.path(), options);
    }

    std::optional<PyramidHeader> read_header(
        krbtest::BuiltPyramid const& pyramid, std::string* refusal = nullptr)
    {
        Bytes const& bytes = pyramid.header_file();
        MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
        return ReadHeaderFile(in, refusal);
    }

    krbtest::TempDir m_dir;
};

TEST_F(HeaderFiles, ReadsWhatTheBuilderWrites)
{
    // Both header encodings the builder can write must read back the same values.
    for (bool compressed : { false, true }) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.compressed_header = compressed;
        options.storage_mode = 3;
        auto const pyramid = build(options);
        auto const header = read_header(pyramid);
        ASSERT_TRUE(header) << compressed;
        EXPECT_EQ(header->record.level_count, pyramid.level_count());
        EXPECT_EQ(header->record.tile_width, 8u);
        EXPECT_EQ(header->record.tile_height, 8u);
        ASSERT_TRUE(header->guid);
        EXPECT_EQ(*header->guid, pyramid.guid);
        ASSERT_EQ(header->levels.size(), pyramid.level_count());
        for (std::uint32_t n = 0; n < pyramid.level_count(); ++n) {
            EXPECT_EQ(header->levels[n].width, pyramid.levels[n].width);
            EXPECT_EQ(header->levels[n].height, pyramid.levels[n].height);
            EXPECT_EQ(header->levels[n].columns, pyramid.levels[n].columns);
            EXPECT_EQ(header->levels[n].rows, pyramid.levels[n].rows);
        }
        ASSERT_TRUE(header->properties);
        EXPECT_TRUE(header->properties->contains(ImageHeaderId::kStorageMode));
    }
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    // With tiles_carry_guid off, the header that is read has no GUID.
    options.tiles_carry_guid = false;
    auto const header = read_header(build(options));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->guid);
}

// A header refused for its values (rather than for not being a header) says why.
TEST_F(HeaderFiles, HostileHeadersGiveNoHeaderOrAnUnsoundOne)
{
    struct Case {
        char const* what;
        std::function<void(XnPropertySet&)> edit;
        std::string refusal;
    };
    auto set_uint = [](std::uint32_t id, std::uint32_t value) {
        return [=](XnPropertySet& set) {
            XnValue v;
            v.set_uint32(value);
            set.set(id, v);
        };
    };
    // Tile sizes must be 1..4096. Each level needs a size with nonzero width and height, a grid of
    // at most 65535 in each direction, and tiles that cover it. Sizes are printed unsigned, so -5
    // shows as 4294967291. 20 x 3 in one 8-pixel tile fails on width, 5 x 20 on height.
    Case const cases[] = {
        { "tile size 0", set_uint(ImageHeaderId::kTileSize, 0), "tile size 0" },
        { "tile size 70000", set_uint(ImageHeaderId::kTileSize, 70000), "tile size 70000 above 4096" },
        { "tile size 2^32-1", set_uint(ImageHeaderId::kTileSize, 0xFFFFFFFF),
            "tile size 4294967295 above 4096" },
        // More levels than an image holds are named by krb from the loader's reading.
        { "level count 2^32-1", set_uint(ImageHeaderId::kLevelCount, 0xFFFFFFFF), "" },
        { "level count 65", set_uint(ImageHeaderId::kLevelCount, 65), "" },
        { "level count 5 of 4", set_uint(ImageHeaderId::kLevelCount, 5), "level 4 without its size" },
        { "no GUID", [](XnPropertySet& set) { set.erase(set.find(ImageHeaderId::kGuid)); }, "no image GUID" },
        { "a level of 0 x 0 pixels",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(0, 0);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 0 x 0 pixels, empty" },
        { "a level of 5 x 0 pixels",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(5, 0);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 5 x 0 pixels, empty" },
        { "a grid that does not cover its level",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(20, 3);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 20 x 3 pixels in 1 x 1 tiles of 8 pixels, which do not cover it" },
        { "a grid short only in rows",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(5, 20);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 5 x 20 pixels in 1 x 1 tiles of 8 pixels, which do not cover it" },
        { "a grid of 0 x 0 tiles",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(0, 0);
                set.set(ImageHeaderId::level_grid(0), v);
            },
            "level 0 of 5 x 3 pixels in 0 x 0 tiles of 8 pixels, which do not cover it" },
        { "level size of the 32 bits of -5",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(-5, 8);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 4294967291 x 8 pixels in 1 x 1 tiles of 8 pixels, which do not cover it" },
        { "level size past 2^31",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(std::int32_t(std::uint32_t(4000000000u)), 8);
                set.set(ImageHeaderId::level_size(0), v);
            },
            "level 0 of 4000000000 x 8 pixels in 1 x 1 tiles of 8 pixels, which do not cover it" },
        { "grid past 2^31",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(std::int32_t(std::uint32_t(3000000000u)), 1);
                set.set(ImageHeaderId::level_grid(0), v);
            },
            "level 0 of 5 x 3 pixels in 3000000000 x 1 tiles, above 65535" },
        { "grid of 70000 columns",
            [](XnPropertySet& set) {
                XnValue v;
                v.set_size(70000, 1);
                set.set(ImageHeaderId::level_grid(0), v);
            },
            "level 0 of 5 x 3 pixels in 70000 x 1 tiles, above 65535" },
    };
    for (auto const& c : cases) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.verify = false;
        // verify is turned off so that the builder writes the edited values.
        options.edit_header = c.edit;
        std::string refusal;
        auto const header = read_header(build(options), &refusal);
        // A header that was read is checked by CPyramidImage::HeaderRefusal, so each case compares
        // one string whether the reader or the image refused.
        if (header) refusal = CPyramidImage::HeaderRefusal(header->record, header->levels);
        EXPECT_EQ(refusal, c.refusal) << c.what;
        // Either no header, or one that the image refuses: zero levels in the end.
        CTileMemory memory(24);
        CPyramidImage image;
        // No tile pool is passed; memory and an address are enough to open the image here.
        ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString("file:///h/h.IMI")));
        if (header)
            image.SetUpFromHeader(&header->record, header->levels, nullptr, nullptr);
        else
            image.SetUpFromHeader(nullptr, {}, nullptr, nullptr);
        // State 1 with zero levels and no tile slots taken, whether or not a header was passed.
        EXPECT_EQ(image.state(), 1) << c.what;
        EXPECT_EQ(image.level_count(), 0u) << c.what;
        EXPECT_EQ(memory.slot_count(), 0u) << c.what;
    }
}

TEST_F(HeaderFiles, GarbageIsNoHeader)
{
    // None of these byte runs is a header, and none of them gets a refusal text.
    for (Bytes const& bytes : { Bytes { 0 }, Bytes { 'K', 'R', 'b', 'i' },
             Bytes { 'K', 'R', 'b', 'i', 'M', 'H', '0', '\n', 1, 2 }, Bytes(100, 0x41) }) {
        MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
        std::string refusal;
        EXPECT_FALSE(ReadHeaderFile(in, &refusal)) << bytes.size();
        EXPECT_EQ(refusal, "") << bytes.size();
    }
}

// Data that holds no header at all, or far more than one, is named as such.
TEST_F(HeaderFiles, EmptyAndOversizedDataAreNamed)
{
    std::uint8_t const nothing = 0;
    // Begin and end are the same address, so the stream holds zero bytes.
    MemoryInputStream none(&nothing, &nothing);
    std::string refusal;
    EXPECT_FALSE(ReadHeaderFile(none, &refusal));
    EXPECT_EQ(refusal, "empty header file");

    krbtest::PyramidOptions options;
    options.tile_size = 8;
    Bytes oversized = build(options).header_file();
    ASSERT_FALSE(oversized.empty());
    // One byte past the limit, padded with zeros after a valid header, is refused by size alone.
    oversized.resize(kMaxHeaderFileBytes + 1, 0);
    MemoryInputStream in(oversized.data(), oversized.data() + oversized.size());
    refusal.clear();
    EXPECT_FALSE(ReadHeaderFile(in, &refusal));
    EXPECT_EQ(refusal, "header file above 16777216 bytes");
}

struct RequestCase {
    char const* address;
    bool accepted;
    char const* folder;
    char const* base_name;
};

// An address is accepted when its last component ends in .IMI, in any case. The folder is
// everything up to and including the last '/' or '|', and the base name drops the extension. Other
// extensions, and addresses without a folder, are refused.
RequestCase const kRequests[] = {
    { "file:///a/b/pic.IMI", true, "file:///a/b/", "pic" },
    { "file:///a/b/pic.imi", true, "file:///a/b/", "pic" },
    { "http://127.0.0.1:1/x/y.Imi", true, "http://127.0.0.1:1/x/", "y" },
    { "file:///a/p.VRK|pic.IMI", true, "file:///a/p.VRK|", "pic" },
    { "file:///a/b/pic.IMH", false, "", "" },
    { "pic.IMI", false, "", "" },
    { "IMI", false, "", "" },
};

TEST(HeaderLoader, RequestsNeedAnInfoAddress)
{
    CTileMemory memory(24);
    CPyramidImage image;
    CHeaderLoader loader;
    for (auto const& c : kRequests) {
        auto const request = CHeaderLoader::MakeRequest(CnString(c.address), &image);
        ASSERT_EQ(request.has_value(), c.accepted) << c.address;
        // Request accepts exactly the addresses that MakeRequest accepts.
        EXPECT_EQ(loader.Request(CnString(c.address), &image), c.accepted) << c.address;
        if (!request) continue;
        EXPECT_STREQ(request->folder.c_str(), c.folder);
        EXPECT_STREQ(request->base_name.c_str(), c.base_name);
    }
    loader.Close();
    EXPECT_FALSE(loader.Request(CnString("file:///a/b/pic.IMI"), &image)) << "closing";
}

class HeaderLoading : public HeaderFiles {
protected:
    // Opens an image at `address` and lets the loader handle its request on this thread.
    void load(CPyramidImage& image, CTileMemory& memory, std::string const& address)
    {
        ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString(address.c_str())));
        auto const request = CHeaderLoader::MakeRequest(CnString(address.c_str()), &image);
        ASSERT_TRUE(request);
        // Handle runs the load on this thread, so its results are visible when load returns.
        m_loader.Handle(*request);
    }

    CHeaderLoader m_loader;
};

TEST_F(HeaderLoading, TheHeaderFileWinsOverTheInfoFile)
{
    // In a plain folder and in a container alike, the GUID and storage mode 3 come from the header
    // file, not from the info file.
    for (auto store : { krbtest::PyramidStore::Folder, krbtest::PyramidStore::Container }) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.write_info = true;
        options.store = store;
        options.storage_mode = 3;
        auto const pyramid = build(options);
        CTileMemory memory(24);
        CPyramidImage image;
        load(image, memory, pyramid.info_address());
        EXPECT_EQ(image.state(), 1);
        EXPECT_EQ(image.level_count(), pyramid.level_count());
        EXPECT_FALSE(image.has_no_guid()) << "read from the header";
        EXPECT_EQ(image.guid(), pyramid.guid);
        EXPECT_EQ(image.storage_mode(), 3u);
        EXPECT_EQ(image.image_width(), 37u);
        EXPECT_EQ(image.image_height(), 21u);
    }
}

TEST_F(HeaderLoading, TheInfoFileWhenThereIsNoHeader)
{
    for (auto store : { krbtest::PyramidStore::Folder, krbtest::PyramidStore::Container }) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.write_header = false;
        options.write_info = true;
        options.store = store;
        auto const pyramid = build(options);
        CTileMemory memory(24);
        CPyramidImage image;
        load(image, memory, pyramid.info_address());
        EXPECT_EQ(image.level_count(), pyramid.level_count());
        EXPECT_TRUE(image.has_no_guid());
        // Storage mode 2 and the missing GUID come from the info-file path.
        EXPECT_EQ(image.storage_mode(), 2u);
        EXPECT_EQ(image.tile_width(), 8u);
    }
}

TEST_F(HeaderLoading, NothingReadableGivesZeroLevels)
{
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    options.write_info = true;
    auto const pyramid = build(options);
    struct Case {
        char const* what;
        std::function<void()> spoil;
    };
    // The cases run in order on the same pyramid, so each later case starts with files already
    // removed or rewritten by the earlier ones.
    Case const cases[] = {
        { "no files",
            [&] {
                remove_pyramid_file(pyramid, pyramid.header_name());
                remove_pyramid_file(pyramid, pyramid.info_name());
            } },
        { "garbage header", [&] { write_pyramid_file(pyramid, pyramid.header_name(), Bytes(64, 7)); } },
        { "short info file",
            [&] {
                remove_pyramid_file(pyramid, pyramid.header_name());
                Bytes info = info_bytes(pyramid);
                info.resize(info.size() - 1);
                write_pyramid_file(pyramid, pyramid.info_name(), info);
            } },
        { "info file of 2^32-1 levels",
            [&] {
                remove_pyramid_file(pyramid, pyramid.header_name());
                // Only two records follow a count of 2^32-1.
                write_pyramid_file(pyramid, pyramid.info_name(), info_file(0xFFFFFFFF, 2));
            } },
        { "info file with tiles of 0",
            [&] {
                remove_pyramid_file(pyramid, pyramid.header_name());
                write_pyramid_file(pyramid, pyramid.info_name(), info_file(2, 2, 0));
            } },
    };
    for (auto const& c : cases) {
        c.spoil();
        CTileMemory memory(24);
        CPyramidImage image;
        load(image, memory, pyramid.info_address());
        EXPECT_EQ(image.state(), 1) << c.what;
        EXPECT_EQ(image.level_count(), 0u) << c.what;
    }
}

TEST_F(HeaderLoading, AClosingLoaderLeavesTheImageAlone)
{
    krbtest::PyramidOptions options;
    options.tile_size = 8;
    auto const pyramid = build(options);
    CTileMemory memory(24);
    CPyramidImage image;
    ASSERT_TRUE(image.Open(&memory, nullptr, 0, CnString(pyramid.info_address().c_str())));
    auto const request = CHeaderLoader::MakeRequest(CnString(pyramid.info_address().c_str()), &image);
    m_loader.Close();
    m_loader.Handle(*request);
    EXPECT_EQ(image.state(), 0) << "not set up, not even with zero levels";
}

} // namespace

namespace {

// Writes the seeds of the header fuzz target (fuzz/corpus/viewer_header) into
// $KRB_FUZZ_SEED_DIR: a kind byte (0 header file, 1 info file), then the file.
TEST(FuzzSeeds, DISABLED_WriteViewerHeaderSeeds)
{
    // Disabled, so gtest runs it only when disabled tests are requested, and it fails at once if
    // the folder is not set.
    char const* folder = std::getenv("KRB_FUZZ_SEED_DIR");
    ASSERT_NE(folder, nullptr);
    krbtest::TempDir dir;
    auto write = [&](std::string const& name, std::uint8_t kind, Bytes const& bytes) {
        Bytes seed { kind };
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        // The file is opened in binary mode so the bytes are written unchanged.
        FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(seed.data(), 1, seed.size(), file);
        std::fclose(file);
    };
    for (bool compressed : { false, true }) {
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.compressed_header = compressed;
        options.write_info = true;
        options.name = compressed ? "mh1" : "mh0";
        auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(40, 24), dir.path(), options);
        write(std::string("header_") + options.name, 0, pyramid.header_file());
        // Only the uncompressed pass writes an info seed, while both passes write a header seed.
        if (!compressed) write("info", 1, pyramid.info_file());
    }
    {
        // A level size past 2^31, which the header's signed sizes hold as a negative number.
        krbtest::PyramidOptions options;
        options.tile_size = 8;
        options.verify = false;
        options.name = "wide";
        options.edit_header = [](XnPropertySet& set) {
            XnValue v;
            v.set_size(std::int32_t(std::uint32_t(4000000000u)), 24);
            set.set(ImageHeaderId::level_size(0), v);
        };
        auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(40, 24), dir.path(), options);
        write("header_level_past_2_31", 0, pyramid.header_file());
    }
    // These match refused cases above: a huge count with one record, and zero-sized tiles.
    write("info_hostile_count", 1, info_file(0xFFFFFFFF, 1));
    write("info_tile_zero", 1, info_file(2, 2, 0));
}

} // namespace
