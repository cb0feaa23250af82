/*
 * Implements the device context: each factory sets what drawing lands in (a memory context starts
 * with a 1 x 1 mask selected, window and printer contexts keep a surface bitmap, the screen keeps
 * none), selection swaps objects in and out of the current state, save and restore keep whole
 * copies of that state on a stack, and the clip queries build the drawable area from the target's
 * bounds, a window's visible region and the clip region. The bitmap's m_selected_in back-pointer
 * is the state shared with other contexts: select(), restore() and the destructor set and clear it
 * together, so a bitmap is marked as held by one context at a time.
 */
#include "platform/gdi/device_context.h"

#include "platform/gdi/screen.h"

#include <cmath>

namespace platform::gdi {

// Defaults beyond State's own initialisers: a zero-width black solid pen, a white solid brush and
// the default font, so drawing works before anything is selected.
DeviceContext::DeviceContext(DcKind kind)
    : m_kind(kind)
{
    m_state.pen = Pen::create(PS_SOLID, 0, rgb(0, 0, 0));
    m_state.brush = Brush::solid(rgb(255, 255, 255));
    m_state.font = Font::default_font();
}

DeviceContext::~DeviceContext()
{
    // Only the current bitmap is marked as held here; bitmaps in saved states were unmarked when
    // displaced. Clearing the mark lets another memory context select this bitmap after this one
    // is gone.
    if (m_state.bitmap && m_state.bitmap->m_selected_in == this) m_state.bitmap->m_selected_in = nullptr;
}

std::unique_ptr<DeviceContext> DeviceContext::create_memory()
{
    std::unique_ptr<DeviceContext> dc(new DeviceContext(DcKind::Memory));
    // Marked as held right away so the 1 x 1 mask cannot be selected into a second context while
    // this one uses it.
    dc->m_state.bitmap = Bitmap::create_mask(1, 1);
    dc->m_state.bitmap->m_selected_in = dc.get();
    return dc;
}

std::unique_ptr<DeviceContext> DeviceContext::create_screen()
{
    return std::unique_ptr<DeviceContext>(new DeviceContext(DcKind::Screen));
}

std::unique_ptr<DeviceContext> DeviceContext::create_window(BitmapPtr surface, Point origin, Region visible)
{
    std::unique_ptr<DeviceContext> dc(new DeviceContext(DcKind::Window));
    dc->m_surface = std::move(surface);
    dc->m_origin = origin;
    dc->m_visible = std::move(visible);
    return dc;
}

std::unique_ptr<DeviceContext> DeviceContext::create_printer(BitmapPtr page, PrinterMetrics metrics)
{
    std::unique_ptr<DeviceContext> dc(new DeviceContext(DcKind::Printer));
    dc->m_surface = std::move(page);
    dc->m_printer = metrics;
    return dc;
}

BitmapPtr DeviceContext::select(BitmapPtr bitmap)
{
    // Refusals change nothing and answer nullptr; a memory context's displaced bitmap is never
    // null, since every state it holds came from here or from a refused-null select.
    if (m_kind != DcKind::Memory || !bitmap) return nullptr;
    if (bitmap->m_selected_in && bitmap->m_selected_in != this) return nullptr;
    BitmapPtr previous = std::move(m_state.bitmap);
    // The old mark is cleared before the new one is set, so reselecting the bitmap already held
    // works: it is unmarked, then marked again, and comes back as the previous one.
    if (previous && previous->m_selected_in == this) previous->m_selected_in = nullptr;
    m_state.bitmap = std::move(bitmap);
    m_state.bitmap->m_selected_in = this;
    return previous;
}

PenPtr DeviceContext::select(PenPtr pen)
{
    // A null pen is refused and the current one kept; the swap leaves the displaced pen in the
    // parameter to be returned.
    if (!pen) return nullptr;
    std::swap(pen, m_state.pen);
    return pen;
}

BrushPtr DeviceContext::select(BrushPtr brush)
{
    if (!brush) return nullptr;
    std::swap(brush, m_state.brush);
    return brush;
}

FontPtr DeviceContext::select(FontPtr font)
{
    if (!font) return nullptr;
    std::swap(font, m_state.font);
    return font;
}

PalettePtr DeviceContext::select_palette(PalettePtr palette)
{
    // Unlike the other objects, a null palette is accepted and deselects the current one.
    std::swap(palette, m_state.palette);
    return palette;
}

int DeviceContext::save()
{
    // The state is copied whole: objects are shared pointers, so the saved state shares them, and
    // the clip region is kept as its own copy.
    m_saved.push_back(m_state);
    return int(m_saved.size());
}

bool DeviceContext::restore(int level)
{
    int const depth = int(m_saved.size());
    // A negative level counts back from the newest save: with three saves, -1 gives 3, -3 gives 1
    // and -4 gives 0, which fails; a level of 0 fails too.
    int const target = level < 0 ? depth + level + 1 : level;
    if (target < 1 || target > depth) return false;
    State restored = std::move(m_saved[size_t(target - 1)]);
    // The chosen save and every later one are dropped: restoring level 2 of 3 leaves a depth of 1.
    m_saved.resize(size_t(target - 1));
    if (m_state.bitmap != restored.bitmap) {
        if (restored.bitmap && restored.bitmap->m_selected_in && restored.bitmap->m_selected_in != this)
            restored.bitmap = m_state.bitmap; // now held elsewhere: keep the present one
        else {
            // The bitmap changes hands: the present one loses its mark and the restored one gains
            // it, keeping one holder per bitmap.
            if (m_state.bitmap && m_state.bitmap->m_selected_in == this)
                m_state.bitmap->m_selected_in = nullptr;
            if (restored.bitmap) restored.bitmap->m_selected_in = this;
        }
    }
    m_state = std::move(restored);
    return true;
}

COLORREF DeviceContext::set_text_color(COLORREF color)
{
    std::swap(color, m_state.text_color);
    return color;
}

COLORREF DeviceContext::set_bk_color(COLORREF color)
{
    std::swap(color, m_state.bk_color);
    return color;
}

int DeviceContext::set_bk_mode(int mode)
{
    // An unknown mode answers 0 and leaves the state as it was; the other mode setters below work
    // the same way.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    std::swap(mode, m_state.bk_mode);
    return mode;
}

unsigned DeviceContext::set_text_align(unsigned align)
{
    std::swap(align, m_state.text_align);
    return align;
}

int DeviceContext::set_stretch_blt_mode(int mode)
{
    if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
    std::swap(mode, m_state.stretch_mode);
    return mode;
}

int DeviceContext::set_poly_fill_mode(int mode)
{
    if (mode != ALTERNATE && mode != WINDING) return 0;
    std::swap(mode, m_state.poly_fill_mode);
    return mode;
}

Point DeviceContext::set_brush_origin(Point origin)
{
    std::swap(origin, m_state.brush_origin);
    return origin;
}

Point DeviceContext::move_to(Point p)
{
    std::swap(p, m_state.position);
    return p;
}

// The screen has no pixels, so drawing code that needs a bitmap gets nothing to write into.
Bitmap* DeviceContext::target() const
{
    switch (m_kind) {
    case DcKind::Memory:
        return m_state.bitmap.get();
    case DcKind::Window:
    case DcKind::Printer:
        return m_surface.get();
    case DcKind::Screen:
        return nullptr;
    }
    return nullptr;
}

Rect DeviceContext::target_bounds() const
{
    Bitmap const* t = target();
    if (!t) return {};
    // Shifted by the target origin so the bounds are in context coordinates: with a window origin
    // of (10, 20), surface pixel (10, 20) is context point (0, 0) and the bounds start at (-10,
    // -20).
    Rect r { 0, 0, t->width(), t->height() };
    return r.offset(-target_origin().x, -target_origin().y);
}

Region DeviceContext::system_region() const
{
    Region r(target_bounds());
    // Only a window narrows its bounds to the visible region; memory and printer contexts can
    // reach the whole bitmap, and the screen's bounds are empty.
    if (m_kind == DcKind::Window) r.intersect(m_visible);
    return r;
}

Region DeviceContext::drawable_region() const
{
    Region r = system_region();
    if (m_state.clip) r.intersect(*m_state.clip);
    return r;
}

RegionKind DeviceContext::select_clip_region(Region const* region)
{
    if (region)
        m_state.clip = *region;
    else
        m_state.clip.reset();
    return drawable_region().kind();
}

RegionKind DeviceContext::intersect_clip_rect(Rect const& rect)
{
    // With no clip yet, the new clip starts from the system region, so it carries that area with
    // it from then on.
    Region clip = m_state.clip ? *m_state.clip : system_region();
    clip.intersect(rect);
    m_state.clip = std::move(clip);
    return drawable_region().kind();
}

RegionKind DeviceContext::exclude_clip_rect(Rect const& rect)
{
    Region clip = m_state.clip ? *m_state.clip : system_region();
    clip.subtract(rect);
    m_state.clip = std::move(clip);
    return drawable_region().kind();
}

RegionKind DeviceContext::clip_box(Rect& box) const
{
    Region const r = drawable_region();
    box = r.box();
    return r.kind();
}

bool DeviceContext::rect_visible(Rect const& rect) const
{
    // Normalized first so a rectangle given with swapped corners still tests the area it covers.
    return drawable_region().intersects(rect.normalized());
}

bool DeviceContext::pt_visible(Point p) const
{
    return drawable_region().contains(p);
}

int DeviceContext::device_caps(int index) const
{
    ScreenInfo const screen = screen_info();
    bool const printer = m_kind == DcKind::Printer;
    // Only a printer reports its own page and metrics; memory, window and screen contexts all
    // report the screen.
    Bitmap const* page = printer ? m_surface.get() : nullptr;
    int const width = printer ? (page ? page->width() : 0) : screen.width;
    int const height = printer ? (page ? page->height() : 0) : screen.height;
    int const dpi_x = printer ? m_printer.dpi_x : screen.dpi;
    int const dpi_y = printer ? m_printer.dpi_y : screen.dpi;
    switch (index) {
    case HORZRES:
        return width;
    case VERTRES:
        return height;
    case HORZSIZE:
        // Millimetres from pixels and dots per inch, rounded: 2480 pixels at 300 dpi gives 209.97,
        // so 210.
        return dpi_x > 0 ? int(std::lround(width * 25.4 / dpi_x)) : 0;
    case VERTSIZE:
        return dpi_y > 0 ? int(std::lround(height * 25.4 / dpi_y)) : 0;
    case BITSPIXEL:
        return printer ? 24 : screen.bits_per_pixel;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_STRETCHBLT | RC_STRETCHDIB | RC_DI_BITMAP | RC_DIBTODEV;
    case LOGPIXELSX:
        return dpi_x;
    case LOGPIXELSY:
        return dpi_y;
    case PHYSICALWIDTH:
        // A physical size of 0 in the metrics falls back to the page bitmap's size.
        return printer ? (m_printer.physical_width > 0 ? m_printer.physical_width : width) : 0;
    case PHYSICALHEIGHT:
        return printer ? (m_printer.physical_height > 0 ? m_printer.physical_height : height) : 0;
    case PHYSICALOFFSETX:
        return printer ? m_printer.offset_x : 0;
    case PHYSICALOFFSETY:
        return printer ? m_printer.offset_y : 0;
    default:
        return 0;
    }
}

} // namespace platform::gdi
