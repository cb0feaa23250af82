#pragma once

#include "platform/gdi/records.h"

#include <memory>

namespace platform::gdi {

enum BrushStyle : int { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2 };

// Hatch styles: 8 x 8 patterns laid from the context's brush origin.
enum HatchStyle : int {
    HS_HORIZONTAL = 0, // row 0 of each cell
    HS_VERTICAL = 1, // column 0
    HS_FDIAGONAL = 2, // "\": column == row
    HS_BDIAGONAL = 3, // "/": column + row == 7
    HS_CROSS = 4, // horizontal and vertical
    HS_DIAGCROSS = 5, // both diagonals
};

// A brush: how areas are filled. Immutable once made; shared by every context that selects it.
// A hatch brush paints its lines in its colour and the gaps in the context's background colour
// when the background mode is opaque (leaving them alone when transparent).
class Brush {
public:
    static std::shared_ptr<Brush const> solid(COLORREF color)
    {
        return std::make_shared<Brush const>(BS_SOLID, color, HS_HORIZONTAL);
    }
    static std::shared_ptr<Brush const> hatch(HatchStyle hatch, COLORREF color)
    {
        return std::make_shared<Brush const>(BS_HATCHED, color, hatch);
    }
    static std::shared_ptr<Brush const> null_brush()
    {
        return std::make_shared<Brush const>(BS_NULL, 0, HS_HORIZONTAL);
    }

    Brush(BrushStyle style, COLORREF color, HatchStyle hatch)
        : m_style(style)
        , m_color(color)
        , m_hatch(hatch)
    { }

    BrushStyle style() const { return m_style; }
    bool is_null() const { return m_style == BS_NULL; }
    COLORREF color() const { return m_color; }
    HatchStyle hatch_style() const { return m_hatch; }

    // True where a hatch line passes through cell position (u, v), each 0..7.
    static bool hatch_bit(HatchStyle hatch, int u, int v)
    {
        switch (hatch) {
        case HS_HORIZONTAL:
            return v == 0;
        case HS_VERTICAL:
            return u == 0;
        case HS_FDIAGONAL:
            return u == v;
        case HS_BDIAGONAL:
            return u + v == 7;
        case HS_CROSS:
            return u == 0 || v == 0;
        case HS_DIAGCROSS:
            return u == v || u + v == 7;
        }
        return false;
    }

private:
    BrushStyle m_style;
    COLORREF m_color;
    HatchStyle m_hatch;
};

using BrushPtr = std::shared_ptr<Brush const>;

} // namespace platform::gdi
