#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The module's version record (a VS_VERSIONINFO block holding the fixed file information) and
// the version number that GetVersionID answers.

struct FileVersion {
    std::uint16_t major { 0 };
    std::uint16_t minor { 0 };
    std::uint16_t third { 0 };
    std::uint16_t fourth { 0 };
};

// A version block with only the fixed file information: the 16-bit block length, value length
// 52, type 0, the key "VS_VERSION_INFO" in UTF-16, padding to 4 bytes, then the record.
std::vector<std::byte> make_version_resource(
    std::uint16_t major, std::uint16_t minor, std::uint16_t third, std::uint16_t fourth);

// The file version from a version block, checking the key, the lengths and the signature
// 0xFEEF04BD; nullopt for anything else.
std::optional<FileVersion> parse_version_resource(std::span<std::byte const> block);

// ((major * 100 + minor) * 10000 + third) * 10 + fourth, as a 32-bit number (5.0.0.2 is 50000002).
std::int32_t version_id(FileVersion const& version);
