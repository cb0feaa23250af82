/*
 * Lays out and draws text with the context's font. Strings become code points, are measured by
 * summing glyph advances, and are drawn glyph by glyph through a Painter that blends each glyph's
 * coverage in the text colour. text_out places one line by the context's alignment flags and can
 * move the current position. draw_text strips mnemonic marks, splits, tab-expands and word-wraps
 * the text into lines. It then either reports the box those lines need or draws them clipped to
 * the rectangle, between a save and a restore of the context state. Narrow strings are first
 * widened through the code page.
 */
#include "platform/gdi/text.h"

#include "platform/base/codepage.h"
#include "platform/gdi/painter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace platform::gdi {

namespace {

using detail::Painter;

Font const& font_of(DeviceContext const& dc)
{
    return *dc.font();
}

// Draws the code points with the cell's top-left at (left, top).
void draw_line(
    Painter const& painter, Font const& font, std::u32string_view text, int left, int top, COLORREF color)
{
    int pen = left;
    // The cell's top plus the ascent gives the baseline that glyph rows hang from.
    int const baseline = top + font.ascent();
    for (char32_t c : text) {
        Glyph const& g = font.glyph(c);
        for (int gy = 0; gy < g.height; ++gy) {
            // g.top counts rows above the baseline, so bitmap row 0 lands at baseline - g.top.
            int const y = baseline - g.top + gy;
            for (int gx = 0; gx < g.width; ++gx) {
                unsigned const coverage = g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)];
                // Zero-coverage pixels are skipped; others are blended by their coverage, not
                // overwritten.
                if (coverage) painter.blend(pen + g.left + gx, y, color, coverage);
            }
        }
        // The pen moves by the glyph's advance, which can differ from its bitmap width.
        pen += g.advance;
    }
    LOGFONTA const& lf = font.logfont();
    // One pixel per 20 of font height, at least 1: height 24 gives 1, height 40 gives 2.
    int const thickness = std::max(1, font.height() / 20);
    // Rules run from left to the final pen position, so they cover exactly the advance width of
    // the text.
    auto rule = [&](int y) {
        for (int t = 0; t < thickness; ++t)
            for (int x = left; x < pen; ++x)
                painter.put(x, y + t, color);
    };
    if (lf.lfUnderline)
        rule(std::min(baseline + std::max(1, font.descent() / 3), top + font.height() - thickness));
    if (lf.lfStrikeOut) rule(baseline - font.ascent() / 3);
}

int width_of(Font const& font, std::u32string_view text)
{
    int w = 0;
    for (char32_t c : text)
        w += font.glyph(c).advance;
    return w;
}

int average_width(Font const& font)
{
    // At least 1 because expand_tabs divides by a multiple of it.
    return std::max(1, font.glyph(U'x').advance);
}

// Drops mnemonic marks: "&x" becomes "x", "&&" becomes "&".
std::u32string strip_prefix(std::u32string_view text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'&') {
            // The character after & is kept whatever it is; a lone & at the end is dropped.
            if (i + 1 < text.size()) out.push_back(text[++i]);
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::u32string expand_tabs(std::u32string_view line, Font const& font)
{
    int const stop = 8 * average_width(font);
    // At least 1 so that the padding loop always advances.
    int const space = std::max(1, font.glyph(U' ').advance);
    std::u32string out;
    int x = 0;
    for (char32_t c : line) {
        if (c == U'\t') {
            // Pads with whole spaces until reaching the next stop, which can overshoot it. With
            // stop 56 and space 4, x=10 takes 12 spaces and ends at 58.
            int const next = (x / stop + 1) * stop;
            while (x < next) {
                out.push_back(U' ');
                x += space;
            }
            continue;
        }
        out.push_back(c);
        x += font.glyph(c).advance;
    }
    return out;
}

std::vector<std::u32string> split_lines(std::u32string_view text, unsigned format)
{
    std::vector<std::u32string> lines;
    if (format & DT_SINGLELINE) {
        std::u32string one;
        for (char32_t c : text)
            if (c != U'\r' && c != U'\n') one.push_back(c);
        lines.push_back(std::move(one));
        return lines;
    }
    std::u32string current;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t const c = text[i];
        if (c == U'\r' || c == U'\n') {
            lines.push_back(std::move(current));
            current.clear();
            // CR LF counts as one break; a lone CR or LF is a break of its own.
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            continue;
        }
        current.push_back(c);
    }
    // Text ending in a break yields a final empty line.
    lines.push_back(std::move(current));
    return lines;
}

// Breaks a line between words so that each piece fits `width` where it can.
void wrap(std::u32string const& line, Font const& font, int width, std::vector<std::u32string>& out)
{
    if (width_of(font, line) <= width) {
        // A line that fits is kept as it is, runs of spaces included.
        out.push_back(line);
        return;
    }
    std::u32string current;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] != U' ')
            ++j;
        std::u32string const word = line.substr(i, j - i);
        std::u32string const candidate = current.empty() ? word : current + U' ' + word;
        // A piece closes only when adding the word would overflow it, so a word wider than width
        // still gets a line to itself.
        if (!current.empty() && width_of(font, candidate) > width) {
            out.push_back(std::move(current));
            current = word;
        } else {
            current = candidate;
        }
        i = j;
        // Runs of spaces between words collapse to the single space that joins them.
        while (i < line.size() && line[i] == U' ')
            ++i;
    }
    out.push_back(std::move(current));
}

} // namespace

bool text_out(DeviceContext& dc, int x, int y, std::string_view text)
{
    return text_out(dc, x, y, std::u16string_view(base::codepage::to_wide(text)));
}

bool text_out(DeviceContext& dc, int x, int y, std::u16string_view text)
{
    if (!dc.target()) return false;
    Font const& font = font_of(dc);
    std::u32string const points = code_points(text);
    int const cx = width_of(font, points);
    unsigned const align = dc.text_align();
    // With TA_UPDATECP the given point is ignored and drawing starts at the current position.
    if (align & TA_UPDATECP) {
        x = dc.current_position().x;
        y = dc.current_position().y;
    }
    int left = x;
    // The TA_CENTER mask takes in the horizontal bits: centre shifts left by half the width, right
    // by the whole width, anything else stays left-aligned.
    switch (align & TA_CENTER) {
    case TA_CENTER:
        left = x - cx / 2;
        break;
    case TA_RIGHT:
        left = x - cx;
        break;
    default:
        break;
    }
    int top = y;
    // Likewise for the vertical bits: the baseline places y at the ascent, the bottom at the full
    // cell height, otherwise y is the top.
    switch (align & TA_BASELINE) {
    case TA_BASELINE:
        top = y - font.ascent();
        break;
    case TA_BOTTOM:
        top = y - font.height();
        break;
    default:
        break;
    }
    Painter painter(dc);
    // An opaque background fills the text's advance width over the full cell height before the
    // glyphs are blended over it.
    if (dc.bk_mode() == OPAQUE)
        painter.fill_rect(
            { left, top, left + cx, top + font.height() }, Brush(BS_SOLID, dc.bk_color(), HS_HORIZONTAL));
    draw_line(painter, font, points, left, top, dc.text_color());
    if (align & TA_UPDATECP) {
        // The position moves by the width for left alignment, back by it for right, and stays for
        // centre; y is unchanged.
        int const moved = (align & TA_CENTER) == TA_RIGHT ? -cx : ((align & TA_CENTER) == TA_CENTER ? 0 : cx);
        dc.move_to({ x + moved, y });
    }
    return true;
}

Size text_extent(DeviceContext const& dc, std::string_view text)
{
    return text_extent(dc, std::u16string_view(base::codepage::to_wide(text)));
}

Size text_extent(DeviceContext const& dc, std::u16string_view text)
{
    return font_of(dc).measure(text);
}

TextMetrics text_metrics(DeviceContext const& dc)
{
    Font const& font = font_of(dc);
    TextMetrics m;
    m.height = font.height();
    m.ascent = font.ascent();
    m.descent = font.descent();
    m.average_char_width = average_width(font);
    m.max_char_width = std::max(m.average_char_width, font.glyph(U'W').advance);
    return m;
}

int draw_text(DeviceContext& dc, std::string_view text, Rect& rect, unsigned format)
{
    return draw_text(dc, std::u16string_view(base::codepage::to_wide(text)), rect, format);
}

int draw_text(DeviceContext& dc, std::u16string_view text, Rect& rect, unsigned format)
{
    Font const& font = font_of(dc);
    std::u32string points = code_points(text);
    // Marks are stripped before the split, over the whole text.
    if (!(format & DT_NOPREFIX)) points = strip_prefix(points);
    std::vector<std::u32string> lines;
    for (std::u32string& line : split_lines(points, format)) {
        if (format & DT_EXPANDTABS) line = expand_tabs(line, font);
        // Word breaking applies only to multi-line text and uses the rectangle's width.
        if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE))
            wrap(line, font, rect.width(), lines);
        else
            lines.push_back(std::move(line));
    }
    int const line_height = font.height();
    int const total = line_height * int(lines.size());
    // Measuring returns before the target check, so it works on a context with nothing to draw
    // into; rect gets the widest line's width and the lines' total height.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto const& line : lines)
            widest = std::max(widest, width_of(font, line));
        rect.right = rect.left + widest;
        rect.bottom = rect.top + total;
        return total;
    }
    if (!dc.target()) return 0;
    int top = rect.top;
    // Vertical placement applies only to single-line text; multi-line text starts at the
    // rectangle's top.
    if (format & DT_SINGLELINE) {
        if (format & DT_BOTTOM)
            top = rect.bottom - line_height;
        else if (format & DT_VCENTER)
            top = rect.top + (rect.height() - line_height) / 2;
    }
    // The clip change is confined between this save and the restore below.
    int const saved = dc.save();
    if (!(format & DT_NOCLIP)) dc.intersect_clip_rect(rect);
    {
        // The painter lives in its own scope, so it ends before the context state is restored.
        Painter painter(dc);
        for (auto const& line : lines) {
            int const w = width_of(font, line);
            int left = rect.left;
            if (format & DT_CENTER)
                left = rect.left + (rect.width() - w) / 2;
            else if (format & DT_RIGHT)
                left = rect.right - w;
            if (dc.bk_mode() == OPAQUE)
                painter.fill_rect({ left, top, left + w, top + line_height },
                    Brush(BS_SOLID, dc.bk_color(), HS_HORIZONTAL));
            draw_line(painter, font, line, left, top, dc.text_color());
            top += line_height;
        }
    }
    dc.restore(saved);
    // A single line reports its line height; otherwise the total height of all lines.
    return (format & DT_SINGLELINE) ? line_height : total;
}

} // namespace platform::gdi
