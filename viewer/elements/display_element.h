#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/records.h"

#include <algorithm>
#include <climits>
#include <cstdint>

// A small picture or text that the viewer paints over its view area: it knows its size, its
// place by an offset and an alignment code, its colours (derived from a base colour unless its
// style sets them) and its style string, and draws itself into the context it is handed. UI
// thread only.
//
// Alignment code: low four bits 1 left, 2 right, else centred; bits 4-7 0x10 top, 0x20 bottom,
// else centred.
class CDisplayElement {
public:
    using COLORREF = platform::gdi::COLORREF;
    using Rect = platform::gdi::Rect;

    static constexpr std::int32_t kAlignLeft = 0x01;
    static constexpr std::int32_t kAlignRight = 0x02;
    static constexpr std::int32_t kAlignTop = 0x10;
    static constexpr std::int32_t kAlignBottom = 0x20;
    static constexpr std::int32_t kAlignCentre = 0x33;

    CDisplayElement() = default;
    virtual ~CDisplayElement() = default;
    CDisplayElement(CDisplayElement const&) = delete;
    CDisplayElement& operator=(CDisplayElement const&) = delete;

    // The base colour (the viewer's background) from which default colours derive.
    virtual COLORREF SetColor(COLORREF color);
    // Reads the element's keys from a style string; absent keys keep their values.
    virtual void ParseStyle(char const* style) = 0;
    virtual CnString WriteStyle() const = 0;
    virtual void SetPosition(platform::gdi::Point offset, std::int32_t alignment);
    // Draws into `dc` inside `area` (nothing for a null area).
    virtual void Draw(platform::gdi::DeviceContext& dc, Rect const* area) = 0;
    virtual bool IsVisible() const { return m_visible; }
    virtual void SetVisible(bool visible) { m_visible = visible; }

    // Top-left corner of a width x height element placed in `area`.
    platform::gdi::Point Place(platform::gdi::Size size, Rect const& area) const;
    // Visible, and the area is not inverted.
    bool CanDraw(Rect const* area) const;

    COLORREF base_color() const { return m_base; }
    std::int32_t alignment() const { return m_alignment; }
    platform::gdi::Point offset() const { return { m_offset_x, m_offset_y }; }

protected:
    COLORREF m_base { 0x808080 };
    // Set by SetColor and ParseStyle: the next draw derives the effective colours again.
    bool m_changed { false };
    std::int32_t m_offset_x { 0 };
    std::int32_t m_offset_y { 0 };
    std::int32_t m_alignment { 3 };
    bool m_visible { true };
};
