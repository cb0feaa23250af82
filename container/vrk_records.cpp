/*
 * Converts the container header and the table entries to and from fixed little-endian byte
 * layouts, whatever the host's byte order, using the local put and get helpers. The header takes
 * kSize bytes, with the magic at 0 and the fields from byte 16 on. An entry has kFixedSize fixed
 * bytes followed by a name field that fills the rest of the span.
 */
#include "container/vrk_fatentry.h"
#include "container/vrk_fileheader.h"

#include <algorithm>
#include <cstring>

namespace {

void put_u16(std::byte* out, std::uint16_t value)
{
    out[0] = std::byte(value & 0xFF);
    out[1] = std::byte(value >> 8);
}

void put_u32(std::byte* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::byte((value >> (8 * i)) & 0xFF);
}

std::uint16_t get_u16(std::byte const* in)
{
    return std::uint16_t(unsigned(in[0]) | (unsigned(in[1]) << 8));
}

std::uint32_t get_u32(std::byte const* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(in[i]) << (8 * i);
    return value;
}

} // namespace

VRK_FILEHEADER VRK_FILEHEADER::make(std::uint16_t max_name, std::uint8_t value_a, std::uint8_t value_b)
{
    VRK_FILEHEADER header;
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.value_b = value_b;
    header.value_a = value_a;
    header.max_name = max_name;
    // A new container's table starts and ends at kAreaSize, so it holds no entries yet.
    header.table_offset = kAreaSize;
    header.table_end = kAreaSize;
    return header;
}

bool VRK_FILEHEADER::has_magic() const
{
    return std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

std::array<std::byte, VRK_FILEHEADER::kSize> VRK_FILEHEADER::encode() const
{
    std::array<std::byte, kSize> out {};
    std::memcpy(out.data(), magic, 16);
    // value_b is stored at byte 16, before value_a, which is the reverse of the order of make's
    // arguments.
    out[16] = std::byte(value_b);
    out[17] = std::byte(value_a);
    put_u16(&out[18], max_name);
    put_u32(&out[20], entry_count);
    put_u32(&out[24], table_offset);
    put_u32(&out[28], table_end);
    put_u32(&out[32], commit_counter);
    return out;
}

VRK_FILEHEADER VRK_FILEHEADER::decode(std::span<std::byte const, kSize> bytes)
{
    VRK_FILEHEADER header;
    std::memcpy(header.magic, bytes.data(), 16);
    header.value_b = std::uint8_t(bytes[16]);
    header.value_a = std::uint8_t(bytes[17]);
    header.max_name = get_u16(&bytes[18]);
    header.entry_count = get_u32(&bytes[20]);
    header.table_offset = get_u32(&bytes[24]);
    header.table_end = get_u32(&bytes[28]);
    header.commit_counter = get_u32(&bytes[32]);
    return header;
}

void VRK_FATENTRY::encode(std::span<std::byte> out) const
{
    // Zeroing the span first pads the name with NUL bytes out to the span's end.
    std::fill(out.begin(), out.end(), std::byte { 0 });
    put_u32(&out[0], time.dwLowDateTime);
    put_u32(&out[4], time.dwHighDateTime);
    put_u32(&out[8], attributes);
    put_u32(&out[12], offset);
    put_u32(&out[16], allocated_length);
    put_u32(&out[20], file_length);
    put_u32(&out[24], added);
    std::size_t const room = out.size() - kFixedSize;
    // At most room - 1 name bytes are copied, so the field always keeps at least one NUL: with 40
    // bytes of room, a 50-byte name keeps 39 bytes; with no room, nothing is copied.
    std::memcpy(&out[kFixedSize], name.data(), std::min(name.size(), room ? room - 1 : 0));
}

std::optional<VRK_FATENTRY> VRK_FATENTRY::decode(std::span<std::byte const> bytes)
{
    // The record must hold at least one name byte past the fixed part, and a name field with no
    // NUL is rejected instead of being read past its end.
    if (bytes.size() <= kFixedSize) return std::nullopt;
    auto const* name_field = reinterpret_cast<char const*>(&bytes[kFixedSize]);
    std::size_t const width = bytes.size() - kFixedSize;
    auto const* nul = static_cast<char const*>(std::memchr(name_field, 0, width));
    if (!nul) return std::nullopt;
    VRK_FATENTRY entry;
    entry.time.dwLowDateTime = get_u32(&bytes[0]);
    entry.time.dwHighDateTime = get_u32(&bytes[4]);
    entry.attributes = get_u32(&bytes[8]);
    entry.offset = get_u32(&bytes[12]);
    entry.allocated_length = get_u32(&bytes[16]);
    entry.file_length = get_u32(&bytes[20]);
    // The value that encode writes at byte 24 is not read back, so a decoded entry's added is 0.
    entry.added = 0;
    entry.name.assign(name_field, nul);
    return entry;
}
