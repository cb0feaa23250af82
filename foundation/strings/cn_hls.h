#pragma once

#include "platform/gdi/records.h"

#include <cstdint>

// A colour in hue (degrees), lightness and saturation (0..255), with integer conversions.
struct CnHls {
    std::uint16_t hue { 0 };
    std::uint8_t saturation { 0 };
    std::uint8_t lightness { 0 };

    CnHls() = default;
    explicit CnHls(platform::gdi::COLORREF color) { from_colorref(color); }

    void from_colorref(platform::gdi::COLORREF color);
    platform::gdi::COLORREF to_colorref() const;

    void set_hue(std::uint16_t h) { hue = h; }
    void set_saturation(std::uint8_t s) { saturation = s; }
    void set_lightness(std::uint8_t l) { lightness = l; }
    // The same operation as CnHsv::set_value.
    void set_value(std::uint8_t l) { lightness = l; }
};

static_assert(sizeof(CnHls) == 4);
