#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Drives and volumes as the system sees them. Drive letters exist only through the drive map
// (native_path.h); CD-ROM drives are the mount points of iso9660 and udf file systems from the
// mount table, or a list that a test or host sets. Any thread.
namespace platform::base {

// Drive types, numbered as the platform numbers them.
enum DriveType : std::uint32_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// The native mount points of the CD-ROM drives, in order: the list set by
// set_cdrom_mount_points(), else those of the mount table.
std::vector<std::string> cdrom_mount_points();
// Uses `mount_points` (native folders) from now on instead of the mount table; nullopt goes
// back to the mount table.
void set_cdrom_mount_points(std::optional<std::vector<std::string>> mount_points);
// The mount table file to read (default /proc/self/mounts); empty restores the default.
void set_mount_table_file(std::string path);

// The mount points of iso9660 and udf entries of a mount table text (fstab format: device,
// mount point with octal escapes, type, ...), in table order. Malformed lines are skipped.
std::vector<std::string> parse_cdrom_mount_points(std::string_view mount_table);

struct DriveRoot {
    std::string root; // "D:\" for a mapped drive letter, or "/mnt/cd/" (the system path form)
    DriveType type;
};

// The drive roots in the platform's order: mapped drive letters A to Z (a CD-ROM drive when
// the letter maps to a CD-ROM mount point, else a fixed drive), then the CD-ROM mount points
// that no letter maps to.
std::vector<DriveRoot> logical_drive_roots();

// The type of the drive whose root is `root` ("D:\", "D:", or a listed mount point);
// DRIVE_NO_ROOT_DIR for anything else.
DriveType get_drive_type(std::string_view root);

} // namespace platform::base
