#pragma once

#include "platform/gdi/font.h"
#include "platform/gdi/records.h"

#include <cstdint>

// What KxImage::DrawStringEx draws: a text in a font and colour, optionally on a background
// box. Copied whole by assignment. InitTextInfo gives the defaults.
struct tagKxTextInfo {
    char text[4096]; // zero-terminated, in the process's code page; "\n" breaks lines
    platform::gdi::LOGFONTA lfont;
    platform::gdi::COLORREF fcolor; // text colour
    platform::gdi::COLORREF bcolor; // background box colour
    float b_opacity; // transparency of the box and text: 0 opaque, 1 invisible
    uint8_t b_outline; // non-zero: paint the background box
    uint8_t b_round; // box margin in pixels around the text
    uint8_t align; // DT_LEFT, DT_CENTER or DT_RIGHT of the lines within the box
    uint8_t smooth; // non-zero: blend the text's anti-aliased edges
};

using KxTextInfo = tagKxTextInfo;
