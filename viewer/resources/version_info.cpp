/*
 * Builds and reads a version block that holds only the fixed file information.
 * make_version_resource writes the header, the UTF-16 key and the 52-byte record in the order
 * parse_version_resource checks them, so a block it makes parses back to the same four numbers.
 * get16 and get32 read little-endian values without bounds checks, so the parser checks sizes
 * before reading. version_id turns the four numbers into one decimal-packed integer.
 */
#include "viewer/resources/version_info.h"

#include "viewer/resources/little_endian.h"

#include <string_view>

namespace {

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::size_t kFixedSize = 52;
constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
// 6 bytes of lengths and type, the key with its terminator, padded to 4 bytes.
constexpr std::size_t kFixedOffset = (6 + (kKey.size() + 1) * 2 + 3) / 4 * 4;

// Assembles two bytes low byte first; `at + 1` must lie inside `b`.
std::uint32_t get16(std::span<std::byte const> b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8;
}
std::uint32_t get32(std::span<std::byte const> b, std::size_t at)
{
    return get16(b, at) | get16(b, at + 2) << 16;
}

} // namespace

std::vector<std::byte> make_version_resource(
    std::uint16_t major, std::uint16_t minor, std::uint16_t third, std::uint16_t fourth)
{
    std::vector<std::byte> out;
    // The total is 40 + 52 = 92. The header and key end at byte 38, and the padding loop below
    // fills bytes 38 and 39.
    put_le16(out, std::uint32_t(kFixedOffset + kFixedSize));
    put_le16(out, kFixedSize);
    put_le16(out, 0);
    for (char16_t c : kKey)
        put_le16(out, c);
    put_le16(out, 0);
    while (out.size() < kFixedOffset)
        out.push_back(std::byte(0));
    // Each pair is written twice into the record. The parser reads only the first pair, at record
    // offsets 8 and 12.
    std::uint32_t const ms = std::uint32_t(major) << 16 | minor;
    std::uint32_t const ls = std::uint32_t(third) << 16 | fourth;
    for (std::uint32_t v :
        { kFixedSignature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, 2u, 0u, 0u, 0u })
        put_le32(out, v);
    return out;
}

std::optional<FileVersion> parse_version_resource(std::span<std::byte const> block)
{
    // The last byte read below is byte 55, which is inside the first 92 bytes. That makes this
    // check enough to keep every read in range.
    if (block.size() < kFixedOffset + kFixedSize) return std::nullopt;
    std::size_t const length = get16(block, 0);
    // The stored length may be less than the span but never more. Any bytes after the fixed record
    // are ignored.
    if (length < kFixedOffset + kFixedSize || length > block.size()) return std::nullopt;
    if (get16(block, 2) < kFixedSize) return std::nullopt;
    for (std::size_t i = 0; i <= kKey.size(); ++i) {
        char16_t const expected = i < kKey.size() ? kKey[i] : u'\0';
        if (get16(block, 6 + i * 2) != expected) return std::nullopt;
    }
    if (get32(block, kFixedOffset) != kFixedSignature) return std::nullopt;
    std::uint32_t const ms = get32(block, kFixedOffset + 8);
    std::uint32_t const ls = get32(block, kFixedOffset + 12);
    return FileVersion { std::uint16_t(ms >> 16), std::uint16_t(ms & 0xFFFF), std::uint16_t(ls >> 16),
        std::uint16_t(ls & 0xFFFF) };
}

std::int32_t version_id(FileVersion const& v)
{
    std::uint32_t const id = ((std::uint32_t(v.major) * 100u + v.minor) * 10000u + v.third) * 10u + v.fourth;
    return static_cast<std::int32_t>(id);
}
