#pragma once

#include "viewer/elements/display_element.h"

// The message text (the "not found" message): one or several lines ("\n" breaks them), each
// aligned as the element is. Style key "text-color".
class CTextElement final : public CDisplayElement {
public:
    CTextElement() = default;
    ~CTextElement() override;

    void ParseStyle(char const* style) override;
    CnString WriteStyle() const override;
    void Draw(platform::gdi::DeviceContext& dc, Rect const* area) override;

    // Null clears the text.
    void SetText(char const* text);
    CnString const& text() const { return m_text; }

    // For good: the element draws nothing any more.
    void Destroy();

    COLORREF EffectiveTextColor();
    // The rectangle the last draw wrote into.
    Rect last_rect() const { return m_last; }

private:
    void Derive();

    COLORREF m_style_text { 0xFFFFFFFFu };
    COLORREF m_text_color { 0 };
    bool m_derived { false };
    CnString m_text;
    std::int32_t m_width { 0 };
    std::int32_t m_height { 0 };
    bool m_measured { false };
    bool m_destroyed { false };
    Rect m_last {};
};
