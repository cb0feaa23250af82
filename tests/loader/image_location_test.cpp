/*
 * Checks how CImageLocation and CDocumentLocation turn one location string into the exact paths of
 * an image's header, meshes, side files and container entries. Each test parses a location first,
 * may then switch its form, and only then reads derived paths, since the expected strings depend
 * on both. The fixture maps drive C: onto a fresh temporary directory before every test and clears
 * the map afterwards. Most checks are tables pairing inputs with full expected strings.
 */
#include "loader/image_location.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class ImageLocationTest : public ::testing::Test {
protected:
    // ASSERT here stops the test when the drive cannot be mapped, so no case runs against an
    // unmapped C:.
    void SetUp() override { ASSERT_TRUE(platform::base::set_drive_root("C:", m_dir.path().string())); }
    void TearDown() override { platform::base::clear_drive_map(); }

    krbtest::TempDir m_dir;
};

struct PathCase {
    char const* location;
    LocationForm form;
    char const* header;
    char const* mesh_base;
    char const* address_base;
};

constexpr PathCase kPathCases[] = {
    { "file://C:/data/pic", LocationForm::First, "file://C:/data/pic/pic.IMH", "file://C:/data/pic/",
        "file://C:/data/pic/" },
    { "file://C:/data/pic", LocationForm::Alternate, "file://C:/data/pic/pic/pic.IMH",
        "file://C:/data/pic/pic/", "file://C:/data/pic/pic/" },
    { "C:\\data\\pic", LocationForm::First, "file://C:/data/pic/pic.IMH", "file://C:/data/pic/",
        "file://C:/data/pic/" },
    { "file://C:/data/pic/", LocationForm::First, "file://C:/data/pic/pic.IMH", "file://C:/data/pic/",
        "file://C:/data/pic/" },
    // Stored in the container file pic.VRK; the address base reads as the location itself.
    { "file://C:/data/pic|", LocationForm::First, "file://C:/data/pic/pic.VRK|pic.IMH",
        "file://C:/data/pic/pic.VRK|", "file://C:/data/pic|" },
    { "file://C:/data/pic|", LocationForm::Alternate, "file://C:/data/pic/pic/pic.VRK|pic.IMH",
        "file://C:/data/pic/pic/pic.VRK|", "file://C:/data/pic/pic|" },
    { "http://host/images/pic", LocationForm::First, "http://host/images/pic/pic.IMH",
        "http://host/images/pic/", "http://host/images/pic/" },
    { "/srv/images/pic", LocationForm::Alternate, "file:///srv/images/pic/pic/pic.IMH",
        "file:///srv/images/pic/pic/", "file:///srv/images/pic/pic/" },
};

TEST_F(ImageLocationTest, PathsInBothForms)
{
    for (auto const& c : kPathCases) {
        SCOPED_TRACE(c.location);
        CImageLocation location;
        ASSERT_TRUE(location.parse(c.location));
        location.set_form(c.form);
        EXPECT_EQ(location.header_path(), CnString(c.header));
        EXPECT_EQ(location.mesh_base(), CnString(c.mesh_base));
        EXPECT_EQ(location.address_base(), CnString(c.address_base));
        // The name is the last segment whatever the form, separator style or container marker.
        EXPECT_EQ(location.name(), CnString("pic"));
    }
}

TEST_F(ImageLocationTest, SideFilePaths)
{
    CImageLocation location;
    ASSERT_TRUE(location.parse("file://C:/data/pic"));
    EXPECT_EQ(location.imf_path(), CnString("file://C:/data/pic/pic.IMF"));
    EXPECT_EQ(location.preview_path(), CnString("file://C:/data/pic/pic.jpg"));
    EXPECT_EQ(location.info_path(), CnString("file://C:/data/pic/KaInfo.IMJ"));
    // Given and resolved folders match, so the C: mapping does not show in the returned folder
    // string.
    EXPECT_EQ(location.given_folder(), CnString("file://C:/data/"));
    EXPECT_EQ(location.resolved_folder(), CnString("file://C:/data/"));
    EXPECT_TRUE(location.container_part().is_empty());
}

struct MeshCase {
    std::uint32_t level;
    std::uint32_t column;
    std::uint32_t row;
    std::uint32_t mode;
    char const* inner;
};

// An inner path is the level folder, then four pairs, each pairing one hex digit of column with
// the same-place digit of row, most significant first: column 0x12 and row 0x345 pad to 0012 and
// 0345, giving 00/03/14/25. Mode 4 picks .jpg, while modes 1 to 3 pick .IM.
constexpr MeshCase kMeshCases[] = {
    { 0, 0, 0, 2, "0/00/00/00/00.IM" },
    { 0, 0, 0, 4, "0/00/00/00/00.jpg" },
    { 3, 0x12, 0x345, 2, "3/00/03/14/25.IM" },
    { 5, 0xABCD, 0x1234, 2, "5/A1/B2/C3/D4.IM" },
    { 5, 0xABCD, 0x1234, 1, "5/A1/B2/C3/D4.IM" },
    { 5, 0xABCD, 0x1234, 3, "5/A1/B2/C3/D4.IM" },
    { 5, 0xABCD, 0x1234, 4, "5/A1/B2/C3/D4.jpg" },
    { 12, 0xFFFF, 0xFFFF, 2, "12/FF/FF/FF/FF.IM" },
    // Beyond 16 bits a path would name another mesh: none.
    { 1, 0x10000, 0, 2, "" },
    { 1, 0, 0x10000, 2, "" },
};

TEST_F(ImageLocationTest, MeshPaths)
{
    CImageLocation location;
    ASSERT_TRUE(location.parse("file://C:/data/pic"));
    for (auto const& c : kMeshCases) {
        SCOPED_TRACE(c.inner);
        EXPECT_EQ(mesh_inner_path(c.level, c.column, c.row, c.mode), CnString(c.inner));
        // An empty inner path means no mesh, so the full path must be empty too rather than the
        // bare mesh base.
        CnString const want = *c.inner ? CnString("file://C:/data/pic/") + c.inner : CnString();
        EXPECT_EQ(location.mesh_path(c.level, c.column, c.row, c.mode), want);
    }
}

TEST_F(ImageLocationTest, ContainerMeshPath)
{
    CImageLocation location;
    ASSERT_TRUE(location.parse("file://C:/data/pic|"));
    // The container mesh base ends in pic.VRK|, so the inner path 00/00/13/24 (from 0x0012 and
    // 0x0034) lands inside the container.
    EXPECT_EQ(location.mesh_path(0, 0x12, 0x34, 2), CnString("file://C:/data/pic/pic.VRK|0/00/00/13/24.IM"));
    EXPECT_TRUE(location.is_in_container());
}

// A drive root or bare host has no last segment to name the image, so parsing fails, and every
// derived path must then be empty rather than partial.
TEST_F(ImageLocationTest, LocationsThatDoNotParse)
{
    for (char const* text : { "", "file://C:/", "http://host", "http://host/" }) {
        SCOPED_TRACE(text);
        CImageLocation location;
        EXPECT_FALSE(location.parse(text));
        EXPECT_TRUE(location.mesh_base().is_empty());
        EXPECT_TRUE(location.mesh_path(0, 0, 0, 2).is_empty());
        EXPECT_TRUE(location.header_path().is_empty());
    }
    CImageLocation location;
    EXPECT_FALSE(location.parse(nullptr));
}

TEST_F(ImageLocationTest, DocumentPaths)
{
    CDocumentLocation doc;
    ASSERT_TRUE(doc.parse("file://C:/docs/book"));
    EXPECT_EQ(doc.imf_path(), CnString("file://C:/docs/book/book.IMF"));
    EXPECT_EQ(doc.preview_path(), CnString("file://C:/docs/book/book.jpg"));
    EXPECT_EQ(doc.mii_path(), CnString("file://C:/docs/book/book.mii"));
    EXPECT_EQ(doc.vrk_path(), CnString("file://C:/docs/book/book.VRK"));
    EXPECT_EQ(doc.page_info_path(), CnString("file://C:/docs/book/PageInfo.IMC"));
    // Page folders sit beside the book folder in the given folder, with the page name twice;
    // nullptr yields the given folder itself.
    EXPECT_EQ(doc.page_folder("p1"), CnString("file://C:/docs/p1/p1/"));
    EXPECT_EQ(doc.page_folder(nullptr), CnString("file://C:/docs/"));
    using In = CDocumentLocation::InContainer;
    EXPECT_EQ(doc.page_header_path("p1", In::No), CnString("file://C:/docs/book/p1/p1/p1.IMH"));
    EXPECT_EQ(doc.page_header_path(nullptr, In::No), CnString("file://C:/docs/book/book.IMH"));
    // Inside the container the page header keeps the relative path it has outside, placed after
    // book.VRK|; an empty page name falls back to the book's own header.
    EXPECT_EQ(doc.page_header_path("p1", In::Yes), CnString("file://C:/docs/book/book.VRK|p1/p1/p1.IMH"));
    EXPECT_EQ(doc.page_header_path("", In::Yes), CnString("file://C:/docs/book/book.VRK|book.IMH"));
    doc.set_form(LocationForm::Alternate);
    // Alternate form adds a nested book folder to the VRK path as it does for image headers.
    EXPECT_EQ(doc.vrk_path(), CnString("file://C:/docs/book/book/book.VRK"));
}

} // namespace
