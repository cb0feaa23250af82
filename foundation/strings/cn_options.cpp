/*
 * Reads option text into a map of upper-case keys and their values, and looks values up by a list
 * of alternative keys. parse walks the text one item at a time: a marker ('/' or '-'), then '=',
 * then the value. get upper-cases its key list so that it matches the stored keys.
 */
#include "foundation/strings/cn_options.h"

namespace {

constexpr char kBlanks[] = " \t\n\r";

} // namespace

CnOptions::CnOptions(char const* text)
{
    if (text) parse(text);
}

void CnOptions::parse(char const* text)
{
    m_items.clear();
    CnString s(text);
    s.trim(kBlanks);
    while (!s.is_empty()) {
        int const i = s.find_first_of("/-");
        int const j = s.find('=');
        // If no marker or no '=' is left, the rest of the text is dropped.
        if (i < 0 || j < 0) return;
        // When '=' comes before the next marker, the item is read with an empty key and later
        // discarded.
        CnString key = j > i ? s.substr(s.next_index(i), j) : CnString();
        key.trim(kBlanks);
        s = s.substr(j + 1);
        s.trim_left(kBlanks);

        CnString value;
        char const quote = s.is_empty() ? 0 : s.c_str()[0];
        if (quote == '"' || quote == '\'') {
            int const close = s.find(quote, 1);
            if (close < 0) {
                value = s.substr(1);
                s.clear();
            } else {
                value = s.substr(1, close);
                s = s.substr(close + 1);
            }
        } else {
            // An unquoted value ends at the next '-' or '/', so a hyphen inside it starts a new
            // item.
            int const end = s.find_first_of("-/");
            if (end < 0) {
                value = s;
                s.clear();
            } else {
                value = s.substr(0, end);
                s = s.substr(end);
            }
        }
        value.trim(kBlanks);
        // Empty keys and empty values are dropped. Assignment makes a repeated key keep its last
        // value.
        if (!key.is_empty() && !value.is_empty()) {
            key.to_upper();
            m_items[key] = value;
        }
    }
}

bool CnOptions::get(CnString& result, char const* keys, char const* fallback) const
{
    CnString rest(keys);
    rest.to_upper();
    while (!rest.is_empty()) {
        CnString const key = split_first_of(rest, "|", rest);
        // Alternatives are tried in the order written, and the first stored one wins.
        if (key.is_empty()) continue;
        auto const it = m_items.find(key);
        if (it != m_items.end()) {
            result = it->second;
            return true;
        }
    }
    result = fallback;
    return false;
}
