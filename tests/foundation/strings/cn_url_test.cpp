/*
 * Exercises CnUrl, a string type that turns paths and URLs into one stored form and answers
 * questions about that form, along with the drive and volume helpers it depends on. The
 * normalising tests build a CnUrl from text and a kind and compare the stored result. The
 * predicate and part tests instead assign raw text through the CnString base, so they see the
 * string exactly as written. CdromTest points drive letters and CD-ROM mount points at temporary
 * folders in SetUp and clears both in TearDown, so resolve_cdrom and to_cdrom run against real
 * files. The CP932 test switches the active code page and sets it back to UTF-8 before it ends.
 */
#include "foundation/strings/cn_url.h"
#include "foundation/system/volumes.h"
#include "platform/base/codepage.h"
#include "platform/base/native_path.h"
#include "platform/base/volumes.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Copies the bytes of a CnString's view into a std::string, so EXPECT_EQ can compare them with
// literals and print them on failure.
std::string str(CnString const& s)
{
    return std::string(s.view());
}

TEST(CnUrl, Normalising)
{
    struct Case {
        char const* text;
        CnUrlKind kind;
        char const* want;
    };
    Case const cases[] = {
        { " C:\\Data\\a.imh ", CnUrlKind::File, "file://C:/Data/a.imh" },
        { "\\\\srv\\s\\a.imh", CnUrlKind::File, "file:////srv/s/a.imh" },
        { "//srv/s", CnUrlKind::File, "file:////srv/s" },
        { "http://h/a\\b", CnUrlKind::File, "http://h/a/b" },
        { "C:\\Data\\", CnUrlKind::Folder, "file://C:/Data/" },
        { "C:\\Data", CnUrlKind::Folder, "file://C:/Data/" },
        { "file://C:/x.vrk|", CnUrlKind::Folder, "file://C:/x.vrk|" },
        { "file://C:/x.vrk|", CnUrlKind::File, "file://C:/x.vrk|" },
        { "cdrom:/img/a.imh", CnUrlKind::File, "cdrom:/img/a.imh" },
        { "relative\\path", CnUrlKind::File, "relative/path" },
        { "c:", CnUrlKind::File, "file://c:" },
        { "https://h/x", CnUrlKind::Folder, "https://h/x/" },
        { "http://h/x///", CnUrlKind::Folder, "http://h/x/" },
        { "", CnUrlKind::File, "" },
        { " \t", CnUrlKind::Folder, "" },
        { "1:\\x", CnUrlKind::File, "1:/x" }, // not a drive letter
        // Absolute POSIX paths are this platform's drive paths.
        { "/data/a.imh", CnUrlKind::File, "file:///data/a.imh" },
        { " /data/sub\\a.imh ", CnUrlKind::File, "file:///data/sub/a.imh" },
        { "/data//", CnUrlKind::Folder, "file:///data/" },
        { "/data", CnUrlKind::Folder, "file:///data/" },
        { "/", CnUrlKind::Folder, "file:///" },
        { "/", CnUrlKind::File, "file:///" },
        { "/data/set.vrk|lev/a.bin", CnUrlKind::File, "file:///data/set.vrk|lev/a.bin" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(str(CnUrl(c.text, c.kind)), c.want) << c.text;
    // Building from a CnString with no kind normalises like File, since the result gets no
    // trailing slash.
    EXPECT_EQ(str(CnUrl(CnString("C:\\a"))), "file://C:/a");
    CnUrl url;
    // assign takes UTF-16 text, and the expected bytes show it is stored as UTF-8 while UTF-8 is
    // the active page.
    url.assign(u"D:\\\u00e9", CnUrlKind::File);
    EXPECT_EQ(str(url), "file://D:/\xc3\xa9");
    // Assigning plain text through CnUrl's own operator= normalises it, unlike the
    // CnString::operator= that later tests call directly.
    url = "\\\\h\\s";
    EXPECT_EQ(str(url), "file:////h/s");
}

TEST(CnUrl, Tests)
{
    struct Case {
        char const* url;
        bool folder, cdrom, unc, local, relative, internet, inner;
    };
    Case const cases[] = {
        { "file://C:/a/", true, false, false, true, false, false, false },
        { "file:////srv/s/a", false, false, true, false, false, false, false },
        { "file:///data/a.imh", false, false, false, true, false, false, false },
        { "file:///", true, false, false, true, false, false, false },
        { "cdrom:/a.imh", false, true, false, true, false, false, false },
        { "http://h/a.vrk|x", false, false, false, false, false, true, true },
        { "ftp://h/", true, false, false, false, false, true, false },
        { "a/b", false, false, false, false, true, false, false },
        { "", false, false, false, false, false, false, false },
    };
    for (auto const& c : cases) {
        CnUrl url;
        url.CnString::operator=(c.url); // as stored, without normalising
        EXPECT_EQ(url.is_folder(), c.folder) << c.url;
        EXPECT_EQ(url.is_cdrom(), c.cdrom) << c.url;
        EXPECT_EQ(url.is_unc(), c.unc) << c.url;
        EXPECT_EQ(url.is_local(), c.local) << c.url;
        EXPECT_EQ(url.is_relative(), c.relative) << c.url;
        EXPECT_EQ(url.is_internet(), c.internet) << c.url;
        EXPECT_EQ(url.is_inner_path(), c.inner) << c.url;
    }
}

TEST(CnUrl, Parts)
{
    struct Case {
        char const* url;
        char const* scheme;
        int path_index;
        char const* file_name;
        char const* extension;
        char const* title;
        char const* name;
        char const* parent;
        char const* container;
        char const* inner;
        char const* local;
    };
    Case const cases[] = {
        { "file://C:/Data/a.imh", "file", 9, "a.imh", ".imh", "a", "a.imh", "file://C:/Data/", "", "",
            "C:\\Data\\a.imh" },
        { "file:////srv/share/a", "file", 18, "a", "", "a", "a", "file:////srv/share/", "", "",
            "\\\\srv\\share\\a" },
        { "file:////srv/share", "file", -1, "share", "", "share", "file:////srv/share", "", "", "",
            "\\\\srv\\share" },
        { "file:///data/a.imh", "file", 7, "a.imh", ".imh", "a", "a.imh", "file:///data/", "", "",
            "\\data\\a.imh" },
        { "file:///a.imh", "file", 7, "a.imh", ".imh", "a", "a.imh", "file:///", "", "", "\\a.imh" },
        { "file:///", "file", 7, "", "", "", "", "", "", "", "\\" },
        { "http://h/a/b/c.imh", "http", 8, "c.imh", ".imh", "c", "c.imh", "http://h/a/b/", "", "",
            "http://h/a/b/c.imh" },
        { "http://h/a/b/", "http", 8, "", "", "", "b", "http://h/a/", "", "", "http://h/a/b/" },
        { "http://h/", "http", 8, "", "", "", "", "", "", "", "http://h/" },
        { "http://h", "http", -1, "h", "", "h", "http://h", "", "", "", "http://h" },
        { "http://h/a.b/c", "http", 8, "c", "", "c", "c", "http://h/a.b/", "", "", "http://h/a.b/c" },
        { "file://C:/x.vrk|lev/t.bin", "file", 9, "t.bin", ".bin", "t", "t.bin", "file://C:/x.vrk|lev/",
            "file://C:/x.vrk", "lev/t.bin", "C:\\x.vrk|lev\\t.bin" },
        { "file://C:/x.vrk|t.jpg", "file", 9, "t.jpg", ".jpg", "t", "t.jpg", "file://C:/x.vrk|",
            "file://C:/x.vrk", "t.jpg", "C:\\x.vrk|t.jpg" },
        { "file://C:/x.vrk|", "file", 9, "", "", "", "x.vrk", "file://C:/", "file://C:/x.vrk", "",
            "C:\\x.vrk|" },
        { "cdrom:/img/a.imh", "cdrom", 6, "a.imh", ".imh", "a", "a.imh", "cdrom:/img/", "", "",
            "cdrom:/img/a.imh" },
        { "a/b.c", "", 0, "b.c", ".c", "b", "b.c", "a/", "", "", "a/b.c" },
        { "file.tar.gz", "", 0, "file.tar.gz", ".gz", "file.tar", "file.tar.gz", "", "", "", "file.tar.gz" },
        { "", "", 0, "", "", "", "", "", "", "", "" },
    };
    for (auto const& c : cases) {
        CnUrl url;
        url.CnString::operator=(c.url);
        EXPECT_EQ(str(url.get_scheme()), c.scheme) << c.url;
        EXPECT_EQ(url.path_index(), c.path_index) << c.url;
        EXPECT_EQ(str(url.get_file_name()), c.file_name) << c.url;
        EXPECT_EQ(str(url.get_extension()), c.extension) << c.url;
        EXPECT_EQ(str(url.get_title()), c.title) << c.url;
        EXPECT_EQ(str(url.get_name()), c.name) << c.url;
        EXPECT_EQ(str(url.get_parent()), c.parent) << c.url;
        EXPECT_EQ(str(url.get_container()), c.container) << c.url;
        EXPECT_EQ(str(url.get_inner_path()), c.inner) << c.url;
        EXPECT_EQ(str(url.to_local_path()), c.local) << c.url;
    }
    EXPECT_EQ(CnUrl("file://C:/x.vrk|a|b").container_separator_index(), 15);
    // With the Empty fallback, URLs that are not file URLs give an empty string instead of
    // themselves.
    EXPECT_EQ(str(CnUrl("http://h/a").to_local_path(CnUrlFallback::Empty)), "");
    EXPECT_EQ(str(CnUrl("cdrom:/a").to_local_path(CnUrlFallback::Empty)), "");
    // The constructor first makes this POSIX path a file URL, so it still converts to a local path
    // under Empty.
    EXPECT_EQ(str(CnUrl("/data/a.imh").to_local_path(CnUrlFallback::Empty)), "\\data\\a.imh");
}

// Under CP932 the second byte of a double-byte character may equal "\\" (0x5C in "ソ") or "|"
// (0x7C in "ポ"): such a byte is part of a name, never a separator.
TEST(CnUrl, DoubleByteNamesKeepTheirSecondBytesUnderCp932)
{
    namespace cp = platform::base::codepage;
    // The active page set here is put back to UTF-8 at the end of the test.
    cp::set_active(cp::CodePage::Cp932);
    std::string const so = "\x83\x5c";
    std::string const po = "\x83\x7c";
    // Normalising leaves the name bytes alone, so the 0x5C second byte is not turned into a slash.
    CnUrl const url(("C:\\" + so + "\\" + po + ".imh").c_str());
    std::string const normal = "file://C:/" + so + "/" + po + ".imh";
    EXPECT_EQ(str(url), normal);
    EXPECT_FALSE(url.is_inner_path());
    EXPECT_EQ(url.container_separator_index(), -1);
    EXPECT_EQ(str(url.get_file_name()), po + ".imh");
    EXPECT_EQ(str(url.get_title()), po);
    EXPECT_EQ(str(url.get_parent()), "file://C:/" + so + "/");
    EXPECT_EQ(str(url.to_local_path()), "C:\\" + so + "\\" + po + ".imh");
    // Folder still appends its slash after a name whose last byte is 0x7C, and get_name returns
    // the name without that slash.
    CnUrl const folder(("/" + po).c_str(), CnUrlKind::Folder);
    EXPECT_EQ(str(folder), "file:///" + po + "/");
    EXPECT_EQ(str(folder.get_name()), po);
    EXPECT_TRUE(folder.is_folder());
    // A real "|" splits container from inner path here, while the 0x7C inside the first name is
    // passed over.
    CnUrl inner(("file://C:/" + po + ".vrk|" + so).c_str());
    EXPECT_EQ(str(inner.get_container()), "file://C:/" + po + ".vrk");
    EXPECT_EQ(str(inner.get_inner_path()), so);
    cp::set_active(cp::CodePage::Utf8);
}

// append joins a relative piece onto a base ending in "/" or "|", turning backslashes into slashes
// and dropping a leading separator. It returns false and leaves the base as it was when the base
// ends in neither, when the piece is empty, or when the piece carries a scheme or a drive.
TEST(CnUrl, Append)
{
    struct Case {
        char const* base;
        char const* other;
        bool ok;
        char const* want;
    };
    Case const cases[] = {
        { "http://h/a/", "x/y", true, "http://h/a/x/y" },
        { "http://h/a/", "/x", true, "http://h/a/x" },
        { "http://h/a/", "http://h/x", false, "http://h/a/" },
        { "http://h/a", "x", false, "http://h/a" },
        { "http://h/a/", "", false, "http://h/a/" },
        { "file://C:/x.vrk|", "|lev/a", true, "file://C:/x.vrk|lev/a" },
        { "file://C:/x.vrk|", "lev\\a", true, "file://C:/x.vrk|lev/a" },
        { "file:///data/", "a.imh", true, "file:///data/a.imh" },
        { "file:///data/", "C:/x", false, "file:///data/" },
    };
    for (auto const& c : cases) {
        CnUrl url(c.base);
        EXPECT_EQ(url.append(c.other), c.ok) << c.base << " + " << c.other;
        EXPECT_EQ(str(url), c.want) << c.base << " + " << c.other;
    }
}

TEST(CnUrl, MakeFileUrl)
{
    EXPECT_EQ(str(make_file_url("C:\\a\\b")), "file://C:/a/b");
    EXPECT_EQ(str(make_file_url("\\\\srv\\s")), "file:////srv/s");
    EXPECT_EQ(str(make_file_url("/data/a")), "file:///data/a");
    EXPECT_EQ(str(make_file_url("C:/a")), "C:/a");
    EXPECT_EQ(str(make_file_url("http://h/a")), "http://h/a");
    EXPECT_EQ(str(make_file_url("")), "");
}

// CD-ROM drives D: and E: mapped to two folders set as the CD-ROM mount points; a fixed
// drive C:. The file img/a.imh is only on E:.
class CdromTest : public ::testing::Test {
protected:
    // Only e/img/a.imh and d/other.imh exist, so each lookup shows which drive answered.
    // clear_drive_map drops any mapping already present before the three letters are pointed at
    // the temporary folders.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        for (char const* name : { "c", "d", "e", "e/img" })
            fs::create_directories(m_dir.path() / name);
        std::ofstream(m_dir.file("e/img/a.imh")) << "x";
        std::ofstream(m_dir.file("d/other.imh")) << "x";
        platform::base::clear_drive_map();
        ASSERT_TRUE(platform::base::set_drive_root("C:", m_dir.file("c")));
        ASSERT_TRUE(platform::base::set_drive_root("D:", m_dir.file("d")));
        ASSERT_TRUE(platform::base::set_drive_root("E:", m_dir.file("e")));
        // Mount points are listed as D's folder then E's, the order the first-hit test relies on.
        platform::base::set_cdrom_mount_points(std::vector<std::string> { m_dir.file("d"), m_dir.file("e") });
    }
    void TearDown() override
    {
        platform::base::clear_drive_map();
        // Both the drive map and the mount-point setting are reset, so tests outside this fixture
        // see neither.
        platform::base::set_cdrom_mount_points(std::nullopt);
    }

    // Holds the temporary folders that the drive roots and mount points refer to.
    krbtest::TempDir m_dir;
};

// roots starts with a stale entry to show that list_drive_roots replaces the vector's contents
// rather than appending to them. kDriveTypeCdrom gives the two mount drives in letter order and
// kDriveTypeAll gives all three. Type 3 matches one root and type 4 matches none.
TEST_F(CdromTest, ListDriveRoots)
{
    std::vector<CnString> roots { CnString("stale") };
    EXPECT_TRUE(list_drive_roots(roots, kDriveTypeCdrom));
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(str(roots[0]), "D:\\");
    EXPECT_EQ(str(roots[1]), "E:\\");
    EXPECT_TRUE(list_drive_roots(roots, kDriveTypeAll));
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(str(roots[0]), "C:\\");
    EXPECT_TRUE(list_drive_roots(roots, 3));
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_TRUE(list_drive_roots(roots, 4));
    EXPECT_TRUE(roots.empty());
}

// resolve_cdrom rewrites cdrom: to a file URL on the first CD-ROM root where the file exists. For
// an inner path, only the part before "|" must exist. When nothing matches, or the URL is not
// cdrom:, the URL comes back unchanged unless Empty asks for an empty result.
TEST_F(CdromTest, ResolveFindsTheFirstDriveHoldingTheFile)
{
    EXPECT_EQ(str(CnUrl("cdrom:/img/a.imh").resolve_cdrom()), "file://E:/img/a.imh");
    EXPECT_EQ(str(CnUrl("cdrom:/img/a.imh|lev/t.bin").resolve_cdrom()), "file://E:/img/a.imh|lev/t.bin");
    EXPECT_EQ(str(CnUrl("cdrom:/other.imh").resolve_cdrom()), "file://D:/other.imh");
    EXPECT_EQ(str(CnUrl("cdrom:/img/none.imh").resolve_cdrom()), "cdrom:/img/none.imh");
    EXPECT_EQ(str(CnUrl("cdrom:/img/none.imh").resolve_cdrom(CnUrlFallback::Empty)), "");
    EXPECT_EQ(str(CnUrl("http://h/a").resolve_cdrom()), "http://h/a");
    EXPECT_EQ(str(CnUrl("http://h/a").resolve_cdrom(CnUrlFallback::Empty)), "");
    // The first hit wins: with the file on both drives, D: answers.
    std::filesystem::create_directories(m_dir.path() / "d/img");
    std::ofstream(m_dir.file("d/img/a.imh")) << "x";
    EXPECT_EQ(str(CnUrl("cdrom:/img/a.imh").resolve_cdrom()), "file://D:/img/a.imh");
}

// A file URL on a CD-ROM drive letter, in either case, maps back to cdrom: and keeps any inner
// path. A fixed-drive URL stays as it is, or becomes empty under Empty, and an http URL stays as
// it is.
TEST_F(CdromTest, ToCdrom)
{
    EXPECT_EQ(str(CnUrl("file://d:/img/a.imh").to_cdrom()), "cdrom:/img/a.imh");
    EXPECT_EQ(str(CnUrl("file://E:/x|y").to_cdrom()), "cdrom:/x|y");
    EXPECT_EQ(str(CnUrl("file://C:/img/a.imh").to_cdrom()), "file://C:/img/a.imh");
    EXPECT_EQ(str(CnUrl("file://C:/img/a.imh").to_cdrom(CnUrlFallback::Empty)), "");
    EXPECT_EQ(str(CnUrl("http://h/a").to_cdrom()), "http://h/a");
}

TEST_F(CdromTest, MountPointsWithoutDriveLetters)
{
    platform::base::clear_drive_map();
    std::vector<CnString> roots;
    EXPECT_TRUE(list_drive_roots(roots, kDriveTypeCdrom));
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(str(roots[1]), m_dir.file("e") + "/");
    std::string const expected = "file://" + m_dir.file("e") + "/img/a.imh";
    EXPECT_EQ(str(CnUrl("cdrom:/img/a.imh").resolve_cdrom()), expected);
    EXPECT_EQ(str(CnUrl(expected.c_str()).to_cdrom()), "cdrom:/img/a.imh");
}

// load_volume_api reports Unavailable on repeated calls. list_volumes then fails but still empties
// its output, and find_volume_mount_path gives an empty string.
TEST(VolumeFunctions, WideVolumeFunctionsAreUnavailable)
{
    EXPECT_EQ(load_volume_api(), VolumeApiState::Unavailable);
    EXPECT_EQ(load_volume_api(), VolumeApiState::Unavailable);
    std::vector<CnWString> names { CnWString(u"stale") };
    EXPECT_FALSE(list_volumes(names, kDriveTypeAll));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(find_volume_mount_path(u"\\\\?\\Volume{x}\\").is_empty());
}

} // namespace
