#pragma once

#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"

#include <string_view>

// Text in the selected font, text colour, background mode and colour, and alignment. Narrow
// text is in the process's code page. Drawing is clipped like every other drawing.
namespace platform::gdi {

// Formatting flags of draw_text().
constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_WORDBREAK = 0x10;
constexpr unsigned DT_SINGLELINE = 0x20;
constexpr unsigned DT_EXPANDTABS = 0x40;
constexpr unsigned DT_NOCLIP = 0x100;
constexpr unsigned DT_CALCRECT = 0x400;
constexpr unsigned DT_NOPREFIX = 0x800;

struct TextMetrics {
    int height { 0 };
    int ascent { 0 };
    int descent { 0 };
    int average_char_width { 0 };
    int max_char_width { 0 };
};

// Draws a line of text with its reference point at (x, y): the alignment's horizontal part
// (TA_LEFT, TA_CENTER, TA_RIGHT) and vertical part (TA_TOP, TA_BASELINE, TA_BOTTOM) say where
// the point lies on the text's cell (extent wide, ascent + descent high). With an opaque
// background the cell is filled with the background colour first. With TA_UPDATECP the
// current position is the reference point and moves past the text.
bool text_out(DeviceContext& dc, int x, int y, std::string_view text);
bool text_out(DeviceContext& dc, int x, int y, std::u16string_view text);

// Width (the sum of the characters' advances) and height (ascent + descent) of a line of text in
// the selected font. The characters of ordinary upright faces stay inside that cell.
Size text_extent(DeviceContext const& dc, std::string_view text);
Size text_extent(DeviceContext const& dc, std::u16string_view text);
TextMetrics text_metrics(DeviceContext const& dc);

// Formatted text in `rect`: lines broken at "\r\n", "\n" and "\r" (with DT_WORDBREAK also
// between words that would pass the right edge; DT_SINGLELINE keeps one line), each placed left,
// centred or right in the rectangle, one font height apart from the top (DT_VCENTER and
// DT_BOTTOM place a single line vertically). "&" marks a mnemonic and is dropped ("&&" draws one)
// unless DT_NOPREFIX; DT_EXPANDTABS expands tabs to 8 average widths. Drawing is clipped to
// `rect` unless DT_NOCLIP. DT_CALCRECT draws nothing and sets `rect`'s right to left + the widest
// line and its bottom to top + the lines' height. Answers the height of the text, 0 for a failure.
int draw_text(DeviceContext& dc, std::string_view text, Rect& rect, unsigned format);
int draw_text(DeviceContext& dc, std::u16string_view text, Rect& rect, unsigned format);

} // namespace platform::gdi
