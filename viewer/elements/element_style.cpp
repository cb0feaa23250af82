/*
 * Helpers shared by the element style parsers and writers. The reading side trims and lower-cases
 * values before comparing them. The writing side emits items that each end in a blank, which
 * TrimStyle later strips from the joined string. ShiftValue produces derived colours by moving the
 * HSV value.
 */
#include "viewer/elements/element_style.h"

#include "foundation/strings/cn_hsv.h"
#include "foundation/strings/text_conversions.h"

#include <algorithm>
#include <cstdio>

namespace element_style {

namespace {
constexpr char kTrim[] = " \t\n\r";
}

COLORREF ParseColorValue(CnString const& value)
{
    CnString lower = value;
    lower.trim(kTrim);
    lower.to_lower();
    if (lower == "def" || lower == "default") return kDefaultColor;
    // The lower-cased text is what reaches the parser, so hex digits and names arrive in lower
    // case.
    return parse_color(lower.c_str());
}

bool ReadColor(CnOptions const& options, char const* keys, COLORREF& field)
{
    CnString value;
    if (!options.get(value, keys)) return false;
    field = ParseColorValue(value);
    return true;
}

bool IsTrueValue(CnString const& value)
{
    CnString lower = value;
    lower.trim(kTrim);
    lower.to_lower();
    return lower == "true" || lower == "on" || lower == "yes";
}

CnString WriteColorValue(char const* key, COLORREF color)
{
    char text[32];
    // The buffer has room for the longer of "=#RRGGBB " and "=default ".
    if (color == kDefaultColor)
        std::snprintf(text, sizeof text, "=default ");
    else
        std::snprintf(text, sizeof text, "=#%02X%02X%02X ", platform::gdi::red_of(color),
            platform::gdi::green_of(color), platform::gdi::blue_of(color));
    return CnString("/") + key + text;
}

CnString WriteIntValue(char const* key, std::int32_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "=%d ", int(value));
    return CnString("/") + key + text;
}

CnString TrimStyle(CnString text)
{
    text.trim(kTrim);
    return text;
}

COLORREF ShiftValue(COLORREF color, int amount)
{
    CnHsv hsv(color);
    // Values up to 128 are brightened and higher ones darkened: with amount 80, value 100 becomes
    // 180 and value 200 becomes 120.
    int const v = hsv.value <= 128 ? hsv.value + amount : hsv.value - amount;
    hsv.set_value(std::uint8_t(std::clamp(v, 0, 255)));
    return hsv.to_colorref();
}

} // namespace element_style
