/*
 * Paints the viewer's fixed overlays with GDI calls: a centred logo, a four-dot status row 45
 * pixels below the centre, a word-wrapped message centred 60 pixels below the centre, and a
 * progress bar in the lower-right corner. Each Draw method checks its own visibility flag and
 * reads state set earlier through the setters. Status and progress first fill their own background
 * in the base colour, and text and frames use Contrast() so they stay readable on it.
 */
#include "viewer/control/view_decor.h"

#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/font.h"
#include "platform/gdi/packed_dib.h"
#include "platform/gdi/shapes.h"
#include "platform/gdi/text.h"
#include "viewer/control/viewer_resources.h"

#include <algorithm>

using namespace platform::gdi;

namespace {

constexpr int kProgressWidth = 104;
constexpr int kProgressHeight = 10;
constexpr int kDotSize = 6;
constexpr int kDotGap = 6;

Point centre_of(Rect const& area)
{
    // Integer halving truncates: an area from 0 to 101 gives a centre of 50.
    return { area.left + (area.right - area.left) / 2, area.top + (area.bottom - area.top) / 2 };
}

} // namespace

void CViewDecor::LoadLogo()
{
    m_logo = load_bitmap(viewer_module(), viewer_res::IDB_LOGO);
}

void CViewDecor::Free()
{
    m_logo.reset();
}

void CViewDecor::SetProgress(std::int32_t done, std::int32_t total)
{
    m_done = done;
    m_total = total;
}

COLORREF CViewDecor::Contrast() const
{
    // The weights 30, 59 and 11 sum to 100, so lum is a weighted brightness times 100, and the
    // comparison with 128 * 100 needs no division. Pure red gives 7650, below 12800, so white is
    // chosen.
    int const lum = red_of(m_base) * 30 + green_of(m_base) * 59 + blue_of(m_base) * 11;
    return lum > 128 * 100 ? rgb(0, 0, 0) : rgb(255, 255, 255);
}

Rect CViewDecor::ProgressRect(Rect const& area) const
{
    // The box is inset 3 pixels from the right and bottom edges.
    return { area.right - 3 - kProgressWidth, area.bottom - 3 - kProgressHeight, area.right - 3,
        area.bottom - 3 };
}

void CViewDecor::DrawLogo(DeviceContext& dc, Rect const& area) const
{
    if (!m_logo) return;
    auto mem = DeviceContext::create_memory();
    mem->select(m_logo);
    int const w = m_logo->width(), h = m_logo->height();
    Point const c = centre_of(area);
    // Copies the whole bitmap so that its middle lands on the area's centre.
    bit_blt(dc, c.x - w / 2, c.y - h / 2, w, h, mem.get(), 0, 0, SRCCOPY);
}

void CViewDecor::DrawStatus(DeviceContext& dc, Rect const& area) const
{
    if (!m_status_visible) return;
    Point const c = centre_of(area);
    int const y = c.y + 45;
    // Four dots and three gaps: 4 * 6 + 3 * 6 = 42 pixels.
    int const width = 4 * kDotSize + 3 * kDotGap;
    // A 2-pixel margin around the row is cleared in the base colour, so earlier dots are painted
    // over before redrawing.
    fill_rect(
        dc, { c.x - width / 2 - 2, y - 2, c.x + width / 2 + 2, y + kDotSize + 2 }, *Brush::solid(m_base));
    for (int i = 0; i < 4; ++i) {
        int const x = c.x - width / 2 + i * (kDotSize + kDotGap);
        // The dot at m_status_dot is lit amber; AdvanceStatus moves it along.
        COLORREF const colour = i == m_status_dot ? rgb(255, 200, 40) : Contrast();
        fill_rect(dc, { x, y, x + kDotSize, y + kDotSize }, *Brush::solid(colour));
    }
}

void CViewDecor::DrawText(DeviceContext& dc, Rect const& area) const
{
    if (!m_text_visible || m_text.empty()) return;
    auto previous_font = dc.select(Font::create(make_logfont(-14, 400, "DejaVu Sans")));
    COLORREF const previous_colour = dc.set_text_color(Contrast());
    int const previous_mode = dc.set_bk_mode(TRANSPARENT);
    // This first pass, with DT_CALCRECT, only measures: it sets the bottom for text wrapped at the
    // area width less 8. std::max keeps the width from going negative in tiny areas.
    Rect measure { 0, 0, std::max(0, area.right - area.left - 8), 0 };
    draw_text(dc, m_text, measure, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    int const h = measure.bottom - measure.top;
    Point const c = centre_of(area);
    // The box is as tall as the measured text and centred on a point 60 pixels below the area
    // centre. Its 4-pixel side margins match the measured width.
    Rect box { area.left + 4, c.y + 60 - h / 2, area.right - 4, c.y + 60 - h / 2 + h };
    draw_text(dc, m_text, box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    // Restores mode, colour and font in the reverse order of setting them, leaving the context as
    // it was handed in.
    dc.set_bk_mode(previous_mode);
    dc.set_text_color(previous_colour);
    dc.select(previous_font);
}

void CViewDecor::DrawProgress(DeviceContext& dc, Rect const& area) const
{
    if (!m_progress_visible) return;
    Rect const r = ProgressRect(area);
    fill_rect(dc, r, *Brush::solid(Contrast()));
    Rect inner { r.left + 1, r.top + 1, r.right - 1, r.bottom - 1 };
    fill_rect(dc, inner, *Brush::solid(m_base));
    // Without a positive total, only the empty frame is drawn, and no division by zero occurs.
    if (m_total > 0) {
        // Example: 30 done of 120 gives 0.25, so the bar fills 25 of the 100 pixels inside the
        // inner rectangle's one-pixel margin.
        double const part = std::clamp(double(m_done) / double(m_total), 0.0, 1.0);
        Rect bar { inner.left + 1, inner.top + 1, inner.left + 1 + int((inner.right - inner.left - 2) * part),
            inner.bottom - 1 };
        fill_rect(dc, bar, *Brush::solid(rgb(80, 160, 255)));
    }
}
