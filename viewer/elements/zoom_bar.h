#pragma once

#include "foundation/imaging/cn_img.h"
#include "foundation/strings/cn_string.h"
#include "foundation/system/window_timer.h"
#include "platform/gdi/device_context.h"
#include "platform/ui/message.h"
#include "viewer/elements/zoom_bar_button.h"
#include "viewer/elements/zoom_bar_colors.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The vertical slider along the viewer's right edge: a child window of the class
// "Slider.ctrl.KRB" with a shaft, tick marks (one of them bold: the mark), a draggable thumb and,
// at its top, named buttons with tooltips. It holds an integer position within a range (the
// minimum at the top) and optional limits, and knows nothing of zoom: it sends its parent
// WM_VSCROLL (0, 0) when the user moves it and WM_COMMAND (its id + the button's index, its
// window) when a button is pressed. Its look is set by a style string. UI thread only.
//
// In auto mode the bar hides itself 700 ms after the pointer went more than 10 pixels away
// from it, and ShowIfNear() shows it again when the pointer comes near.
class CZoomBar {
public:
    using COLORREF = platform::gdi::COLORREF;
    using Rect = platform::gdi::Rect;
    using Point = platform::gdi::Point;

    static constexpr char kClassName[] = "Slider.ctrl.KRB";
    static constexpr unsigned kAutoHideTickMs = 100;
    static constexpr std::uint32_t kAutoHideDelayMs = 700;
    static constexpr int kNearPixels = 10;

    CZoomBar();
    ~CZoomBar();
    CZoomBar(CZoomBar const&) = delete;
    CZoomBar& operator=(CZoomBar const&) = delete;

    // Creates the bar's window (registering its class on first use) as a child of `parent`
    // with the WS_ `style` and control id `id`; null when the window cannot be made.
    platform::ui::Hwnd Create(platform::ui::Hwnd parent, Rect const& rect, std::uint32_t style, int id);
    platform::ui::Hwnd window() const { return m_window; }

    // Range (max raised to min), position clamped into it; repaints, no notification.
    void SetRange(std::int32_t min, std::int32_t max);
    std::int32_t GetRangeMin() const { return m_min; }
    std::int32_t GetRangeMax() const { return m_max; }
    // Removes every tick and the mark.
    void ClearTicks(bool repaint);
    // False when the value was a tick already.
    bool AddTick(std::int32_t value);
    std::vector<std::int32_t> const& GetTicks() const { return m_ticks; }
    // The tick drawn bold; INT_MIN for none.
    void SetMark(std::int32_t value);
    std::int32_t GetMark() const { return m_mark; }
    // Limits within the range that the position keeps to. An upper limit of INT_MAX, or of
    // INT_MIN (0x80000000, what the viewer passes without a zoom cap), is none; so is a lower
    // limit of INT_MIN.
    void SetUpperLimit(std::int32_t value);
    void SetLowerLimit(std::int32_t value);
    std::int32_t GetUpperLimit() const { return m_upper; }
    std::int32_t GetLowerLimit() const { return m_lower; }

    std::int32_t GetPosition() const { return m_position; }
    // Clamps into the range, then the limits; repaints the thumb at once; no notification.
    void SetPosition(std::int32_t value);
    // SetPosition, then WM_VSCROLL to the parent when the position changed or stands on a limit.
    void MoveAndNotify(std::int32_t value);

    // Before the window exists only the wish is kept.
    void Show(bool show);
    bool IsVisible() const;
    bool IsAutoMode() const { return m_auto; }
    void SetAutoMode(bool on);
    // In auto mode, shows a hidden bar when the pointer is within 10 pixels of it.
    void ShowIfNear();

    // The background a default background style takes (the viewer's own).
    void SetDefaultBackground(COLORREF color);
    void ParseStyle(char const* style);
    CnString WriteStyle() const;

    // For good: images and tooltips freed, the auto-hide timer stopped; every later call does
    // nothing.
    void Close();
    bool IsClosed() const { return m_closed; }

    // Bar positions stand for magnifications, 40 positions for each doubling: 2^(p / 40), and
    // back trunc(40 x log2(m) + 0.5) (0 for a magnification that is not positive).
    static double MagnificationForPosition(std::int32_t position);
    static std::int32_t PositionForMagnification(double magnification);
    // Sets the bar up for a view that zooms from `min_magnification` to `max_magnification`:
    // the range between their positions, a tick at every multiple of 40 from 0 up to (not
    // reaching) the maximum's unrounded position, the mark where one window pixel shows one
    // image pixel (40 x log2(`unit`), the logarithm truncated), and the upper limit at
    // 40 x `cap_level` (none without a cap). Magnifications that are not positive and finite
    // leave the bar as it is.
    void SetUpScale(double min_magnification, double max_magnification, double unit,
        std::optional<std::int32_t> cap_level);

    // The bar's width as the viewer lays it out, and the height of each button band.
    std::int32_t GetSize() const { return m_size; }
    std::int32_t GetThumbSize() const { return m_thumb_size; }

    // Geometry of the last layout, for the parent and for tests.
    Rect GetShaftRect() const { return m_shaft; }
    Rect GetThumbRect() const;
    std::int32_t PositionToY(std::int32_t position) const;
    std::int32_t YToPosition(std::int32_t y) const;
    std::vector<std::unique_ptr<CZoomBarButton>> const& GetButtons() const { return m_buttons; }
    ZoomBarColors const& GetConfiguredColors() const { return m_configured; }
    // The completed colours (completing them now when dirty).
    ZoomBarColors const& GetEffectiveColors();
    platform::ui::Hwnd tooltip_window() const { return m_tooltip; }
    std::uint32_t hide_deadline() const { return m_hide_deadline; }
    bool is_auto_hide_running() const { return m_timer.is_running(); }
    bool is_dragging() const { return m_dragging; }

    // Paints the whole bar into `dc` (client coordinates), each piece only where it meets
    // `clip`. The window's WM_PAINT runs it with the paint's context.
    void Paint(platform::gdi::DeviceContext& dc, Rect const& clip);

    // One tick of the 100 ms auto-hide timer (its WM_TIMER runs it).
    void OnAutoHideTick();

    // The millisecond tick count of the auto-hide deadline (the platform's by default).
    void SetTickSource(std::function<std::uint32_t()> ticks) { m_ticks_source = std::move(ticks); }

private:
    platform::ui::LRESULT WindowProc(platform::ui::Hwnd hwnd, platform::ui::UINT message,
        platform::ui::WPARAM wparam, platform::ui::LPARAM lparam);
    platform::ui::LRESULT OnCreate(platform::ui::Hwnd hwnd);
    void OnDestroy();
    void OnLButtonDown(Point p);
    void OnMouseMove(Point p);
    void SetHovered(int index);

    void CreateButtons();
    void Layout();
    void CompleteColors();
    bool BuildThumb();
    void Repaint();
    Rect GrownClient() const;
    Point CursorInBar() const;
    std::uint32_t Ticks() const;
    void DestroyImages();

    platform::ui::Hwnd m_window { platform::ui::Hwnd::null };
    ZoomBarColors m_configured;
    ZoomBarColors m_effective;
    bool m_dirty { true };
    COLORREF m_default_background { 0xC0C0C0 };
    std::int32_t m_thumb_size { 9 };
    std::int32_t m_size { 20 };
    CnImg m_thumb;
    bool m_closed { false };
    std::int32_t m_min { 0 };
    std::int32_t m_max { 100 };
    std::int32_t m_position { 0 };
    std::vector<std::int32_t> m_ticks;
    std::int32_t m_mark { INT_MIN };
    std::int32_t m_lower { INT_MIN };
    std::int32_t m_upper { INT_MAX };
    Rect m_client {};
    Rect m_shaft {};
    std::int32_t m_centre { 0 };
    bool m_dragging { false };
    bool m_visible { true };
    bool m_auto { false };
    WindowTimer m_timer;
    std::uint32_t m_hide_deadline { 0 };
    std::vector<std::unique_ptr<CZoomBarButton>> m_buttons;
    int m_hovered { -1 };
    platform::ui::Hwnd m_tooltip { platform::ui::Hwnd::null };
    std::function<std::uint32_t()> m_ticks_source;
};
