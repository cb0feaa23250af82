/*
 * Draws the logo element. LoadLogo keeps a bitmap resource as the source, and each draw goes
 * through MakeCopy, which builds a 24-bit copy only after a colour or style change; Place then
 * positions the copy. An 8-bit gray source is blended pixel by pixel between the logo colour for
 * black and the base colour for white. Other sources are copied unchanged. Destroy drops both
 * bitmaps and blocks any later load or draw.
 */
#include "viewer/elements/logo_element.h"

#include "foundation/strings/cn_options.h"
#include "foundation/system/system_info.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "viewer/elements/element_style.h"

#include <algorithm>

using namespace platform::gdi;
using element_style::kDefaultColor;

namespace {

// The colour as the screen shows it, at depths that cannot hold every colour.
COLORREF snap_to_screen(COLORREF color)
{
    // At 24 or 32 bits per pixel every colour shows as it is. At lower depths the colour is drawn
    // into a small probe bitmap and read back, so the blend uses the colour the screen would
    // really show.
    int const bpp = get_screen_bpp();
    if (bpp == 24 || bpp == 32) return color;
    CnImg probe;
    if (!probe.create(16, 16, bpp)) return color;
    set_pixel(*probe.dc(), 0, 0, color);
    COLORREF const shown = get_pixel(*probe.dc(), 0, 0);
    return shown == CLR_INVALID ? color : shown;
}

std::uint8_t mix(std::uint32_t g, std::uint32_t a, std::uint32_t b)
{
    // Linear blend by gray level: g 0 gives a, and g 255 gives b. With a 0 and b 255, g 128 gives
    // 128.
    return std::uint8_t(std::min<std::uint32_t>(((255 - g) * a + g * b) / 255, 255));
}

} // namespace

CLogoElement::~CLogoElement()
{
    Destroy();
}

void CLogoElement::Destroy()
{
    // The flag is never cleared, so later loads and draws stay refused.
    m_destroyed = true;
    m_copy.destroy();
    m_source.destroy();
}

void CLogoElement::ParseStyle(char const* style)
{
    CnOptions options(style);
    element_style::ReadColor(options, "logo-color", m_style_logo);
    CnString visible;
    if (options.get(visible, "logo-visible")) {
        CnString v = visible;
        v.trim(" \t\n\r");
        // A blank value keeps the current visibility; any text other than true, on or yes hides
        // the logo.
        if (!v.is_empty()) m_shown = element_style::IsTrueValue(v);
    }
    m_changed = true;
}

CnString CLogoElement::WriteStyle() const
{
    return element_style::TrimStyle(element_style::WriteColorValue("logo-color", m_style_logo)
        + "/logo-visible=" + (m_shown ? "true" : "false"));
}

bool CLogoElement::LoadLogo(std::uint32_t id, platform::base::ModuleHandle module)
{
    if (m_destroyed) return false;
    // The old copy is dropped before loading, so a picture recoloured from the previous source
    // cannot be drawn.
    m_copy.destroy();
    m_source.destroy();
    return m_source.load_bitmap_resource(id, module);
}

CDisplayElement::COLORREF CLogoElement::EffectiveLogoColor() const
{
    return m_style_logo != kDefaultColor ? m_style_logo : element_style::ShiftValue(m_base, 80);
}

bool CLogoElement::MakeCopy()
{
    if (m_changed) {
        m_copy.destroy();
        m_changed = false;
    }
    if (m_copy.is_valid()) return true;
    if (!m_source.is_valid()) return false;
    std::int32_t const w = m_source.width(), h = m_source.height();
    m_copy.set_top_down(m_source.is_top_down());
    if (!m_copy.create(w, h, 24)) return false;
    if (m_source.bpp() == 8 && m_source.bitmap_info().is_gray()) {
        COLORREF const a = snap_to_screen(EffectiveLogoColor());
        COLORREF const b = snap_to_screen(m_base);
        for (std::int32_t y = 0; y < h; ++y) {
            std::uint8_t const* src = m_source.bits() + std::size_t(y) * std::size_t(m_source.row_bytes());
            std::uint8_t* dst = m_copy.bits() + std::size_t(y) * std::size_t(m_copy.row_bytes());
            for (std::int32_t x = 0; x < w; ++x) {
                std::uint32_t const g = src[x];
                // Each destination pixel is written in blue, green, red byte order.
                dst[3 * x + 0] = mix(g, blue_of(a), blue_of(b));
                dst[3 * x + 1] = mix(g, green_of(a), green_of(b));
                dst[3 * x + 2] = mix(g, red_of(a), red_of(b));
            }
        }
    } else {
        m_source.draw(m_copy.dc(), 0, 0);
    }
    return true;
}

CnImg const* CLogoElement::Recoloured()
{
    return MakeCopy() ? &m_copy : nullptr;
}

void CLogoElement::Draw(DeviceContext& dc, Rect const* area)
{
    if (m_destroyed || !CanDraw(area) || !MakeCopy()) return;
    Size const size { m_copy.width(), m_copy.height() };
    Point const p = Place(size, *area);
    if (m_shown)
        m_copy.draw(&dc, p.x, p.y);
    else
        fill_rect(dc, { p.x, p.y, p.x + size.cx, p.y + size.cy }, *Brush::solid(m_base));
}
