#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/font.h"
#include "platform/gdi/geometry.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/pen.h"
#include "platform/gdi/region.h"

#include <memory>
#include <optional>
#include <vector>

namespace platform::gdi {

enum class DcKind { Memory, Window, Screen, Printer };

enum BkMode : int { TRANSPARENT = 1, OPAQUE = 2 };
enum StretchMode : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum PolyFillMode : int { ALTERNATE = 1, WINDING = 2 };

// Text alignment flags (horizontal: left, right, centre; vertical: top, bottom, baseline).
constexpr unsigned TA_NOUPDATECP = 0;
constexpr unsigned TA_UPDATECP = 1;
constexpr unsigned TA_LEFT = 0;
constexpr unsigned TA_RIGHT = 2;
constexpr unsigned TA_CENTER = 6;
constexpr unsigned TA_TOP = 0;
constexpr unsigned TA_BOTTOM = 8;
constexpr unsigned TA_BASELINE = 24;
constexpr unsigned GDI_ERROR = 0xFFFFFFFF;

// Device capability indexes.
enum DeviceCap : int {
    HORZSIZE = 4, // millimetres
    VERTSIZE = 6,
    HORZRES = 8, // pixels
    VERTRES = 10,
    BITSPIXEL = 12,
    PLANES = 14,
    NUMCOLORS = 24,
    RASTERCAPS = 38,
    LOGPIXELSX = 88,
    LOGPIXELSY = 90,
    PHYSICALWIDTH = 110,
    PHYSICALHEIGHT = 111,
    PHYSICALOFFSETX = 112,
    PHYSICALOFFSETY = 113,
};
constexpr int RC_BITBLT = 1;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;

// The page of a printer context: its resolution and the printable area's place on the paper.
struct PrinterMetrics {
    int dpi_x { 300 };
    int dpi_y { 300 };
    int physical_width { 0 }; // the paper in device pixels; 0: the page bitmap's size
    int physical_height { 0 };
    int offset_x { 0 }; // the printable area's top-left on the paper
    int offset_y { 0 };
};

// A device context: a drawing target with its selected objects and drawing state.
//  - Memory: draws into the bitmap selected into it (a 1 x 1 mask at first, as made).
//  - Window: draws into a bitmap that the window layer owns (the window's surface), with the
//    client area's top-left at `origin` in it and drawing limited to the visible region (the
//    paint's update region, or the whole client area), in client coordinates.
//  - Screen: the display; reports its capabilities, has no pixels (drawing does nothing and
//    reading gives nothing).
//  - Printer: draws into the page bitmap at the printer's resolution.
// Drawing is always clipped to the target, to the visible region and to the clip region. Owned
// by whoever made it (deleting it deselects its bitmap); one thread at a time.
class DeviceContext {
public:
    static std::unique_ptr<DeviceContext> create_memory();
    static std::unique_ptr<DeviceContext> create_screen();
    static std::unique_ptr<DeviceContext> create_window(BitmapPtr surface, Point origin, Region visible);
    static std::unique_ptr<DeviceContext> create_printer(BitmapPtr page, PrinterMetrics metrics);
    ~DeviceContext();
    DeviceContext(DeviceContext const&) = delete;
    DeviceContext& operator=(DeviceContext const&) = delete;

    DcKind kind() const { return m_kind; }

    // Selection: each returns the object it displaces. A bitmap goes into memory contexts only
    // and only when no other context holds it; otherwise nothing changes and nullptr comes back.
    BitmapPtr select(BitmapPtr bitmap);
    PenPtr select(PenPtr pen);
    BrushPtr select(BrushPtr brush);
    FontPtr select(FontPtr font);
    PalettePtr select_palette(PalettePtr palette);
    // Realising a palette changes nothing on these true-colour devices; answers 0 entries.
    int realize_palette() { return 0; }

    BitmapPtr const& bitmap() const { return m_state.bitmap; }
    PenPtr const& pen() const { return m_state.pen; }
    BrushPtr const& brush() const { return m_state.brush; }
    FontPtr const& font() const { return m_state.font; }
    PalettePtr const& palette() const { return m_state.palette; }

    // Saves the whole state (objects, colours, modes, clip region); answers the new save depth.
    int save();
    // Restores the state saved at depth `level` (negative: that many saves back) and drops later
    // saves; false when there is no such save.
    bool restore(int level);

    // Setters answer the previous value.
    COLORREF set_text_color(COLORREF color);
    COLORREF set_bk_color(COLORREF color);
    int set_bk_mode(int mode);
    unsigned set_text_align(unsigned align);
    int set_stretch_blt_mode(int mode);
    int set_poly_fill_mode(int mode);
    Point set_brush_origin(Point origin);
    Point move_to(Point p);
    COLORREF text_color() const { return m_state.text_color; }
    COLORREF bk_color() const { return m_state.bk_color; }
    int bk_mode() const { return m_state.bk_mode; }
    unsigned text_align() const { return m_state.text_align; }
    int stretch_blt_mode() const { return m_state.stretch_mode; }
    int poly_fill_mode() const { return m_state.poly_fill_mode; }
    Point brush_origin() const { return m_state.brush_origin; }
    Point current_position() const { return m_state.position; }

    // The clip region (a copy is kept); nullptr removes it. Answers the kind of the area left
    // to draw in.
    RegionKind select_clip_region(Region const* region);
    // Narrows the clip region to `rect` (the whole target first when there is none).
    RegionKind intersect_clip_rect(Rect const& rect);
    RegionKind exclude_clip_rect(Rect const& rect);
    // The clip region as selected, or nullopt when none is selected.
    std::optional<Region> const& clip_region() const { return m_state.clip; }
    // The bounding box of the area that drawing can reach, and its kind.
    RegionKind clip_box(Rect& box) const;
    bool rect_visible(Rect const& rect) const;
    bool pt_visible(Point p) const;
    // The visible region without the clip region: the rectangles of the window's visible (paint)
    // region, or the target's bounds; empty for the screen context.
    Region system_region() const;
    // The area drawing can reach: system region and clip region together, in context coordinates.
    Region drawable_region() const;

    int device_caps(int index) const;

    // The bitmap drawing lands in and where context coordinate (0, 0) lies in it; nullptr for
    // the screen context and an empty memory context.
    Bitmap* target() const;
    Point target_origin() const { return m_kind == DcKind::Window ? m_origin : Point {}; }

private:
    struct State {
        BitmapPtr bitmap;
        PenPtr pen;
        BrushPtr brush;
        FontPtr font;
        PalettePtr palette;
        std::optional<Region> clip;
        COLORREF text_color { 0 };
        COLORREF bk_color { 0xFFFFFF };
        int bk_mode { OPAQUE };
        unsigned text_align { TA_LEFT | TA_TOP };
        int stretch_mode { BLACKONWHITE };
        int poly_fill_mode { ALTERNATE };
        Point brush_origin {};
        Point position {};
    };

    explicit DeviceContext(DcKind kind);
    Rect target_bounds() const;

    DcKind m_kind;
    State m_state;
    std::vector<State> m_saved;
    BitmapPtr m_surface; // window and printer contexts
    Point m_origin {};
    Region m_visible;
    PrinterMetrics m_printer {};
};

using DcPtr = std::unique_ptr<DeviceContext>;

} // namespace platform::gdi
