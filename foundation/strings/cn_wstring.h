#pragma once

#include "foundation/strings/cn_basic_string.h"

class CnString;
class CnWString;
using CnWStringBuffer = CnBasicStringBuffer<CnWString>;

// The wide twin of CnString: UTF-16 text on char16_t, with the same shared, copied-on-write
// buffer. Positions are 16-bit units; searches step one unit at a time.
class CnWString : public CnBasicString<CnWString, char16_t> {
public:
    using CnBasicString::CnBasicString;
    using CnBasicString::operator=;

    CnWString() = default;
    // Converted from the active narrow code page.
    explicit CnWString(CnString const& narrow);
    explicit CnWString(char const* narrow);

    // Null clears; otherwise converted from the active code page.
    CnWString& operator=(char const* narrow);

    // Ordinal comparison by units: -1, 0 or 1.
    int compare(CnWString const& other) const;
    int compare(char16_t const* other) const;
    // 0 when equal ignoring case (units lower-cased one by one until they differ); negative
    // when this string sorts first. Null compares as empty.
    int compare_nocase(char16_t const* other) const;

    // In place, unit by unit, by the Unicode simple case mapping.
    CnWString& to_lower();
    CnWString& to_upper();

    CnWStringBuffer buffer(int n) { return CnWStringBuffer(*this, n); }

    // The text converted into the active code page.
    std::string to_narrow() const;
};

static_assert(sizeof(CnWString) == sizeof(void*));

CnWString operator+(CnWString const& a, CnWString const& b);
CnWString operator+(CnWString const& a, char16_t const* b);
CnWString operator+(char16_t const* a, CnWString const& b);

CnWString split_first_of(CnWString const& text, char16_t const* set, CnWString& rest);
