/*
 * Tests the translation of Windows-style paths into native POSIX paths through the drive map,
 * which maps drive letters and network server or share names onto native folders. Each test starts
 * from an empty map, and the teardown also resets the active code page, since one test switches it
 * to CP932.
 */
#include "platform/base/codepage.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <gtest/gtest.h>

using namespace platform::base;

namespace {

class NativePath : public testing::Test {
protected:
    void SetUp() override { clear_drive_map(); }
    void TearDown() override
    {
        clear_drive_map();
        // Restores UTF-8 so the code page set by the double-byte test does not reach later tests.
        codepage::set_active(codepage::CodePage::Utf8);
    }
};

} // namespace

TEST_F(NativePath, FormsWithTheDefaultEmptyMap)
{
    struct Case {
        char const* path;
        std::optional<std::string> want;
        ErrorCode error;
    };
    // With no mappings, only rooted and relative paths convert, with backslashes turned into
    // slashes and dot segments resolved; drive paths, network paths and the empty path fail with
    // ERROR_PATH_NOT_FOUND.
    Case const kCases[] = {
        { "\\data\\a.imh", "/data/a.imh", 0 },
        { "/data/a.imh", "/data/a.imh", 0 },
        { "\\data\\sub\\", "/data/sub/", 0 },
        { "\\a\\..\\..\\b\\.\\c", "/b/c", 0 }, // never above the root
        { "rel\\x.txt", "rel/x.txt", 0 },
        { "C:\\x\\y", std::nullopt, ERROR_PATH_NOT_FOUND },
        { "c:/x", std::nullopt, ERROR_PATH_NOT_FOUND },
        { "\\\\srv\\s\\x", std::nullopt, ERROR_PATH_NOT_FOUND },
        { "", std::nullopt, ERROR_PATH_NOT_FOUND },
    };
    for (auto const& c : kCases) {
        // Reset so each case's expected code comes from this call alone.
        set_last_error(0);
        EXPECT_EQ(to_native_path(c.path), c.want) << c.path;
        EXPECT_EQ(get_last_error(), c.error) << c.path;
    }
}

TEST_F(NativePath, DrivesAndNetworkPathsGoThroughTheMap)
{
    // A key may be "C:", a bare letter, a server with a share, or a bare server; a trailing slash
    // on the root is dropped, as the D: case shows.
    ASSERT_TRUE(set_drive_root("C:", "/mnt/c"));
    ASSERT_TRUE(set_drive_root("d", "/mnt/d/"));
    ASSERT_TRUE(set_drive_root("\\\\srv\\share", "/exports/share"));
    ASSERT_TRUE(set_drive_root("\\\\other", "/exports/other"));
    // Two-letter drives, network keys with more than a server and a share, and relative names are
    // refused.
    EXPECT_FALSE(set_drive_root("CC:", "/x"));
    EXPECT_FALSE(set_drive_root("\\\\a\\b\\c", "/x"));
    EXPECT_FALSE(set_drive_root("rel", "/x"));

    struct Case {
        char const* path;
        std::optional<std::string> want;
    };
    // Drive letters and server and share names match regardless of case, a server-only key keeps
    // the share name in the result, and the "\\\\?\\" prefix is stripped.
    Case const kCases[] = {
        { "C:\\x\\y", "/mnt/c/x/y" },
        { "c:/x/./y/../z", "/mnt/c/x/z" },
        { "C:\\..\\..\\etc\\passwd", "/mnt/c/etc/passwd" }, // stays below the mapped root
        { "C:\\", "/mnt/c/" },
        { "C:", "/mnt/c" },
        { "D:\\a", "/mnt/d/a" },
        { "E:\\a", std::nullopt },
        { "\\\\SRV\\Share\\x\\y", "/exports/share/x/y" },
        { "//srv/share/x", "/exports/share/x" },
        { "\\\\other\\s\\x", "/exports/other/s/x" },
        { "\\\\third\\s\\x", std::nullopt },
        { "\\\\?\\C:\\long", "/mnt/c/long" },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(to_native_path(c.path), c.want) << c.path;

    EXPECT_EQ(drive_root("c:\\"), "/mnt/c");
    // An empty root removes the mapping, after which the drive no longer converts.
    ASSERT_TRUE(set_drive_root("C:", ""));
    EXPECT_EQ(drive_root("C:"), std::nullopt);
    EXPECT_EQ(to_native_path("C:\\x"), std::nullopt);
}

TEST_F(NativePath, EveryNetworkPathThroughTheBareNetworkKey)
{
    // The bare "\\\\" key catches every network path and keeps the server and share in the result.
    ASSERT_TRUE(set_drive_root("\\\\", "/"));
    EXPECT_EQ(to_native_path("\\\\srv\\s\\x"), "/srv/s/x");
}

TEST_F(NativePath, DoubleByteTrailBackslashIsNotASeparator)
{
    codepage::set_active(codepage::CodePage::Cp932);
    // "表" is 0x95 0x5C in CP932: its trail byte is a backslash.
    std::string path = "\\d\\\x95\x5C\\a";
    EXPECT_EQ(to_native_path(path), "/d/表/a");
    EXPECT_EQ(from_native_path("/d/表"), "/d/\x95\x5C");
}
