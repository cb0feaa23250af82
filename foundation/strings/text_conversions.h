#pragma once

#include "platform/gdi/records.h"

#include <cstdint>

using platform::gdi::COLORREF;

// Conversions of option, style and property text. None fails loudly: unreadable text gives 0,
// 0.0, false or black. Integer results never overflow: out-of-range text saturates.

// Decimal text to a 32-bit integer, as the C library's strtol: leading white space skipped, an
// optional sign, digits up to the first non-digit. Null or no digits give 0; values beyond the
// 32-bit range saturate at INT32_MIN / INT32_MAX.
std::int32_t parse_int(char const* text);

// Text to double, as the C library's strtod in the "C" locale (leading white space, sign,
// decimal or "0x" hexadecimal forms, "inf", "nan"), whatever the process locale. Null or no
// number gives 0.0; overflow gives +-infinity.
double parse_double(char const* text);

// True for "1", "ok", "on" and "true" in any case (the whole text, untrimmed); false for
// anything else, null and the empty text.
bool parse_bool(char const* text);

// A colour: "#RRGGBB", three decimal numbers ("255.128.0", "255 128 0") or a name of the colour
// table (English, system or Japanese names, in any ASCII case, in the active code page).
// Unreadable text gives 0, which is also black.
COLORREF parse_color(char const* text);

// The pointer past leading spaces and tabs; null gives null.
char const* skip_blanks(char const* text);
// The start of the trailing run of spaces and tabs (the trimmed end); null gives null.
char const* find_trailing_blanks(char const* text);

// A double truncated toward zero into the 32-bit range: NaN gives 0, values (and infinities)
// beyond the range saturate at INT32_MIN / INT32_MAX. For converting computed or parsed
// doubles without undefined behaviour.
std::int32_t clamp_to_int32(double value);
