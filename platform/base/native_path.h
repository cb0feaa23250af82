#pragma once

#include <optional>
#include <string>
#include <string_view>

// The system names files in Windows forms: "C:\x\y" (drive), "\\srv\share\x" (network),
// "\x\y" (rooted) and relative names, with "\" or "/" as separators, in the process's narrow
// code page. This is the one place that turns them into native POSIX paths (UTF-8):
// - a single leading "\" or "/" is the POSIX root: "\data\a.imh" is /data/a.imh;
// - a drive letter goes through the drive map: with C: mapped to /srv/c, "C:\x" is /srv/c/x;
//   an unmapped drive is "path not found";
// - a network path goes through the same map, by share ("\\srv\s"), by server ("\\srv") or
//   for every network path ("\\"): with "\\" mapped to "/", "\\srv\s\x" is /srv/s/x;
//   unmapped, it is "path not found";
// - a relative name stays relative to the working folder.
// "." and ".." are resolved in rooted forms and never climb above the mapped root.
// The drive map is empty by default; it is meant to be set at start-up or by tests.
namespace platform::base {

// Maps a drive ("C:", "c", "C:\") or a network prefix ("\\srv\share", "\\srv", "\\") to a
// native folder. Keys compare without regard to ASCII case. An empty folder removes the key.
// False (nothing changed) when `key` is neither a drive nor a network prefix.
bool set_drive_root(std::string_view key, std::string_view native_folder);
void clear_drive_map();
// The native folder of a drive or network key, or nullopt when it is not mapped.
std::optional<std::string> drive_root(std::string_view key);

// The native path for `path`, or nullopt with the last error set (ERROR_PATH_NOT_FOUND for
// an unmapped drive or network path, ERROR_INVALID_NAME for an empty path or device name).
std::optional<std::string> to_native_path(std::string_view path);

// A native path as a system path string: converted to the narrow code page, "/" kept (a path
// that begins with one "/" maps back to itself).
std::string from_native_path(std::string_view native);

} // namespace platform::base
