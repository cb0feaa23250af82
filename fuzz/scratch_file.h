#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Writes `size` bytes to the file at `path`, replacing it; true when every byte was written.
inline bool write_file(std::string const& path, std::uint8_t const* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}
