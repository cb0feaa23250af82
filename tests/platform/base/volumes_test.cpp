/*
 * Tests how CD-ROM mount points are found and how drive letters map onto directories.
 * parse_cdrom_mount_points reads mount-table text; cdrom_mount_points reads the file named by
 * set_mount_table_file unless set_cdrom_mount_points has put a fixed list in place;
 * logical_drive_roots and get_drive_type join that list with the drive map built by
 * set_drive_root. Later calls read these settings, so each test sets them back when done.
 */
#include "platform/base/native_path.h"
#include "platform/base/volumes.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace pb = platform::base;

namespace {

TEST(Volumes, ParseMountTable)
{
    char const table[] = "proc /proc proc rw 0 0\n"
                         "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                         "/dev/sda1 / ext4 rw 0 0\n"
                         "# /dev/sr9 /commented iso9660 ro 0 0\n"
                         "broken-line\n"
                         "/dev/sr1 /media/My\\040Disc udf ro 0 0\n"
                         "/dev/sr2 /media/odd\\13 iso9660 ro 0 0\n"
                         "\n"
                         "/dev/loop0 /mnt/iso ISO9660 ro 0 0\n";
    // Of these lines only three are listed: the proc and ext4 entries, the comment, the broken
    // line, the blank line and the loop0 line with type ISO9660 give nothing.
    auto const points = pb::parse_cdrom_mount_points(table);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], "/media/cdrom");
    // \040 is a three-digit octal escape and becomes a space.
    EXPECT_EQ(points[1], "/media/My Disc");
    EXPECT_EQ(points[2], "/media/odd\\13"); // a short escape stays as it is
    EXPECT_TRUE(pb::parse_cdrom_mount_points("").empty());
}

TEST(Volumes, MountTableFileAndTestList)
{
    krbtest::TempDir dir;
    std::ofstream(dir.file("mounts"))
        << "/dev/sr0 /media/cd0 iso9660 ro 0 0\n/dev/sr1 /media/cd1 udf ro 0 0\n";
    pb::set_mount_table_file(dir.file("mounts"));
    // nullopt drops any fixed list, so the table file is read.
    pb::set_cdrom_mount_points(std::nullopt);
    EXPECT_EQ(pb::cdrom_mount_points(), (std::vector<std::string> { "/media/cd0", "/media/cd1" }));
    pb::set_cdrom_mount_points(std::vector<std::string> { "/x" });
    EXPECT_EQ(pb::cdrom_mount_points(), std::vector<std::string> { "/x" });
    pb::set_cdrom_mount_points(std::nullopt);
    // A missing table file gives an empty list, not an error.
    pb::set_mount_table_file(dir.file("missing"));
    EXPECT_TRUE(pb::cdrom_mount_points().empty());
    pb::set_mount_table_file("");
}

TEST(Volumes, DriveRootsAndTypes)
{
    krbtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "cd");
    std::filesystem::create_directories(dir.path() / "disk");
    pb::clear_drive_map();
    // The first mount point is dir/cd with a trailing slash, the same directory as drive Q:, so Q:
    // is typed as a CD-ROM and that mount point is not listed again.
    pb::set_cdrom_mount_points(std::vector<std::string> { dir.file("cd") + "/", "/media/other" });
    ASSERT_TRUE(pb::set_drive_root("Q:", dir.file("cd")));
    ASSERT_TRUE(pb::set_drive_root("C:", dir.file("disk")));
    // Drive letters come first in letter order (C: before Q:, though Q: was set first), then mount
    // points that have no drive.
    auto const roots = pb::logical_drive_roots();
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].root, "C:\\");
    EXPECT_EQ(roots[0].type, pb::DRIVE_FIXED);
    EXPECT_EQ(roots[1].root, "Q:\\");
    EXPECT_EQ(roots[1].type, pb::DRIVE_CDROM);
    EXPECT_EQ(roots[2].root, "/media/other/");
    EXPECT_EQ(roots[2].type, pb::DRIVE_CDROM);
    // Letters match in either case, and a root matches with or without its trailing separator; an
    // unmapped letter gives DRIVE_NO_ROOT_DIR.
    EXPECT_EQ(pb::get_drive_type("q:"), pb::DRIVE_CDROM);
    EXPECT_EQ(pb::get_drive_type("C:\\"), pb::DRIVE_FIXED);
    EXPECT_EQ(pb::get_drive_type("/media/other"), pb::DRIVE_CDROM);
    EXPECT_EQ(pb::get_drive_type("Z:\\"), pb::DRIVE_NO_ROOT_DIR);
    pb::clear_drive_map();
    pb::set_cdrom_mount_points(std::nullopt);
}

} // namespace
