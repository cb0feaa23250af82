#pragma once

#include "platform/gdi/device_context.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

#include <memory>
#include <optional>
#include <string>

// Invalidation and painting. Each window accumulates an update region (client coordinates,
// clipped to the client area) and an erase flag; the window's thread receives one WM_PAINT for
// all of it, and begin_paint hands it over. Invalidation works from any thread.
//
// The visible part of a window is its client area, clipped by its ancestors' client areas,
// without the places of its visible children. Painting and scrolling only touch that part.
namespace platform::ui {

enum class Erase { No, Yes };

// Adds `rect` (the whole client area when nullopt) to the update region. False when `window`
// is not a window.
bool invalidate_rect(Hwnd window, std::optional<Rect> rect, Erase erase);
bool invalidate_region(Hwnd window, Region const& region, Erase erase);
// Removes `rect` (everything when nullopt) from the update region; clearing it all also clears
// the erase flag.
bool validate_rect(Hwnd window, std::optional<Rect> rect);
Region get_update_region(Hwnd window);
// Bounds of the update region; empty when there is none.
Rect get_update_rect(Hwnd window);

// UpdateWindow: when the window is visible and has something to paint, sends WM_PAINT now
// and returns after the handler. Only on the window's thread.
bool update_window(Hwnd window);

struct PaintInfo {
    // A window context that draws only inside `region`; null when the window has no surface
    // (an empty top-level window). Valid until end_paint.
    gdi::DcPtr dc;
    Region region; // what must be painted: the update region within the visible part
    Rect rect; // its bounds
    bool erase { false }; // the background still needs erasing (WM_ERASEBKGND answered 0)
};
// BeginPaint: takes over and clears the update region; when the erase flag was set, sends
// WM_ERASEBKGND (wParam: the paint's context, see dc_from_wparam) first. Call from the WM_PAINT
// handler, then end_paint.
PaintInfo begin_paint(Hwnd window);
// EndPaint: releases the context.
void end_paint(Hwnd window, PaintInfo& info);

// GetDC: a context over the window's whole visible client area; null when the window has no
// surface or is not a window. Drawing lands on the surface at once.
gdi::DcPtr get_dc(Hwnd window);
// The device context that WM_ERASEBKGND carries in wParam (valid during the message).
inline gdi::DeviceContext* dc_from_wparam(WPARAM wparam)
{
    return reinterpret_cast<gdi::DeviceContext*>(wparam);
}

// ScrollWindowEx: moves the visible pixels inside `scroll` (default: the client area) that stay
// inside `clip` (default: the client area) by (dx, dy). The pixels left without a valid source
// form the uncovered region: it is copied to `uncovered` when given, added to the update region
// with SW_INVALIDATE (erase flag with SW_ERASE). The part of the update region inside the area
// moves along. Answers NULLREGION, SIMPLEREGION or COMPLEXREGION for the uncovered region, or
// RGN_ERROR when `window` is not a window.
int scroll_window_ex(Hwnd window, int dx, int dy, std::optional<Rect> scroll, std::optional<Rect> clip,
    Region* uncovered, unsigned flags);

// Where a window draws: the surface of its top-level window (a 32-bit top-down section, shared;
// replaced when that window is resized, null while it has no area), the window's client origin
// on it, and the visible part in client coordinates.
struct WindowSurface {
    gdi::BitmapPtr surface;
    Point origin;
    Region visible;
};
std::optional<WindowSurface> get_window_surface(Hwnd window);

// Writes the window's client area, as it is on its surface, to a PNG file. False on failure;
// `error`, when given, then says why in one line naming the path.
bool save_window_png(Hwnd window, std::string const& path, std::string* error = nullptr);

} // namespace platform::ui
