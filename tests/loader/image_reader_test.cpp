/*
 * Tests ImageReader and its MeshReader against image folders built in a temporary directory. Each
 * folder holds a header written by write_header and mesh files whose pixels are seeded from their
 * level and position. The tests open a location with new_reader and then check the level, mesh and
 * image descriptions, the result codes for bad headers, locations and arguments, and the bytes
 * read back. MeshReaderTest opens a three-level image once per test and makes one mesh reader from
 * it, which TearDown releases unless a test already has. Queries on a closed reader return
 * kNotOpen, and a closed reader can be opened again.
 */
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/stream_writer.h"
#include "header_fixture.h"
#include "loader/image_reader.h"
#include "loader/krbkalod.h"
#include "loader/limited_input_stream.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace krbkalod;
using namespace loadertest;

constexpr std::uint32_t kTile = 5;
// Each row is padded to a multiple of four bytes; the same rule is checked for other tile sizes in
// RowBytesOfTileSizes.
constexpr std::uint32_t kStride = 16; // 5 x 3 bytes, rounded up to 4

struct ReaderDeleter {
    // Ends the pointer with release rather than delete, because readers are reference counted and
    // a mesh reader may still hold a reference (see KeepsItsReaderAlive).
    void operator()(ImageReader* reader) const { reader->release(); }
};
using ReaderPtr = std::unique_ptr<ImageReader, ReaderDeleter>;

ReaderPtr new_reader()
{
    ImageReader* reader = nullptr;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(ImageReader::create_instance(reader), kOk);
    return ReaderPtr(reader);
}

class ImageReaderTest : public ::testing::Test {
protected:
    // An image "pic" of three levels below `folder` in the given form, with every mesh.
    void make_image(std::string const& folder, LocationForm form, XnImageHeader const& header)
    {
        auto base = m_dir.path() / folder / "pic";
        // location() names folder/pic in both forms, so in the alternate form the reader has to
        // find the header one folder deeper, at pic/pic/pic.IMH.
        if (form == LocationForm::Alternate) base /= "pic";
        write_header(base / "pic.IMH", header);
        std::uint32_t levels = 0;
        header.get_level_count(levels);
        // Level n has a 2^n by 2^n grid, and mesh (x, y) at level l is seeded with l*100 + y*10 +
        // x. For example, level 2, x 3, y 1 gives 213. The last argument of mesh_inner_path is 2,
        // the storage mode these headers report.
        for (std::uint32_t level = 0; level < levels && level < 4; ++level)
            for (std::uint32_t y = 0; y < (1u << level); ++y)
                for (std::uint32_t x = 0; x < (1u << level); ++x)
                    write_bytes(base / mesh_inner_path(level, x, y, 2).c_str(),
                        raw_tile_file(kTile, kStride, mesh_pixels(kTile, kStride, level * 100 + y * 10 + x)));
    }
    std::string location(std::string const& folder) const { return (m_dir.path() / folder / "pic").string(); }

    krbtest::TempDir m_dir;
};

TEST_F(ImageReaderTest, OpensAndDescribesTheImage)
{
    make_image("a", LocationForm::First, make_header(3, kTile));
    auto reader = new_reader();
    ASSERT_EQ(reader->open(location("a").c_str()), kOk);
    // A second open on an open reader is refused, and the first open stays in effect for the
    // checks that follow.
    EXPECT_EQ(reader->open(location("a").c_str()), kAlreadyOpen);

    std::uint32_t count = 0;
    EXPECT_EQ(reader->get_level_count(&count), kOk);
    EXPECT_EQ(count, 3u);
    LevelInfo info {};
    EXPECT_EQ(reader->get_level_info(2, &info), kOk);
    EXPECT_EQ(info.width, kTile * 4);
    // Level 2 is 20 by 19 pixels, so its last row of meshes is partial but still counted in the 4
    // rows.
    EXPECT_EQ(info.height, kTile * 4 - 1);
    EXPECT_EQ(info.columns, 4u);
    EXPECT_EQ(info.rows, 4u);
    EXPECT_EQ(reader->get_level_info(3, &info), kOutOfRange);
    // 0xFFFFFFFF checks that a huge level index is refused rather than wrapping around.
    EXPECT_EQ(reader->get_level_info(0xFFFFFFFF, &info), kOutOfRange);

    MeshInfo mesh {};
    EXPECT_EQ(reader->get_mesh_info(&mesh), kOk);
    EXPECT_EQ(mesh.mesh_width, kTile);
    EXPECT_EQ(mesh.mesh_height, kTile);
    EXPECT_EQ(mesh.row_bytes, kStride);
    EXPECT_EQ(mesh.mesh_bytes, kStride * kTile);

    ImageInfo image {};
    EXPECT_EQ(reader->get_image_info(&image), kOk);
    EXPECT_EQ(std::memcmp(image.guid, kGuid.data(), 16), 0);
    EXPECT_EQ(image.meshes_without_guid, 0u);
    EXPECT_EQ(image.storage_mode, 2u);

    EXPECT_EQ(reader->close(), kOk);
    EXPECT_EQ(reader->close(), kNotOpen);
    EXPECT_EQ(reader->get_level_count(&count), kNotOpen);
    // The closed reader also clears the output: count held 3 before this call.
    EXPECT_EQ(count, 0u);
    // A closed reader opens again.
    EXPECT_EQ(reader->open(location("a").c_str()), kOk);
}

struct RowBytesCase {
    std::uint32_t tile;
    std::uint32_t row_bytes;
};

TEST_F(ImageReaderTest, RowBytesOfTileSizes)
{
    // Three bytes per pixel, padded to a multiple of four: tile 1 gives 3, padded to 4; tile 257
    // gives 771, padded to 772; tile 256 gives 768, already a multiple.
    constexpr RowBytesCase kCases[]
        = { { 1, 4 }, { 2, 8 }, { 3, 12 }, { 5, 16 }, { 256, 768 }, { 257, 772 } };
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.tile);
        std::string const folder = "rb" + std::to_string(c.tile);
        write_header(m_dir.path() / folder / "pic" / "pic.IMH", make_header(1, c.tile));
        auto reader = new_reader();
        ASSERT_EQ(reader->open(location(folder).c_str()), kOk);
        MeshInfo mesh {};
        ASSERT_EQ(reader->get_mesh_info(&mesh), kOk);
        EXPECT_EQ(mesh.row_bytes, c.row_bytes);
        EXPECT_EQ(mesh.mesh_bytes, c.row_bytes * c.tile);
    }
}

TEST_F(ImageReaderTest, AlternateFormAndMissingHeaders)
{
    make_image("alt", LocationForm::Alternate, make_header(2, kTile));
    auto reader = new_reader();
    ASSERT_EQ(reader->open(location("alt").c_str()), kOk);
    // The concrete CImageReader exposes location() and session(), which the interface does not.
    auto* image = static_cast<CImageReader*>(reader.get());
    EXPECT_TRUE(image->location().is_alternate());
    MeshReader* meshes = nullptr;
    ASSERT_EQ(reader->create_mesh_reader(&meshes), kOk);
    std::vector<std::uint8_t> bits(kStride * kTile);
    // Level 1, x 1, y 1 was seeded with 111, and the pixels come back from under the extra folder.
    EXPECT_EQ(meshes->read_mesh(1, 1, 1, bits.data()), kOk);
    EXPECT_EQ(bits, mesh_pixels(kTile, kStride, 111));
    meshes->release();

    auto missing = new_reader();
    EXPECT_EQ(missing->open(location("nothing").c_str()), kNotFound);
    // A use count of zero shows that the failed open kept no session.
    EXPECT_EQ(static_cast<CImageReader*>(missing.get())->session().use_count(), 0u);
}

TEST_F(ImageReaderTest, LocationsThatDoNotParseOpenNoSession)
{
    auto reader = new_reader();
    // Both an empty location and one that is not a local file fail to parse, and neither leaves a
    // session behind.
    for (char const* text : { "", "http://host/" }) {
        EXPECT_EQ(reader->open(text), kInvalidArgument);
        EXPECT_EQ(static_cast<CImageReader*>(reader.get())->session().use_count(), 0u);
    }
    EXPECT_EQ(reader->open(nullptr), kInvalidArgument);
}

// Headers that load but describe no image the reader can serve: result 11, the reader stays
// closed and its session is given back.
TEST_F(ImageReaderTest, HeadersThatDoNotDescribeAnImage)
{
    struct Case {
        char const* name;
        XnImageHeader header;
    };
    std::vector<Case> cases;
    {
        XnImageHeader header = make_header(2, kTile);
        erase_property(header, ImageHeaderId::level_grid(1));
        cases.push_back({ "no level grid", header });
    }
    cases.push_back({ "no levels", make_header(0, kTile) });
    // The next case uses tile 0x10000: row bytes 0x30000 times 0x10000 rows is 0x300000000, which
    // does not fit in 32 bits.
    cases.push_back({ "tile size 0", make_header(1, 0) });
    // Row bytes x height passes 32 bits.
    cases.push_back({ "huge tiles", make_header(1, 0x10000) });
    {
        XnImageHeader header = make_header(1, kTile);
        set_size_property(header, ImageHeaderId::level_grid(0), -1, 1);
        cases.push_back({ "negative grid", header });
    }
    {
        XnImageHeader header = make_header(1, kTile);
        erase_property(header, ImageHeaderId::kGuid);
        cases.push_back({ "no guid", header });
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is named by the case's index, found by pointer difference: bad_0, bad_1 and
        // so on.
        std::string const folder = std::string("bad_") + std::to_string(&c - cases.data());
        write_header(m_dir.path() / folder / "pic" / "pic.IMH", c.header);
        auto reader = new_reader();
        EXPECT_EQ(reader->open(location(folder).c_str()), kBadHeader);
        // Starting at 7 shows that the refused call still writes 0 to its output.
        std::uint32_t count = 7;
        EXPECT_EQ(reader->get_level_count(&count), kNotOpen);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(reader->close(), kNotOpen);
        EXPECT_EQ(static_cast<CImageReader*>(reader.get())->session().use_count(), 0u);
    }
    // Bytes that are no header at all.
    write_bytes(m_dir.path() / "junk" / "pic" / "pic.IMH", { 'K', 'R', 'b', 'i', 'M', 'H', '0' });
    auto reader = new_reader();
    EXPECT_EQ(reader->open(location("junk").c_str()), kBadHeader);
}

// A header of more than 16 MiB, sent plain or inflating to it from a small gzip body, is not
// read to its end: the memory it costs stays bounded.
TEST_F(ImageReaderTest, OversizedHeadersAreRefused)
{
    XnImageHeader header = make_header(1, kTile);
    XnValue filler;
    // The 20 MiB filler pushes the written header past the 16 MiB limit.
    filler.set_bytes(20u << 20, nullptr);
    header.set(0x80001234, filler);
    write_header(m_dir.path() / "big" / "pic" / "pic.IMH", header);
    auto reader = new_reader();
    // The same reader is reused below, which also checks that each refused open leaves it closed
    // and able to open again.
    EXPECT_EQ(reader->open(location("big").c_str()), kBadHeader);

    MemoryOutputStream body;
    {
        GzipOutputStream gzip;
        ASSERT_TRUE(gzip.open(body));
        StreamWriter writer(gzip);
        header.write(writer, kCompressedImageHeaderMagic);
        gzip.close();
    }
    // The eight prefix bytes are written ahead of the gzip body. Later cases keep them and swap
    // only the body.
    std::vector<std::uint8_t> bytes { 'K', 'R', 'b', 'i', 'M', 'H', '1', '\n' };
    bytes.insert(bytes.end(), body.data(), body.data_end());
    // The compressed file itself stays under 1 MiB, so a refusal below must come from the inflated
    // size, not the file size.
    ASSERT_LT(bytes.size(), 1u << 20);
    write_bytes(m_dir.path() / "bomb" / "pic" / "pic.IMH", bytes);
    EXPECT_EQ(reader->open(location("bomb").c_str()), kBadHeader);

    // The same compressed form at a normal size opens.
    MemoryOutputStream small_body;
    {
        GzipOutputStream gzip;
        ASSERT_TRUE(gzip.open(small_body));
        StreamWriter writer(gzip);
        make_header(2, kTile).write(writer, kCompressedImageHeaderMagic);
        gzip.close();
    }
    // Cutting back to 8 bytes keeps the prefix and drops the oversized body.
    bytes.resize(8);
    bytes.insert(bytes.end(), small_body.data(), small_body.data_end());
    write_bytes(m_dir.path() / "small" / "pic" / "pic.IMH", bytes);
    EXPECT_EQ(reader->open(location("small").c_str()), kOk);
}

// A limit equal to the data ends like an ordinary end of stream. A limit below it reads up to the
// limit, then fails with ShortTransfer and sets is_over.
TEST(LimitedInputStream, StopsAtItsLimit)
{
    std::uint8_t const data[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    std::uint8_t buffer[16];
    std::uint32_t got = 0;
    {
        MemoryInputStream inner(data, data + 10);
        LimitedInputStream exact(inner, 10);
        EXPECT_TRUE(exact.read(16, buffer, &got));
        EXPECT_EQ(got, 10u);
        EXPECT_TRUE(exact.read(16, buffer, &got));
        EXPECT_EQ(got, 0u);
        EXPECT_FALSE(exact.is_over());
    }
    {
        MemoryInputStream inner(data, data + 10);
        LimitedInputStream shorter(inner, 6);
        EXPECT_TRUE(shorter.read(16, buffer, &got));
        EXPECT_EQ(got, 6u);
        EXPECT_FALSE(shorter.read(16, buffer, &got));
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(shorter.is_over());
        EXPECT_EQ(shorter.error(), StreamError::ShortTransfer);
    }
}

TEST_F(ImageReaderTest, StorageModeFromTheHeader)
{
    XnImageHeader header = make_header(1, kTile);
    set_uint32_property(header, ImageHeaderId::kStorageMode, 4);
    write_header(m_dir.path() / "jpg" / "pic" / "pic.IMH", header);
    auto reader = new_reader();
    ASSERT_EQ(reader->open(location("jpg").c_str()), kOk);
    ImageInfo image {};
    ASSERT_EQ(reader->get_image_info(&image), kOk);
    EXPECT_EQ(image.storage_mode, 4u);
    CnString path;
    // get_mesh_path is called with the reader's lock held, so the test takes the lock first.
    std::lock_guard guard(static_cast<CImageReader*>(reader.get())->lock());
    EXPECT_EQ(static_cast<CImageReader*>(reader.get())->get_mesh_path(0, 0, 0, path), kOk);
    // Storage mode 4 changes the mesh file extension.
    EXPECT_TRUE(path.view().ends_with("/0/00/00/00/00.jpg"));
}

TEST_F(ImageReaderTest, NullArguments)
{
    make_image("n", LocationForm::First, make_header(1, kTile));
    auto reader = new_reader();
    ASSERT_EQ(reader->open(location("n").c_str()), kOk);
    EXPECT_EQ(reader->get_level_count(nullptr), kInvalidArgument);
    EXPECT_EQ(reader->get_level_info(0, nullptr), kInvalidArgument);
    EXPECT_EQ(reader->get_mesh_info(nullptr), kInvalidArgument);
    EXPECT_EQ(reader->get_image_info(nullptr), kInvalidArgument);
    EXPECT_EQ(reader->create_mesh_reader(nullptr), kInvalidArgument);
}

class MeshReaderTest : public ImageReaderTest {
protected:
    void SetUp() override
    {
        make_image("m", LocationForm::First, make_header(3, kTile));
        m_reader = new_reader();
        ASSERT_EQ(m_reader->open(location("m").c_str()), kOk);
        ASSERT_EQ(m_reader->create_mesh_reader(&m_meshes), kOk);
    }
    void TearDown() override
    {
        // m_meshes is null when a test has already released it (KeepsItsReaderAlive).
        if (m_meshes) m_meshes->release();
    }
    std::uint32_t file_size(std::uint32_t level, std::uint32_t x, std::uint32_t y) const
    {
        // The mesh file's size on disk, narrowed to 32 bits for comparison with the sizes
        // read_mesh_data reports.
        return static_cast<std::uint32_t>(
            std::filesystem::file_size(m_dir.path() / "m" / "pic" / mesh_inner_path(level, x, y, 2).c_str()));
    }

    ReaderPtr m_reader;
    MeshReader* m_meshes { nullptr };
};

TEST_F(MeshReaderTest, DecodesEveryMesh)
{
    MeshInfo mesh {};
    ASSERT_EQ(m_meshes->get_mesh_info(&mesh), kOk);
    std::vector<std::uint8_t> bits(mesh.mesh_bytes);
    for (std::uint32_t level = 0; level < 3; ++level)
        for (std::uint32_t y = 0; y < (1u << level); ++y)
            for (std::uint32_t x = 0; x < (1u << level); ++x) {
                ASSERT_EQ(m_meshes->read_mesh(level, x, y, bits.data()), kOk);
                // Every mesh of all three levels decodes to the pixels it was seeded with, so no
                // two positions are confused.
                EXPECT_EQ(bits, mesh_pixels(kTile, kStride, level * 100 + y * 10 + x));
            }
}

TEST_F(MeshReaderTest, RangeAndArgumentErrors)
{
    std::vector<std::uint8_t> bits(kStride * kTile);
    EXPECT_EQ(m_meshes->read_mesh(0, 0, 0, nullptr), kInvalidArgument);
    // Level 1 is a 2 by 2 grid, so index 2 is out of range on either axis. Level 3 does not exist
    // in a three-level image.
    EXPECT_EQ(m_meshes->read_mesh(1, 2, 0, bits.data()), kOutOfRange);
    EXPECT_EQ(m_meshes->read_mesh(1, 0, 2, bits.data()), kOutOfRange);
    EXPECT_EQ(m_meshes->read_mesh(3, 0, 0, bits.data()), kOutOfRange);
    std::uint32_t size = 10;
    EXPECT_EQ(m_meshes->read_mesh_data(0, 0, 0, nullptr, &size), kInvalidArgument);
    EXPECT_EQ(m_meshes->read_mesh_data(0, 0, 0, bits.data(), nullptr), kInvalidArgument);
    size = 0;
    // A buffer size of zero is rejected as an argument error before anything is read.
    EXPECT_EQ(m_meshes->read_mesh_data(0, 0, 0, bits.data(), &size), kInvalidArgument);
}

TEST_F(MeshReaderTest, RawMeshSizes)
{
    std::uint32_t const length = file_size(2, 3, 1);
    // Exactly the file: the buffer is full, and the extra byte probed never lands in it.
    {
        std::vector<std::uint8_t> exact(length);
        std::uint32_t size = length;
        EXPECT_EQ(m_meshes->read_mesh_data(2, 3, 1, exact.data(), &size), kOk);
        EXPECT_EQ(size, length);
        // read_mesh_data returns the mesh file's raw bytes, not decoded pixels.
        EXPECT_EQ(exact, raw_tile_file(kTile, kStride, mesh_pixels(kTile, kStride, 213)));
    }
    {
        std::vector<std::uint8_t> short_buffer(length - 1);
        std::uint32_t size = length - 1;
        EXPECT_EQ(m_meshes->read_mesh_data(2, 3, 1, short_buffer.data(), &size), kBufferTooSmall);
        // When the buffer is too small, the reported size is set to 0, not to the needed length.
        EXPECT_EQ(size, 0u);
    }
    {
        std::vector<std::uint8_t> large(length + 100);
        std::uint32_t size = length + 100;
        EXPECT_EQ(m_meshes->read_mesh_data(2, 3, 1, large.data(), &size), kOk);
        // With a larger buffer, the size is reduced to the bytes actually read.
        EXPECT_EQ(size, length);
    }
}

TEST_F(MeshReaderTest, MissingAndCorruptMeshes)
{
    auto const base = m_dir.path() / "m" / "pic";
    std::filesystem::remove(base / mesh_inner_path(1, 0, 0, 2).c_str());
    auto corrupt = raw_tile_file(kTile, kStride, mesh_pixels(kTile, kStride, 0));
    corrupt[5] ^= 0xFF; // the GUID no longer matches
    write_bytes(base / mesh_inner_path(1, 1, 0, 2).c_str(), corrupt);
    // Two bytes are too short to decode.
    write_bytes(base / mesh_inner_path(1, 0, 1, 2).c_str(), { 'R', 'd' });

    std::vector<std::uint8_t> bits(kStride * kTile);
    // A missing file gives kNotFound. A file that is present but bad gives kDecodeFailed, whether
    // its GUID is wrong or it is too short.
    EXPECT_EQ(m_meshes->read_mesh(1, 0, 0, bits.data()), kNotFound);
    EXPECT_EQ(m_meshes->read_mesh(1, 1, 0, bits.data()), kDecodeFailed);
    EXPECT_EQ(m_meshes->read_mesh(1, 0, 1, bits.data()), kDecodeFailed);
    std::uint32_t size = 100;
    EXPECT_EQ(m_meshes->read_mesh_data(1, 0, 0, bits.data(), &size), kNotFound);
}

TEST_F(MeshReaderTest, KeepsItsReaderAlive)
{
    ImageReader* reader = m_reader.release();
    // release returns the references left, and the mesh reader holds the remaining one.
    EXPECT_EQ(reader->release(), 1u); // the mesh reader holds the last reference
    std::vector<std::uint8_t> bits(kStride * kTile);
    EXPECT_EQ(m_meshes->read_mesh(0, 0, 0, bits.data()), kOk);
    EXPECT_EQ(m_meshes->release(), 0u);
    // Cleared so that TearDown does not release the mesh reader a second time.
    m_meshes = nullptr;
}

TEST_F(MeshReaderTest, ReadsAfterCloseAreCancelled)
{
    EXPECT_EQ(m_reader->close(), kOk);
    std::vector<std::uint8_t> bits(kStride * kTile);
    // Closing the image reader cancels reads through a mesh reader made before the close.
    EXPECT_EQ(m_meshes->read_mesh(0, 0, 0, bits.data()), kCancelled);
    std::uint32_t size = 1000;
    EXPECT_EQ(m_meshes->read_mesh_data(0, 0, 0, bits.data(), &size), kCancelled);
    // The null check comes before the open check, so a null argument gives kInvalidArgument even
    // after close.
    EXPECT_EQ(m_meshes->get_mesh_info(nullptr), kInvalidArgument);
    MeshInfo mesh {};
    EXPECT_EQ(m_meshes->get_mesh_info(&mesh), kNotOpen);
}

// A level whose grid claims more than 16 bits of columns: meshes past 0xFFFF have no path of
// their own, so they are out of range rather than aliases of lower ones.
TEST_F(ImageReaderTest, ColumnsBeyondSixteenBitsAreOutOfRange)
{
    XnImageHeader header = make_header(1, kTile);
    // The grid claims 0x20000 columns and rows, more than 16 bits can index.
    set_size_property(header, ImageHeaderId::level_grid(0), 0x20000, 0x20000);
    write_header(m_dir.path() / "wide" / "pic" / "pic.IMH", header);
    auto reader = new_reader();
    ASSERT_EQ(reader->open(location("wide").c_str()), kOk);
    auto* image = static_cast<CImageReader*>(reader.get());
    std::lock_guard guard(image->lock());
    CnString path;
    EXPECT_EQ(image->get_mesh_path(0, 0xFFFF, 0xFFFF, path), kOk);
    EXPECT_EQ(image->get_mesh_path(0, 0x10000, 0, path), kOutOfRange);
    EXPECT_EQ(image->get_mesh_path(0, 0, 0x10000, path), kOutOfRange);
    // The last successful call filled path. The refused calls leave it empty.
    EXPECT_TRUE(path.is_empty());
}

} // namespace
