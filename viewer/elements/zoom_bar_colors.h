#pragma once

#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/records.h"

// The zoom bar's colours. Every field holds a colour or kDefaultColor (0xFFFFFFFF): "derive it
// from the background".

// The colours of a bevelled (3-D) part: its colour, its face, two highlights, two shadows.
struct Color3DSet {
    platform::gdi::COLORREF color { 0xFFFFFFFFu };
    platform::gdi::COLORREF face { 0xFFFFFFFFu };
    platform::gdi::COLORREF highlight1 { 0xFFFFFFFFu };
    platform::gdi::COLORREF highlight2 { 0xFFFFFFFFu };
    platform::gdi::COLORREF shadow1 { 0xFFFFFFFFu };
    platform::gdi::COLORREF shadow2 { 0xFFFFFFFFu };

    friend bool operator==(Color3DSet const&, Color3DSet const&) = default;
};

// One style block of the bar.
struct ZoomBarColors {
    platform::gdi::COLORREF background { 0xFFFFFFFFu };
    platform::gdi::COLORREF border { 0xFFFFFFFFu };
    platform::gdi::COLORREF tick { 0xFFFFFFFFu };
    platform::gdi::COLORREF tick2 { 0xFFFFFFFFu };
    Color3DSet thumb;
    Color3DSet shaft;

    friend bool operator==(ZoomBarColors const&, ZoomBarColors const&) = default;
};

// The configured block completed: a missing background is `default_background`; border and
// tick are the background lighter (dark backgrounds) or darker (light ones) by 80 and 110 of
// HLS lightness; tick2 the mean of background and tick; each 3-D set derives from the
// background.
ZoomBarColors CompleteZoomBarColors(
    ZoomBarColors const& configured, platform::gdi::COLORREF default_background);
// A 3-D set completed on `base`: colour, face, then highlights and shadows from the face's HSV
// value.
Color3DSet Complete3DSet(Color3DSet const& configured, platform::gdi::COLORREF base);
// The hover colour of a button drawn in `fore`: HLS lightness 255, or 32 darker when already
// above 245.
platform::gdi::COLORREF HoverColor(platform::gdi::COLORREF fore);

// Draws the bevelled rectangle `r` (right and bottom excluded) with the set's face, highlights
// (top and left) and shadows (bottom and right). The set must be complete.
void Draw3DFrame(platform::gdi::DeviceContext& dc, platform::gdi::Rect const& r, Color3DSet const& colors);
