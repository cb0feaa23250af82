#pragma once

#include "foundation/values/xn_value_type.h"

#include <cstdint>
#include <string>
#include <string_view>

// The text readers and writers of typed values. Text is UTF-16; nothing throws.

// Spaces trimmed; "0x" and hexadecimal digits (either case) up to the first other character,
// or a decimal number with an optional sign (a negative number gives its two's complement,
// a number too large gives the largest value). False when no digit is read.
bool parse_uint64(std::u16string_view text, uint64_t& value);

// Up to `count` numbers in the form "(a,b,...)": spaces trimmed, "(" required, each number read
// with parse_uint64, missing numbers 0, the closing ")" optional, nothing may follow it.
// An empty item ends the list early.
bool parse_int_tuple(std::u16string_view text, int32_t* values, int count);

// Spaces trimmed; "0x" and hexadecimal digits give the double's bit pattern, anything else is
// read as decimal text. False when nothing is read.
bool parse_wide_double(std::u16string_view text, double& value);

// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case), and its reader,
// which requires the braces and exactly that shape (either case).
std::u16string guid_to_text(XnGuid const& guid);
bool parse_guid(std::u16string_view text, XnGuid& guid);

// ASCII text widened to UTF-16, and UTF-16 narrowed to ASCII (other units become '?').
std::u16string ascii_to_wide(std::string_view text);
std::string wide_to_ascii(std::u16string_view text);
