#include "foundation/system/volumes.h"

#include "platform/base/volumes.h"

#include <mutex>

bool list_drive_roots(std::vector<CnString>& roots, int drive_type)
{
    roots.clear();
    if (load_volume_api() == VolumeApiState::Available)
        return false; // never reached: there are no volume functions to enumerate with
    for (auto const& drive : platform::base::logical_drive_roots()) {
        if (drive_type == kDriveTypeAll || static_cast<int>(drive.type) == drive_type)
            roots.emplace_back(drive.root.c_str());
    }
    return true;
}

bool list_volumes(std::vector<CnWString>& names, int drive_type)
{
    (void)drive_type;
    names.clear();
    return load_volume_api() == VolumeApiState::Available;
}

CnWString find_volume_mount_path(char16_t const* volume_name)
{
    (void)volume_name;
    return CnWString();
}

VolumeApiState load_volume_api()
{
    static std::once_flag once;
    static VolumeApiState state = VolumeApiState::NotLookedUp;
    std::call_once(once, [] {
        // Unavailable first, as a failed look-up leaves it; this platform offers none of the
        // wide volume functions, so the state stays there.
        state = VolumeApiState::Unavailable;
    });
    return state;
}
