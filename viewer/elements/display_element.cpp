/*
 * Holds the placement and colour state shared by overlay elements: SetColor and SetPosition store
 * values that derived classes read later, Place turns a size, offset and alignment into a top-left
 * point, and CanDraw is the common guard before drawing.
 */
#include "viewer/elements/display_element.h"

CDisplayElement::COLORREF CDisplayElement::SetColor(COLORREF color)
{
    m_base = color;
    m_changed = true;
    return color;
}

void CDisplayElement::SetPosition(platform::gdi::Point offset, std::int32_t alignment)
{
    m_offset_x = offset.x;
    m_offset_y = offset.y;
    m_alignment = alignment;
}

platform::gdi::Point CDisplayElement::Place(platform::gdi::Size size, Rect const& area) const
{
    // 64-bit on the way: offsets and areas come from the host unchecked.
    auto fit = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    std::int64_t x = 0, y = 0;
    // Offsets push inward from the aligned edge; with right alignment the offset is subtracted.
    switch (m_alignment & 0x0F) {
    case kAlignLeft:
        x = std::int64_t(area.left) + m_offset_x;
        break;
    case kAlignRight:
        x = std::int64_t(area.right) - m_offset_x - size.cx;
        break;
    default:
        // Centred: a 10-wide element in an area from 0 to 100 gives x = (100 - 10 + 1) / 2 = 45,
        // plus the offset.
        x = area.left + (std::int64_t(area.right) - area.left - size.cx + 1) / 2 + m_offset_x;
        break;
    }
    switch (m_alignment & 0xF0) {
    case kAlignTop:
        y = std::int64_t(area.top) + m_offset_y;
        break;
    case kAlignBottom:
        y = std::int64_t(area.bottom) - m_offset_y - size.cy;
        break;
    default:
        y = area.top + (std::int64_t(area.bottom) - area.top - size.cy + 1) / 2 + m_offset_y;
        break;
    }
    return { fit(x), fit(y) };
}

bool CDisplayElement::CanDraw(Rect const* area) const
{
    // Adding 1 lets an empty area, where right equals left, still draw; only right < left fails.
    return m_visible && area && std::int64_t(area->right) - area->left + 1 >= 1
        && std::int64_t(area->bottom) - area->top + 1 >= 1;
}
