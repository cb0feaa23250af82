#pragma once

#include "foundation/strings/cn_string.h"

#include <map>

// A dictionary read from an option or style text made of items such as "/KEY=value" or
// "-KEY=value" (a value optionally in single or double quotes). Keys are stored upper case,
// each once; a later item with the same key wins. Lookups accept alternative keys. Not
// synchronised: one thread at a time.
class CnOptions {
public:
    CnOptions() = default;
    // Parses `text` unless it is null.
    explicit CnOptions(char const* text);
    virtual ~CnOptions() = default;

    // Clears the dictionary and reads `text` (null reads nothing). Never fails: text that does
    // not fit the rules is skipped.
    void parse(char const* text);

    // The value of the first key present among `keys` ("bg_color|background-color|backcolor",
    // any case, empty alternatives skipped); otherwise `fallback` (null gives ""). Answers
    // whether a key was found.
    bool get(CnString& result, char const* keys, char const* fallback = nullptr) const;

    // The stored pairs, in key order.
    std::map<CnString, CnString> const& items() const { return m_items; }

private:
    std::map<CnString, CnString> m_items;
};
