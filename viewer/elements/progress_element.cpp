/*
 * Draws the progress bar as a strip blended over whatever is already painted beneath it. Derive
 * computes the colours and alpha lazily from style values and the base colour, and recomputes them
 * after SetColor or ParseStyle. Each Draw captures the pixels under the bar and keeps them as the
 * backdrop unless they match what the last draw left there. It then paints the frame and fill into
 * a fresh bitmap, blends that with the backdrop by alpha, and captures the result for the next
 * comparison.
 */
#include "viewer/elements/progress_element.h"

#include "foundation/strings/cn_options.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace platform::gdi;
using element_style::kDefaultColor;

CProgressElement::~CProgressElement()
{
    Destroy();
}

void CProgressElement::Destroy()
{
    m_destroyed = true;
    m_backdrop.destroy();
    m_scratch.destroy();
    m_last_shown.clear();
}

void CProgressElement::ParseStyle(char const* style)
{
    CnOptions options(style);
    element_style::ReadColor(options, "background-color", m_style_background);
    element_style::ReadColor(options, "progress-color", m_style_progress);
    CnString alpha;
    if (options.get(alpha, "alpha")) {
        CnString lower = alpha;
        lower.trim(" \t\n\r");
        lower.to_lower();
        if (lower == "def" || lower == "default") {
            m_style_alpha = -1;
        } else {
            // strtol skips leading blanks itself; text without digits reads as 0, and results
            // outside 0 to 255 are clamped.
            long const v = std::strtol(alpha.c_str(), nullptr, 10);
            m_style_alpha = std::int32_t(std::clamp<long>(v, 0, 255));
        }
    }
    m_changed = true;
}

CnString CProgressElement::WriteStyle() const
{
    CnString out = element_style::WriteColorValue("background-color", m_style_background)
        + element_style::WriteColorValue("progress-color", m_style_progress);
    out += m_style_alpha < 0 ? CnString("/alpha=default ")
                             : element_style::WriteIntValue("alpha", m_style_alpha);
    return element_style::TrimStyle(out);
}

void CProgressElement::SetVisible(bool visible)
{
    CDisplayElement::SetVisible(visible);
    // After this, m_captured reports a capture again only after the next Draw that succeeds.
    m_captured = false;
}

void CProgressElement::SetProgress(std::uint32_t done, std::uint32_t total)
{
    m_done = std::min(done, total);
    m_total = total;
}

void CProgressElement::GetBarRect(Rect& out, Rect const& area) const
{
    Point const p = Place({ kWidth, kHeight }, area);
    out = { p.x, p.y, p.x + kWidth, p.y + kHeight };
}

void CProgressElement::Derive()
{
    // Once derived, the values are reused until a colour or style change sets m_changed.
    if (m_derived && !m_changed) return;
    m_background = m_style_background != kDefaultColor ? m_style_background : m_base;
    m_progress
        = m_style_progress != kDefaultColor ? m_style_progress : element_style::ShiftValue(m_background, 80);
    m_alpha = m_style_alpha >= 0 ? m_style_alpha : 180;
    m_derived = true;
    m_changed = false;
}

CDisplayElement::COLORREF CProgressElement::EffectiveBackgroundColor()
{
    Derive();
    return m_background;
}

CDisplayElement::COLORREF CProgressElement::EffectiveProgressColor()
{
    Derive();
    return m_progress;
}

std::int32_t CProgressElement::EffectiveAlpha()
{
    Derive();
    return m_alpha;
}

std::int32_t CProgressElement::FillWidth(std::uint32_t done, std::uint32_t total)
{
    if (total == 0) return 0;
    // The result is truncated, so a fill of under one pixel gives 0 and nothing is painted.
    return std::int32_t(double(std::min(done, total)) / double(total) * double(kWidth));
}

bool CProgressElement::Capture(DeviceContext& dc, Point p, std::vector<std::uint8_t>& out)
{
    if (!m_scratch.is_valid() && !m_scratch.create(kWidth, kHeight, 24)) return false;
    // Zeroed first, so any pixels the blit does not copy read as black rather than as leftovers
    // from the last capture.
    std::memset(m_scratch.bits(), 0, m_scratch.image_size());
    bit_blt(*m_scratch.dc(), 0, 0, kWidth, kHeight, &dc, p.x, p.y, SRCCOPY);
    out.assign(m_scratch.bits(), m_scratch.bits() + m_scratch.image_size());
    return true;
}

void CProgressElement::Draw(DeviceContext& dc, Rect const* area)
{
    if (m_destroyed) return;
    m_captured = false;
    if (!CanDraw(area)) return;
    Derive();
    if (!m_backdrop.is_valid() && !m_backdrop.create(kWidth, kHeight, 24)) return;

    Point const p = Place({ kWidth, kHeight }, *area);
    std::vector<std::uint8_t> under;
    if (!Capture(dc, p, under)) return;
    // If the screen still holds exactly what the last draw left at the same spot, capturing it
    // would blend the bar over itself, so the old backdrop is kept.
    bool const unchanged = !m_last_shown.empty() && p == m_last_pos && under == m_last_shown;
    if (!unchanged) std::memcpy(m_backdrop.bits(), under.data(), m_backdrop.image_size());
    m_captured = true;

    CnImg bar;
    if (!bar.create(kWidth, kHeight, 24)) return;
    DeviceContext& bdc = *bar.dc();
    fill_rect(bdc, { 0, 0, kWidth, kHeight }, *Brush::solid(m_background));
    int const saved = bdc.save();
    bdc.select(Pen::create(PS_SOLID, 0, m_progress));
    bdc.select(Brush::null_brush());
    // A one-pixel outline in the progress colour around the whole strip; the null brush keeps the
    // background fill inside it.
    rectangle(bdc, 0, 0, kWidth, kHeight);
    bdc.restore(saved);
    std::int32_t const fill = FillWidth(m_done, m_total);
    if (fill != 0) fill_rect(bdc, { 0, 0, fill, kHeight }, *Brush::solid(m_progress));

    std::uint8_t* const out = bar.bits();
    std::uint8_t const* const back = m_backdrop.bits();
    std::uint32_t const a = std::uint32_t(m_alpha);
    // Every byte is blended with the same weights: alpha 180 over backdrop 0 with bar 255 gives
    // 180.
    for (std::uint32_t i = 0, n = bar.image_size(); i < n; ++i)
        out[i] = std::uint8_t(std::min<std::uint32_t>((back[i] * (255 - a) + out[i] * a) / 255, 255));
    bar.draw(&dc, p.x, p.y);

    // The blended result as now shown is kept for the next draw's comparison; if it cannot be
    // captured, the next draw treats the backdrop as changed.
    if (Capture(dc, p, m_last_shown))
        m_last_pos = p;
    else
        m_last_shown.clear();
}
