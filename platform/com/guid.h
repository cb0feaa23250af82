#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Globally unique ids of classes, interfaces, services and categories: the platform's 16-byte
// record (a 32-bit, two 16-bit and eight 8-bit fields, the first three little-endian when
// stored) and its text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
namespace platform::com {

struct GUID {
    std::uint32_t Data1 { 0 };
    std::uint16_t Data2 { 0 };
    std::uint16_t Data3 { 0 };
    std::uint8_t Data4[8] {};

    friend constexpr bool operator==(GUID const&, GUID const&) = default;
};
static_assert(sizeof(GUID) == 16 && alignof(GUID) == 4 && offsetof(GUID, Data4) == 8);

using IID = GUID;
using CLSID = GUID;

namespace detail {

constexpr int hex_value(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" with or without braces.
constexpr std::optional<GUID> parse_guid(std::string_view text)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16] {};
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g;
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8
        | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

} // namespace detail

// A GUID from its text in source code: guid("48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111"). A malformed
// text fails to compile when used in a constant expression.
consteval GUID guid(std::string_view text)
{
    auto g = detail::parse_guid(text);
    if (!g) throw "malformed GUID text";
    return *g;
}

// CLSIDFromString / IIDFromString: the braced text form (the braces may be left out); nullopt
// when malformed.
std::optional<GUID> guid_from_string(std::string_view text);
std::optional<GUID> guid_from_string(std::u16string_view text);
// StringFromGUID2: "{48B35AC2-CFCE-4DF7-8B39-C3EB6F5DD111}", upper-case hexadecimal.
std::string to_string(GUID const& id);
std::u16string to_u16string(GUID const& id);

inline constexpr GUID GUID_NULL {};
inline constexpr IID IID_NULL {};

} // namespace platform::com

template<>
struct std::hash<platform::com::GUID> {
    std::size_t operator()(platform::com::GUID const& g) const noexcept
    {
        std::uint64_t a = g.Data1 | std::uint64_t(g.Data2) << 32 | std::uint64_t(g.Data3) << 48;
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i)
            b = b << 8 | g.Data4[i];
        return std::hash<std::uint64_t> {}(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};
