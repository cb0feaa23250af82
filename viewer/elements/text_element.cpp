/*
 * Draws one text in a single colour: each draw makes a font, measures the text with DT_CALCRECT
 * inside the area, places the measured box by Place and draws the text aligned left, right or
 * centred in it. The colour comes from the style or, unset, from the base colour with its hue
 * turned half round.
 */
#include "viewer/elements/text_element.h"

#include "foundation/strings/cn_hsv.h"
#include "foundation/strings/cn_options.h"
#include "platform/gdi/font.h"
#include "platform/gdi/text.h"
#include "viewer/elements/element_resources.h"
#include "viewer/elements/element_style.h"

using namespace platform::gdi;
using element_style::kDefaultColor;

CTextElement::~CTextElement()
{
    Destroy();
}

void CTextElement::Destroy()
{
    m_destroyed = true;
    // m_destroyed is what stops drawing; the text itself is kept.
    m_measured = false;
}

void CTextElement::ParseStyle(char const* style)
{
    CnOptions options(style);
    element_style::ReadColor(options, "text-color", m_style_text);
    m_changed = true;
}

CnString CTextElement::WriteStyle() const
{
    return element_style::TrimStyle(element_style::WriteColorValue("text-color", m_style_text));
}

void CTextElement::SetText(char const* text)
{
    m_text = text;
    // The new text is measured again at the next draw.
    m_measured = false;
}

void CTextElement::Derive()
{
    if (m_derived && !m_changed) return;
    if (m_style_text != kDefaultColor) {
        m_text_color = m_style_text;
    } else {
        CnHsv hsv(m_base);
        // Example: a base hue of 30 gives hue 210 at saturation 200 and value 255, a bright colour
        // opposite the base.
        hsv.set_hue(std::uint16_t((hsv.hue + 180) % 360));
        hsv.set_saturation(200);
        hsv.set_value(255);
        m_text_color = hsv.to_colorref();
    }
    m_derived = true;
    m_changed = false;
}

CDisplayElement::COLORREF CTextElement::EffectiveTextColor()
{
    Derive();
    return m_text_color;
}

void CTextElement::Draw(DeviceContext& dc, Rect const* area)
{
    if (m_destroyed || !CanDraw(area) || m_text.is_empty()) return;
    Derive();
    CnString face("Arial");
    face.load_string(element_module(), element_res::IDS_FONT_FACE);
    LOGFONTA lf = make_logfont(-14, FW_NORMAL, face.c_str());
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    // The font is made anew at every draw; when creation fails nothing is drawn.
    FontPtr font = Font::create(lf);
    if (!font) return;
    std::string_view const text(m_text.c_str(), std::size_t(m_text.length()));

    int const saved = dc.save();
    dc.select(font);
    Rect calc = *area;
    // DT_CALCRECT only measures, adjusting calc to the text's extent; nothing is drawn by this
    // call.
    draw_text(dc, text, calc, DT_CALCRECT);
    m_width = calc.right - calc.left + 1;
    m_height = calc.bottom - calc.top + 1;
    m_measured = true;
    Point const p = Place({ m_width, m_height }, *area);
    dc.set_bk_mode(TRANSPARENT);
    dc.set_text_color(m_text_color);
    dc.set_text_align(0);
    // The low four bits choose the horizontal alignment; any value other than left or right
    // centres.
    unsigned const align = (m_alignment & 0x0F) == kAlignLeft ? DT_LEFT
        : (m_alignment & 0x0F) == kAlignRight                 ? DT_RIGHT
                                                              : DT_CENTER;
    Rect box { p.x, p.y, p.x + m_width, p.y + m_height };
    // m_last holds the box passed to draw_text, which may be larger than the ink.
    m_last = box;
    draw_text(dc, text, box, align);
    dc.restore(saved);
}
