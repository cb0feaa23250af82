/*
 * Converts GUIDs between the record and its braced upper-case text, parsing through
 * detail::parse_guid.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace platform::com {

std::optional<GUID> guid_from_string(std::string_view text)
{
    return detail::parse_guid(text);
}

std::optional<GUID> guid_from_string(std::u16string_view text)
{
    std::string narrow;
    for (char16_t c : text) {
        // GUID text is ASCII, so any wider code unit rejects the text; the rest narrow without
        // loss.
        if (c > 0x7F) return std::nullopt;
        narrow += static_cast<char>(c);
    }
    return detail::parse_guid(narrow);
}

std::string to_string(GUID const& g)
{
    // 38 characters plus the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
        g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
        g.Data4[7]);
    return text;
}

std::u16string to_u16string(GUID const& id)
{
    std::string narrow = to_string(id);
    return { narrow.begin(), narrow.end() };
}

} // namespace platform::com
