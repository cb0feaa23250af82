#pragma once

#include "platform/gdi/records.h"

#include <cstdint>

// A colour in hue (degrees, 0..360), saturation and value (0..255), with the integer
// conversions the visual parts use to derive shades. Hue 360 is the same red as hue 0.
struct CnHsv {
    std::uint16_t hue { 0 };
    std::uint8_t saturation { 0 };
    std::uint8_t value { 0 };

    CnHsv() = default;
    explicit CnHsv(platform::gdi::COLORREF color) { from_colorref(color); }

    void from_colorref(platform::gdi::COLORREF color);
    platform::gdi::COLORREF to_colorref() const;

    void set_hue(std::uint16_t h) { hue = h; }
    void set_saturation(std::uint8_t s) { saturation = s; }
    void set_value(std::uint8_t v) { value = v; }
};

static_assert(sizeof(CnHsv) == 4);
