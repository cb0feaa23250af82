#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian numbers appended to a byte block, as the resource and file layouts store them.
inline void put_le16(std::vector<std::byte>& out, std::uint32_t v)
{
    out.push_back(std::byte(v & 0xFF));
    out.push_back(std::byte((v >> 8) & 0xFF));
}

inline void put_le32(std::vector<std::byte>& out, std::uint32_t v)
{
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}
