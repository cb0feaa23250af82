/*
 * Completes a style's colours from a background: any field still at kUnset takes a value derived
 * from the background, and fields the style set are kept. The border and tick lightness move 80
 * and 110 away from the background's lightness, and tick2 is their per-channel average. The thumb
 * and shaft sets take highlights and shadows from the HSV value of their face. HoverColor and
 * Draw3DFrame serve the bar's painting.
 */
#include "viewer/elements/zoom_bar_colors.h"

#include "foundation/strings/cn_hls.h"
#include "foundation/strings/cn_hsv.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"

#include <algorithm>

using namespace platform::gdi;

namespace {

constexpr COLORREF kUnset = 0xFFFFFFFFu;

COLORREF with_lightness(COLORREF color, int lightness)
{
    CnHls hls(color);
    // The clamp keeps lightness inside 0..255, which HoverColor needs when it asks for 255.
    hls.set_lightness(std::uint8_t(std::clamp(lightness, 0, 255)));
    return hls.to_colorref();
}

COLORREF with_value(COLORREF color, int value)
{
    CnHsv hsv(color);
    hsv.set_value(std::uint8_t(std::clamp(value, 0, 255)));
    return hsv.to_colorref();
}

void fill_or(COLORREF& field, COLORREF value)
{
    if (field == kUnset) field = value;
}

} // namespace

Color3DSet Complete3DSet(Color3DSet const& configured, COLORREF base)
{
    Color3DSet s = configured;
    fill_or(s.color, base);
    // The face falls back to the set's colour, which falls back to the base.
    fill_or(s.face, s.color);
    int const v = CnHsv(s.face).value;
    int h1 = 0, h2 = 0, s1 = 0, s2 = 0;
    // For example, v = 100 gives highlights 131 and 163 and shadows 32 and 64, while v = 240 gives
    // highlights 216 and 247.
    if (v <= 64) {
        h1 = v / 2 + 64;
        h2 = v / 2 + 96;
    } else if (v <= 192) {
        h1 = v + 31;
        h2 = v + 63;
    } else if (v > 224) {
        h1 = 224 - (v - 224) / 2;
        h2 = 255 - (v - 224) / 2;
    } else {
        h1 = 224;
        h2 = 255;
    }
    if (v <= 64) {
        s1 = int(32 + (64 - v) * 0.3);
        s2 = int((64 - v) * 0.3 + 64);
    } else if (v <= 128) {
        s1 = 32;
        s2 = 64;
    } else {
        s1 = v - 96;
        s2 = v - 64;
    }
    fill_or(s.highlight1, with_value(s.face, h1));
    fill_or(s.highlight2, with_value(s.face, h2));
    fill_or(s.shadow1, with_value(s.face, s1));
    fill_or(s.shadow2, with_value(s.face, s2));
    return s;
}

ZoomBarColors CompleteZoomBarColors(ZoomBarColors const& configured, COLORREF default_background)
{
    ZoomBarColors c = configured;
    fill_or(c.background, default_background);
    int const l = CnHls(c.background).lightness;
    // A light background gets darker lines: l = 200 gives a border at 120 and ticks at 90.
    fill_or(c.border, with_lightness(c.background, l <= 128 ? l + 80 : l - 80));
    fill_or(c.tick, with_lightness(c.background, l <= 128 ? l + 110 : l - 110));
    fill_or(c.tick2,
        rgb(std::uint8_t((red_of(c.background) + red_of(c.tick)) / 2),
            std::uint8_t((green_of(c.background) + green_of(c.tick)) / 2),
            std::uint8_t((blue_of(c.background) + blue_of(c.tick)) / 2)));
    c.thumb = Complete3DSet(c.thumb, c.background);
    c.shaft = Complete3DSet(c.shaft, c.background);
    return c;
}

COLORREF HoverColor(COLORREF fore)
{
    int const l = CnHls(fore).lightness;
    // A fore colour brighter than 245 hovers 32 darker; any other hovers at full lightness.
    return with_lightness(fore, l > 245 ? l - 32 : 255);
}

void Draw3DFrame(DeviceContext& dc, Rect const& r, Color3DSet const& colors)
{
    auto fill = [&](COLORREF colour, Rect const& box) {
        // Very small rectangles give empty boxes, which are skipped.
        if (!box.is_empty()) fill_rect(dc, box, *Brush::solid(colour));
    };
    int const l = r.left, t = r.top, rr = r.right, b = r.bottom;
    // The outer ring is highlight1 on the top and left and shadow1 on the bottom and right, the
    // inner ring uses highlight2 and shadow2, and the face fills the area inside both rings.
    fill(colors.highlight1, { l, t, rr - 1, t + 1 });
    fill(colors.highlight1, { l, t, l + 1, b - 1 });
    fill(colors.highlight2, { l + 1, t + 1, rr - 2, t + 2 });
    fill(colors.highlight2, { l + 1, t + 1, l + 2, b - 2 });
    fill(colors.shadow1, { l, b - 1, rr, b });
    fill(colors.shadow1, { rr - 1, t, rr, b });
    fill(colors.shadow2, { l + 1, b - 2, rr - 1, b - 1 });
    fill(colors.shadow2, { rr - 2, t + 1, rr - 1, b - 1 });
    fill(colors.face, { l + 2, t + 2, rr - 2, b - 2 });
}
