/*
 * Converts packed RGB colours (red in the low byte) to integer hue, saturation and value, and
 * back. Value is the largest channel and saturation is the spread relative to it. to_colorref
 * splits the hue into six 60-degree sectors and builds each channel from v, p, q and t.
 */
#include "foundation/strings/cn_hsv.h"

#include <algorithm>

namespace {

platform::gdi::COLORREF rgb(int r, int g, int b)
{
    return static_cast<platform::gdi::COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

} // namespace

void CnHsv::from_colorref(platform::gdi::COLORREF color)
{
    int const r = static_cast<int>(color & 0xFF);
    int const g = static_cast<int>((color >> 8) & 0xFF);
    int const b = static_cast<int>((color >> 16) & 0xFF);
    int const max = std::max({ r, g, b });
    int const min = std::min({ r, g, b });
    int const d = max - min;
    value = static_cast<std::uint8_t>(max);
    saturation = static_cast<std::uint8_t>(max == 0 ? 0 : d * 255 / max);
    if (saturation == 0) {
        hue = 0;
        return;
    }
    // Pure green gives rt and bt of 60 and gt of 0, so the green branch gives 60 - 60 + 120 = 120.
    int const bt = (max - b) * 60 / d;
    int const gt = (max - g) * 60 / d;
    int const rt = (max - r) * 60 / d;
    int h;
    if (r == max)
        h = bt - gt;
    else if (g != max)
        h = gt - rt + 240;
    else
        h = rt - bt + 120;
    // Exactly 360 is kept as it is rather than wrapped; to_colorref treats it as hue 0.
    if (h < 0)
        h += 360;
    else if (h > 360)
        h -= 360;
    hue = static_cast<std::uint16_t>(h);
}

platform::gdi::COLORREF CnHsv::to_colorref() const
{
    int const s = saturation;
    int const v = value;
    if (s == 0) return rgb(v, v, v);
    // Hue times 6, divided by 360, picks the sector (hue/60), and the remainder f is the position
    // inside that sector scaled to 0..359. For example, hue 30 with saturation and value 255 gives
    // sector 0, f 180, p 0 and t 128, so the result is orange 255, 128, 0.
    int const k = hue * 6;
    int sector = k / 360;
    int const f = k % 360;
    // Hue 360 is the red of hue 0, not the magenta that the fall-through sector would give.
    if (sector == 6) sector = 0;
    int const p = (255 - s) * v / 255;
    int const q = (255 - s * f / 360) * v / 255;
    int const t = (255 - s * (360 - f) / 360) * v / 255;
    switch (sector) {
    case 0:
        return rgb(v, t, p);
    case 1:
        return rgb(q, v, p);
    case 2:
        return rgb(p, v, t);
    case 3:
        return rgb(p, q, v);
    case 4:
        return rgb(t, p, v);
    default:
        return rgb(v, p, q);
    }
}
