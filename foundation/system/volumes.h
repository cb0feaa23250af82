#pragma once

#include "foundation/strings/cn_string.h"
#include "foundation/strings/cn_wstring.h"

#include <vector>

// Drive and volume enumeration behind CD-ROM address resolution. This platform has no wide
// volume functions: load_volume_api() settles on Unavailable and drive roots come from the
// platform's drive list (mapped drive letters and CD-ROM mount points). Any thread.

enum class VolumeApiState { NotLookedUp, Available, Unavailable };

constexpr int kDriveTypeAll = -1;
constexpr int kDriveTypeCdrom = 5;

// Empties `roots`, then adds the root paths ("D:\", or "/mnt/cd/" for a CD-ROM mount point
// without a drive letter) of the drives of `drive_type` (kDriveTypeAll for every drive), in
// the platform's order. True when the drives could be listed, also when none matches.
bool list_drive_roots(std::vector<CnString>& roots, int drive_type);

// Empties `names`; false, since the wide volume functions are unavailable here.
bool list_volumes(std::vector<CnWString>& names, int drive_type);

// The drive root or mount folder of a volume name; always empty here (no volume names).
CnWString find_volume_mount_path(char16_t const* volume_name);

// Looks the wide volume functions up once (under a process-wide lock) and answers the stored
// state on every later call.
VolumeApiState load_volume_api();
