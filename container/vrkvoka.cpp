#include "container/vrkvoka.h"

#include "platform/base/codepage.h"

#include <algorithm>
#include <string_view>

using namespace platform::base;

std::string VRKVOKA::normalise_name(char const* name)
{
    // Names of single bytes below 128 (tile paths) are normalised byte by byte in one pass:
    // each byte is a character of its own in every code page.
    std::string_view const text(name);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            else if (c == '\\')
                c = '/';
        }
        return out;
    }
    std::string const lower = codepage::to_lower(name);
    std::string out;
    out.reserve(lower.size());
    std::string_view rest(lower);
    // A trail byte 0x5C of a double-byte character is not a backslash.
    while (!rest.empty()) {
        std::size_t length = codepage::char_length(rest);
        if (length == 0) length = 1;
        if (length == 1 && rest[0] == '\\')
            out.push_back('/');
        else
            out.append(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return out;
}

VRK_FILE* VRKVOKA::create_inner_file(char const* name)
{
    if (!name) return nullptr;
    return VRK::create_inner_file(normalise_name(name).c_str());
}

VRK_FILE* VRKVOKA::lookup_inner_file(char const* name) const
{
    if (!name) return nullptr;
    return VRK::lookup_inner_file(normalise_name(name).c_str());
}
