#pragma once

#include "container/vrk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads every entry of an opened container through a look-up of its name, whole and from
// offset 1; traps when an entry the table lists cannot be described.
inline void walk_container(VRK& box)
{
    std::vector<char> name(std::size_t(box.get_max_path()) + 1);
    for (int i = 0; i < box.get_max_file(); ++i) {
        platform::base::FILETIME time;
        std::uint32_t attributes = 0;
        std::uint32_t length = 0;
        if (!box.get_file_info(i, time, attributes, length, name.data())) __builtin_trap();
        VRK_FILE* file = box.lookup_inner_file(name.data());
        if (!file) continue; // freed blocks, or names a case-insensitive neighbour shadows
        std::vector<std::byte> content(file->get_file_size());
        file->read(content.data(), 0, VRK_FILE::kWholeFile);
        file->read(content.data(), 1, VRK_FILE::kWholeFile);
        file->close();
    }
}
