#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The process's narrow code page: how narrow text (the system's "ANSI" strings) is stepped,
// case-mapped, compared and converted to and from UTF-16. UTF-8 by default; CP932 can be
// chosen. Wide text is UTF-16 on char16_t.
namespace platform::base::codepage {

enum class CodePage { Utf8 = 65001, Cp932 = 932 };

// The active code page of the process. set_active() is meant for start-up and tests; it is
// not synchronised against concurrent text operations.
CodePage active();
void set_active(CodePage);

// True when `byte` starts a multi-byte character in the active code page.
bool is_lead_byte(unsigned char byte);

// Bytes taken by the character that starts at text[0], between 1 and text.size() (a
// truncated or malformed sequence counts as one byte); 0 for empty text.
size_t char_length(std::string_view text);

// Upper and lower case of single-byte (ASCII) letters; multi-byte characters are left alone.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Comparisons with the sign of the result in -1, 0, 1. compare() orders multi-byte characters
// as units of the active code page; compare_no_case() does the same after to_lower().
int compare(std::string_view a, std::string_view b);
int compare_no_case(std::string_view a, std::string_view b);

// Conversions between the active code page and UTF-16. Unconvertible input becomes U+FFFD
// (narrow to wide) or '?' (wide to narrow); nothing throws.
std::u16string to_wide(std::string_view narrow);
std::string to_narrow(std::u16string_view wide);
// The same in a given code page, whatever the active one.
std::u16string to_wide(std::string_view narrow, CodePage page);
std::string to_narrow(std::u16string_view wide, CodePage page);

// Lower and upper case of one UTF-16 unit by the Unicode simple case mapping (independent of
// the narrow code page); surrogates and units without a mapping are returned unchanged.
char16_t to_lower(char16_t unit);
char16_t to_upper(char16_t unit);

} // namespace platform::base::codepage
