/*
 * Converts colours between packed RGB values (red in the low byte, blue in bits 16..23) and
 * integer hue, lightness and saturation, using integer arithmetic only. from_colorref takes
 * lightness as the midpoint of the brightest and darkest channels. to_colorref rebuilds each
 * channel from two bounds, m1 and m2, through channel, with the channels offset by 120 degrees.
 */
#include "foundation/strings/cn_hls.h"

#include <algorithm>

namespace {

// Piecewise ramp over one turn: it rises from m1 to m2 over 0..59, stays at m2 over 60..179, falls
// over 180..239 and stays at m1 from 240 on. The input is wrapped by one turn only.
int channel(int m1, int m2, int h)
{
    if (h < 0)
        h += 360;
    else if (h >= 360)
        h -= 360;
    if (h < 60) return m1 + (m2 - m1) * h / 60;
    if (h < 180) return m2;
    if (h >= 240) return m1;
    return m1 + (m2 - m1) * (240 - h) / 60;
}

} // namespace

void CnHls::from_colorref(platform::gdi::COLORREF color)
{
    int const r = static_cast<int>(color & 0xFF);
    int const g = static_cast<int>((color >> 8) & 0xFF);
    int const b = static_cast<int>((color >> 16) & 0xFF);
    int const max = std::max({ r, g, b });
    int const min = std::min({ r, g, b });
    int const l = (max + min) / 2;
    lightness = static_cast<std::uint8_t>(l);
    if (max == min) {
        hue = 0;
        saturation = 0;
        return;
    }
    int const d = max - min;
    // Pure red 0x0000FF gives l 127 and d 255, so saturation is 255 and the red branch gives hue
    // 0.
    saturation = static_cast<std::uint8_t>(l > 127 ? d * 255 / (510 - max - min) : d * 255 / (max + min));
    int h;
    if (r == max)
        h = (g - b) * 60 / d;
    else if (g != max)
        h = (r - g) * 60 / d + 240;
    else
        h = (b - r) * 60 / d + 120;
    if (h < 0)
        h += 360;
    else if (h >= 360)
        h -= 360;
    hue = static_cast<std::uint16_t>(h);
}

platform::gdi::COLORREF CnHls::to_colorref() const
{
    int const s = saturation;
    int const l = lightness;
    if (s == 0) return static_cast<platform::gdi::COLORREF>(l * 0x010101);
    // With saturation 255 and lightness 127, m2 is 510*127/255 = 254 and m1 is 0, so hue 0 comes
    // back as 254, 0, 0.
    int const m2 = l <= 127 ? (s + 255) * l / 255 : l + s - s * l / 255;
    int const m1 = 2 * l - m2;
    int const h = hue;
    int const r = channel(m1, m2, h + 120);
    int const g = channel(m1, m2, h);
    int const b = channel(m1, m2, h - 120);
    auto const clamp = [](int c) { return std::clamp(c, 0, 255); };
    return static_cast<platform::gdi::COLORREF>(clamp(r) | (clamp(g) << 8) | (clamp(b) << 16));
}
