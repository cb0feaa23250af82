#pragma once

#include "platform/gdi/font.h"
#include "viewer/elements/display_element.h"

// The connecting line: a text ("CONNECTING") followed by four dots of which one is lit. The
// viewer draws it from its timer while an image loads and calls Advance() after each draw, so
// that the lit dot walks from left to right. Style keys "text-color" and "dot-color".
class CStatusTextElement final : public CDisplayElement {
public:
    CStatusTextElement();
    ~CStatusTextElement() override;

    void ParseStyle(char const* style) override;
    CnString WriteStyle() const override;
    void Draw(platform::gdi::DeviceContext& dc, Rect const* area) override;
    // Hiding also puts the lit dot back on the first.
    void SetVisible(bool visible) override;

    // The next dot is lit (when visible).
    void Advance();
    int dot_index() const { return m_dot; }
    CnString const& text() const { return m_text; }

    // For good: frees the fonts; the element draws nothing any more.
    void Destroy();

    // The colours in effect, as derived at the last draw (or now, when changed since).
    COLORREF EffectiveTextColor();
    COLORREF EffectiveDotColor();
    // Where the last draw put its parts (the text, then each dot's cell).
    Rect last_text_rect() const { return m_last_text; }
    Rect last_dot_rect(int i) const { return m_last_dots[std::size_t(i & 3)]; }

private:
    void Derive();

    COLORREF m_style_text { 0xFFFFFFFFu };
    COLORREF m_style_dot { 0xFFFFFFFFu };
    COLORREF m_text_color { 0 };
    COLORREF m_dot_color { 0 };
    bool m_derived { false };
    int m_dot { 0 };
    platform::gdi::FontPtr m_text_font;
    platform::gdi::FontPtr m_dot_font;
    platform::gdi::Size m_text_extent {};
    platform::gdi::Size m_dot_extent {};
    bool m_fonts_ready { false };
    CnString m_text;
    bool m_destroyed { false };
    Rect m_last_text {};
    Rect m_last_dots[4] {};
};
