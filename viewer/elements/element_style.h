#pragma once

#include "foundation/strings/cn_options.h"
#include "foundation/strings/cn_string.h"
#include "platform/gdi/records.h"

#include <cstdint>

// Reading and writing the items of the visual parts' style strings ("/key=value"): colours
// as "#RRGGBB" (or any text the colour parser reads), integers, and "def"/"default" for a value
// derived from the background. Written items end in a blank: "/key=#RRGGBB ", "/key=%d ",
// "/key=default ".
namespace element_style {

using platform::gdi::COLORREF;

// A style colour that is not set: the part derives it.
inline constexpr COLORREF kDefaultColor = 0xFFFFFFFFu;

// "def" or "default" (any case): kDefaultColor; anything else through the colour parser (black
// for text it cannot read).
COLORREF ParseColorValue(CnString const& value);
// Reads `keys` (alternatives separated by "|") into `field` when present; answers whether it was.
bool ReadColor(CnOptions const& options, char const* keys, COLORREF& field);
// "true", "on" or "yes" after trimming, in any case.
bool IsTrueValue(CnString const& value);

// "/key=#RRGGBB " (red, green, blue), or "/key=default " for kDefaultColor.
CnString WriteColorValue(char const* key, COLORREF color);
// "/key=%d ".
CnString WriteIntValue(char const* key, std::int32_t value);
// Blanks, tabs and line ends taken off both ends.
CnString TrimStyle(CnString text);

// `color` with its HSV value moved by `amount` away from the middle: up when the value is at
// most 128, else down; kept within 0..255.
COLORREF ShiftValue(COLORREF color, int amount);

} // namespace element_style
