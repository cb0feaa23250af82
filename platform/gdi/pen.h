#pragma once

#include "platform/gdi/records.h"

#include <algorithm>
#include <memory>

namespace platform::gdi {

// Pen styles.
enum PenStyle : int { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5, PS_INSIDEFRAME = 6 };

// A pen: how lines and the frames of shapes are drawn. Immutable once made; shared by every
// context that selects it. A width of 0 draws one pixel wide. Dashed and dotted styles draw solid
// lines. An inside-frame pen keeps a rectangle's or ellipse's frame inside its bounding box.
class Pen {
public:
    static constexpr int kMaxWidth = 1 << 16;

    static std::shared_ptr<Pen const> create(PenStyle style, int width, COLORREF color)
    {
        return std::make_shared<Pen const>(style, std::clamp(width, 0, kMaxWidth), color);
    }
    static std::shared_ptr<Pen const> null_pen() { return create(PS_NULL, 0, 0); }

    Pen(PenStyle style, int width, COLORREF color)
        : m_style(style)
        , m_width(width)
        , m_color(color)
    { }

    PenStyle style() const { return m_style; }
    bool is_null() const { return m_style == PS_NULL; }
    // Pixels across: at least 1.
    int width() const { return m_width < 1 ? 1 : m_width; }
    int requested_width() const { return m_width; }
    COLORREF color() const { return m_color; }

private:
    PenStyle m_style;
    int m_width;
    COLORREF m_color;
};

using PenPtr = std::shared_ptr<Pen const>;

} // namespace platform::gdi
