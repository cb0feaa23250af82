/*
 * Draws a status line: a text loaded from the module's resources followed by four filled circles,
 * one lit in the text colour and the rest in the dot colour. Colours are derived lazily from the
 * style or from m_base, and the fonts and the text's measurement are made at the first successful
 * draw and kept until Destroy. Advance moves the lit index from 0 to 3 and round again, and each
 * Draw records the text's rectangle and each dot's cell.
 */
#include "viewer/elements/status_text_element.h"

#include "foundation/strings/cn_options.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/shapes.h"
#include "platform/gdi/text.h"
#include "viewer/elements/element_resources.h"
#include "viewer/elements/element_style.h"

#include <cmath>

using namespace platform::gdi;
using element_style::kDefaultColor;

namespace {

// A negative height asks for a character height of 16, so the em used below is 16: a dot cell 12
// wide, a disc 10 across, raised 6.
constexpr int kTextHeight = -16;
// The dot is the symbol face's filled circle ("l"): about three quarters of the em wide, a
// disc of six tenths of the em sitting on the middle of the lower-case letters.
constexpr double kDotAdvance = 0.75;
constexpr double kDotDiameter = 0.6;
constexpr double kDotRaise = 0.35;

// The charset is set here because make_logfont takes none.
LOGFONTA element_font(int height, int weight, char const* face, std::uint8_t charset)
{
    LOGFONTA lf = make_logfont(height, weight, face);
    lf.lfCharSet = charset;
    lf.lfQuality = CLEARTYPE_QUALITY;
    return lf;
}

} // namespace

CStatusTextElement::CStatusTextElement()
{
    // With no text loaded, Draw draws nothing.
    m_text.load_string(element_module(), element_res::IDS_CONNECTING);
}

CStatusTextElement::~CStatusTextElement()
{
    Destroy();
}

void CStatusTextElement::Destroy()
{
    // m_destroyed blocks Draw, so the fonts freed here are never made again.
    m_destroyed = true;
    m_text_font.reset();
    m_dot_font.reset();
    m_fonts_ready = false;
}

void CStatusTextElement::ParseStyle(char const* style)
{
    CnOptions options(style);
    element_style::ReadColor(options, "text-color", m_style_text);
    element_style::ReadColor(options, "dot-color", m_style_dot);
    // Marks the colours for recomputing at the next Derive.
    m_changed = true;
}

CnString CStatusTextElement::WriteStyle() const
{
    return element_style::TrimStyle(element_style::WriteColorValue("text-color", m_style_text)
        + element_style::WriteColorValue("dot-color", m_style_dot));
}

void CStatusTextElement::SetVisible(bool visible)
{
    CDisplayElement::SetVisible(visible);
    if (!visible) m_dot = 0;
}

void CStatusTextElement::Advance()
{
    // A hidden element keeps its lit dot where it is.
    if (m_visible) m_dot = (m_dot + 1) % 4;
}

void CStatusTextElement::Derive()
{
    if (m_derived && !m_changed) return;
    m_text_color = m_style_text != kDefaultColor ? m_style_text : element_style::ShiftValue(m_base, 80);
    // An unstyled dot colour follows the text colour in effect, styled or derived.
    m_dot_color = m_style_dot != kDefaultColor ? m_style_dot : element_style::ShiftValue(m_text_color, 40);
    m_derived = true;
    m_changed = false;
}

CDisplayElement::COLORREF CStatusTextElement::EffectiveTextColor()
{
    Derive();
    return m_text_color;
}

CDisplayElement::COLORREF CStatusTextElement::EffectiveDotColor()
{
    Derive();
    return m_dot_color;
}

void CStatusTextElement::Draw(DeviceContext& dc, Rect const* area)
{
    if (m_destroyed || !CanDraw(area) || m_text.is_empty()) return;
    Derive();
    // The text is measured once, with the fonts, and that extent is reused at every later draw.
    if (!m_fonts_ready) {
        CnString face("Arial");
        // The face starts as "Arial" and load_string may replace it with the resource's face.
        face.load_string(element_module(), element_res::IDS_FONT_FACE);
        m_text_font = Font::create(element_font(kTextHeight, FW_BOLD, face.c_str(), DEFAULT_CHARSET));
        m_dot_font = Font::create(element_font(kTextHeight, FW_NORMAL, "Wingdings", SYMBOL_CHARSET));
        // When either font fails, nothing is drawn and creation is tried again at the next draw.
        if (!m_text_font || !m_dot_font) return;
        // Saving and restoring keeps the measuring font from staying selected in the caller's DC.
        int const saved = dc.save();
        dc.select(m_text_font);
        m_text_extent = text_extent(dc, std::string_view(m_text.c_str(), std::size_t(m_text.length())));
        dc.restore(saved);
        int const em = -kTextHeight;
        // The cell's width comes from the em, not from the symbol font's metrics; its height comes
        // from that font.
        m_dot_extent = { std::max(1, int(std::lround(em * kDotAdvance))), m_dot_font->height() };
        m_fonts_ready = true;
    }
    // Text, a 2-pixel gap and four cells: a text 100 wide gives 100 + 2 + 48 = 150.
    Size const size { m_text_extent.cx + 4 * m_dot_extent.cx + 2,
        std::max(m_text_extent.cy, m_dot_extent.cy) };
    Point p = Place(size, *area);

    int const saved = dc.save();
    dc.set_bk_mode(TRANSPARENT);
    dc.set_text_color(m_text_color);
    dc.set_text_align(TA_LEFT | TA_TOP);
    dc.select(m_text_font);
    text_out(dc, p.x, p.y, std::string_view(m_text.c_str(), std::size_t(m_text.length())));
    m_last_text = { p.x, p.y, p.x + m_text_extent.cx, p.y + m_text_extent.cy };
    p.x += m_text_extent.cx + 2;
    int const em = -kTextHeight;
    int const diameter = std::max(2, int(std::lround(em * kDotDiameter)));
    for (int i = 0; i < 4; ++i) {
        // The lit dot takes the text colour, the other three the dot colour.
        COLORREF const colour = i == m_dot ? m_text_color : m_dot_color;
        int const cx = p.x + m_dot_extent.cx / 2;
        // The disc's centre sits 6 pixels above the symbol font's baseline.
        int const cy = p.y + m_dot_font->ascent() - int(std::lround(em * kDotRaise));
        int const left = cx - diameter / 2, top = cy - diameter / 2;
        // Outline and fill in one colour, so the disc shows no border.
        dc.select(Pen::create(PS_SOLID, 0, colour));
        dc.select(Brush::solid(colour));
        ellipse(dc, left, top, left + diameter, top + diameter);
        // The recorded cell is the full advance, not the disc.
        m_last_dots[i] = { p.x, p.y, p.x + m_dot_extent.cx, p.y + m_dot_extent.cy };
        p.x += m_dot_extent.cx;
    }
    // Restores the DC's earlier objects, mode, colour and alignment.
    dc.restore(saved);
}
