/*
 * A vertical zoom slider window with buttons stacked at its top. Range, ticks, mark, limits,
 * position and style live in the object and can be set before the window exists; the window
 * procedure routes messages to painting, layout, mouse handling and the auto-hide timer. Clicks on
 * the shaft, drags and the wheel change the position through MoveAndNotify, which sends WM_VSCROLL
 * to the parent, and a button click sends WM_COMMAND with the control's id plus the button's
 * index. Paint draws the background, ticks, shaft, a cached thumb bitmap and the buttons. Once
 * Close has run, every setter returns at once.
 */
#include "viewer/elements/zoom_bar.h"

#include "foundation/strings/cn_options.h"
#include "foundation/strings/text_conversions.h"
#include "foundation/system/system_info.h"
#include "platform/base/file_time.h"
#include "platform/gdi/blit.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/cursor.h"
#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"
#include "viewer/elements/element_resources.h"
#include "viewer/elements/element_style.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ui = platform::ui;
namespace gdi = platform::gdi;
using element_style::kDefaultColor;

namespace {

// A button's style-key prefix, bitmap resource and tooltip string resource.
struct ButtonSpec {
    char const* name;
    std::int32_t bitmap;
    std::uint32_t tooltip;
};
// The order gives each button its index: 0 and 1, used as the WM_COMMAND offset and the tooltip
// id.
constexpr ButtonSpec kButtons[] = {
    { "mb", element_res::IDB_BUTTON_INFO, element_res::IDS_TIP_INFO },
    { "pb", element_res::IDB_BUTTON_PRINT, element_res::IDS_TIP_PRINT },
};

// The order matches set_field's indexes 0 to 4.
constexpr char const* kSetSuffixes[]
    = { "-face-color", "-highlight1-color", "-highlight2-color", "-shadow1-color", "-shadow2-color" };

gdi::COLORREF* set_field(Color3DSet& set, int i)
{
    // i must be 0 to 4.
    gdi::COLORREF* fields[] = { &set.face, &set.highlight1, &set.highlight2, &set.shadow1, &set.shadow2 };
    return fields[i];
}

void ensure_class()
{
    static std::once_flag once;
    // Registers the window class once per process, however many bars are made.
    std::call_once(once, [] {
        if (!ui::is_class_registered(CZoomBar::kClassName))
            ui::register_class({ CZoomBar::kClassName, {}, 0, std::nullopt, ui::Hcursor::null });
    });
}

std::int32_t parse_clamped(CnString const& text, std::int32_t low, std::int32_t high)
{
    // The parsed integer is clamped into [low, high].
    return std::clamp(parse_int(text.c_str()), low, high);
}

} // namespace

CZoomBar::CZoomBar()
{
    // The buttons exist from the start, so that a style given before the window is made keeps
    // their visibility and colours.
    CreateButtons();
}

CZoomBar::~CZoomBar()
{
    // Close first stops the timer and drops the images.
    Close();
    if (ui::is_window(m_window)) {
        // The window must not call back into a destroyed object.
        ui::set_window_proc(m_window, ui::WindowProc([](ui::Hwnd h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) {
            return ui::def_window_proc(h, m, w, l);
        }));
        ui::destroy_window(m_window);
    }
}

void CZoomBar::CreateButtons()
{
    // Runs once: from the constructor, and again from OnCreate only if the list is empty.
    if (!m_buttons.empty()) return;
    std::int32_t index = 0;
    for (auto const& spec : kButtons)
        m_buttons.push_back(std::make_unique<CZoomBarButton>(index++, spec.name, spec.bitmap, spec.tooltip));
}

ui::Hwnd CZoomBar::Create(ui::Hwnd parent, Rect const& rect, std::uint32_t style, int id)
{
    // A closed bar makes no window.
    if (m_closed) return ui::Hwnd::null;
    ensure_class();
    ui::CreateWindowParams params;
    params.class_name = kClassName;
    params.style = style;
    params.rect = rect;
    params.parent = parent;
    params.id = id;
    params.proc
        = [this](ui::Hwnd h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) { return WindowProc(h, m, w, l); };
    ui::Hwnd const hwnd = ui::create_window(params);
    // m_window is set in OnCreate; a failed creation leaves it null.
    if (hwnd == ui::Hwnd::null) m_window = ui::Hwnd::null;
    return hwnd;
}

ui::LRESULT CZoomBar::WindowProc(ui::Hwnd hwnd, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam)
{
    switch (message) {
    case ui::WM_CREATE:
        return OnCreate(hwnd);
    case ui::WM_DESTROY:
        OnDestroy();
        return 0;
    case ui::WM_SIZE:
        // The thumb bitmap's width follows the client width, so it is rebuilt after a resize.
        m_thumb.destroy();
        Layout();
        return 0;
    case ui::WM_PAINT: {
        ui::PaintInfo info = ui::begin_paint(hwnd);
        // After Close, painting only validates the window.
        if (info.dc && !m_closed) {
            Rect clip;
            info.dc->clip_box(clip);
            Paint(*info.dc, clip);
        }
        ui::end_paint(hwnd, info);
        return 0;
    }
    case ui::WM_ERASEBKGND:
        // Answering that the background is erased leaves all drawing to Paint, which fills the
        // whole client.
        return 1;
    case ui::WM_TIMER:
        // Only this bar's timer drives the auto-hide.
        if (m_timer.is_timer(wparam)) OnAutoHideTick();
        return 0;
    case ui::WM_LBUTTONDOWN:
        OnLButtonDown(ui::point_from_lparam(lparam));
        return 0;
    case ui::WM_LBUTTONUP:
        if (m_dragging) {
            m_dragging = false;
            ui::release_capture();
        }
        return 0;
    case ui::WM_MOUSEMOVE:
        OnMouseMove(ui::point_from_lparam(lparam));
        return 0;
    case ui::WM_MOUSEWHEEL:
        // One position per wheel notch, forward notches lowering the position: a delta of 240
        // moves it by -2.
        MoveAndNotify(m_position - ui::get_wheel_delta_wparam(wparam) / ui::WHEEL_DELTA);
        return 0;
    case ui::WM_MOUSELEAVE:
        SetHovered(-1);
        return 0;
    case ui::WM_CAPTURECHANGED:
        // Losing the capture ends a drag even without a button-up.
        m_dragging = false;
        return 0;
    default:
        return ui::def_window_proc(hwnd, message, wparam, lparam);
    }
}

ui::LRESULT CZoomBar::OnCreate(ui::Hwnd hwnd)
{
    // Set before create_window returns, so Layout and Repaint work during creation; the range and
    // ticks start over for the new window.
    m_window = hwnd;
    m_min = m_max = m_position = 0;
    m_ticks.clear();
    // INT_MIN stands for no mark.
    m_mark = INT_MIN;
    m_dirty = true;
    CreateButtons();
    m_timer.attach(hwnd);
    // In auto mode the window keeps the visibility of its creation style; otherwise it follows
    // m_visible.
    if (!m_auto) ui::show_window(hwnd, m_visible ? ui::SW_SHOWNORMAL : ui::SW_HIDE);

    ui::CreateWindowParams tip;
    // A topmost tooltip popup owned by the bar.
    tip.class_name = std::string(ui::TOOLTIPS_CLASS);
    tip.ex_style = ui::WS_EX_TOPMOST;
    tip.style = ui::WS_POPUP | ui::TTS_NOPREFIX | ui::TTS_ALWAYSTIP;
    tip.rect = { ui::CW_USEDEFAULT, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT };
    tip.parent = hwnd;
    m_tooltip = ui::create_window(tip);
    if (m_tooltip != ui::Hwnd::null) {
        ui::set_window_pos(
            m_tooltip, ui::HWND_TOPMOST, 0, 0, 0, 0, ui::SWP_NOMOVE | ui::SWP_NOSIZE | ui::SWP_NOACTIVATE);
        ui::tooltip_activate(m_tooltip, true);
    }
    return 0;
}

void CZoomBar::OnDestroy()
{
    DestroyImages();
    if (m_tooltip != ui::Hwnd::null) {
        ui::destroy_window(m_tooltip);
        m_tooltip = ui::Hwnd::null;
    }
    m_timer.stop();
    m_dragging = false;
    m_window = ui::Hwnd::null;
}

void CZoomBar::DestroyImages()
{
    m_thumb.destroy();
    for (auto& b : m_buttons)
        b->DestroyImage();
}

void CZoomBar::Close()
{
    // Runs once; the window stays until the destructor, and the tooltip is closed by a posted
    // WM_CLOSE.
    if (m_closed) return;
    m_closed = true;
    m_thumb.destroy();
    m_timer.stop();
    for (auto& b : m_buttons)
        b->DestroyImage();
    if (m_tooltip != ui::Hwnd::null) {
        ui::post_message(m_tooltip, ui::WM_CLOSE, 0, 0);
        m_tooltip = ui::Hwnd::null;
    }
}

std::uint32_t CZoomBar::Ticks() const
{
    // The tick source, when given, replaces the system tick count for the auto-hide timing.
    return m_ticks_source ? m_ticks_source() : platform::base::tick_count();
}

void CZoomBar::Repaint()
{
    // No erase: Paint covers the whole client.
    if (m_window != ui::Hwnd::null) ui::invalidate_rect(m_window, std::nullopt, ui::Erase::No);
}

// ---- range, ticks, position

void CZoomBar::SetRange(std::int32_t min, std::int32_t max)
{
    if (m_closed) return;
    m_min = min;
    // A max below min is raised to min; the position is clamped to the range but not here to the
    // limits.
    m_max = std::max(max, min);
    m_position = std::clamp(m_position, m_min, m_max);
    Repaint();
}

void CZoomBar::ClearTicks(bool repaint)
{
    if (m_closed) return;
    m_ticks.clear();
    m_mark = INT_MIN;
    if (repaint) Repaint();
}

bool CZoomBar::AddTick(std::int32_t value)
{
    if (m_closed) return false;
    // The ticks stay sorted without duplicates; a duplicate returns false with no repaint.
    auto const it = std::lower_bound(m_ticks.begin(), m_ticks.end(), value);
    if (it != m_ticks.end() && *it == value) return false;
    m_ticks.insert(it, value);
    Repaint();
    return true;
}

void CZoomBar::SetMark(std::int32_t value)
{
    if (m_closed) return;
    m_mark = value;
    Repaint();
}

void CZoomBar::SetUpperLimit(std::int32_t value)
{
    if (m_closed) return;
    // INT_MIN means no upper limit. Clamping takes the lower limit first, so when the limits cross
    // the upper one wins.
    m_upper = value == INT_MIN ? INT_MAX : value;
    m_position = std::min(std::max(m_position, m_lower), m_upper);
    Repaint();
}

void CZoomBar::SetLowerLimit(std::int32_t value)
{
    if (m_closed) return;
    m_lower = value;
    m_position = std::min(std::max(m_position, m_lower), m_upper);
    Repaint();
}

void CZoomBar::SetPosition(std::int32_t value)
{
    if (m_closed) return;
    // Range first, then limits, so the limits win over the range.
    std::int32_t v = std::clamp(value, m_min, m_max);
    v = std::min(std::max(v, m_lower), m_upper);
    if (v == m_position) return;
    bool const live = m_window != ui::Hwnd::null;
    // The old and the new thumb rectangles are both invalidated, then painted at once.
    if (live) ui::invalidate_rect(m_window, GetThumbRect(), ui::Erase::No);
    m_position = v;
    if (live) {
        ui::invalidate_rect(m_window, GetThumbRect(), ui::Erase::No);
        ui::update_window(m_window);
    }
}

void CZoomBar::MoveAndNotify(std::int32_t value)
{
    if (m_closed) return;
    std::int32_t const old = m_position;
    SetPosition(value);
    // The parent also hears when the position sits on a limit, so pushing against a limit notifies
    // it at each attempt.
    if (m_position != old || m_position == m_lower || m_position == m_upper) {
        ui::Hwnd const parent = ui::get_parent(m_window);
        if (parent != ui::Hwnd::null) ui::send_message(parent, ui::WM_VSCROLL, 0, 0);
    }
}

std::int32_t CZoomBar::PositionToY(std::int32_t position) const
{
    std::int32_t const t = m_thumb_size;
    // y0 and y1 bound the thumb's centre: a shaft from 40 to 240 with a thumb 11 high gives 45 to
    // 234.
    std::int32_t const y0 = m_shaft.top + (t - 1) / 2;
    std::int32_t const y1 = m_shaft.bottom - t + (t - 1) / 2;
    // A range of one position (or none yet) puts the thumb at the top.
    if (y0 > y1 || m_max <= m_min) return y0;
    double const p = double(std::clamp(position, m_min, m_max)) - m_min;
    // A linear map from the range onto y0..y1, so the middle of the range lands about halfway
    // down.
    return y0 + clamp_to_int32(p * (double(y1) - y0) / (double(m_max) - m_min));
}

std::int32_t CZoomBar::YToPosition(std::int32_t y) const
{
    std::int32_t const t = m_thumb_size;
    std::int32_t const y0 = m_shaft.top + (t - 1) / 2;
    std::int32_t const y1 = m_shaft.bottom - t + (t - 1) / 2;
    if (y0 >= y1 || m_min >= m_max) return m_min;
    // The inverse map, rounded by + 0.5; the result is clamped to the range, then to the limits,
    // so a click past a limit lands on it.
    double const p = (double(m_max) - m_min) / (double(y1) - y0) * (double(y) - y0) + 0.5;
    // Adding m_min in 64 bits cannot overflow.
    std::int64_t v = std::int64_t(clamp_to_int32(p)) + m_min;
    v = std::clamp<std::int64_t>(v, m_min, m_max);
    v = std::min<std::int64_t>(std::max<std::int64_t>(v, m_lower), m_upper);
    return std::int32_t(v);
}

double CZoomBar::MagnificationForPosition(std::int32_t position)
{
    // 40 positions per doubling: 40 gives 2x, -40 gives 0.5x, 20 about 1.414x.
    return std::exp2(position * 0.025);
}

std::int32_t CZoomBar::PositionForMagnification(double magnification)
{
    // Zero, negative and NaN give position 0.
    if (!(magnification > 0)) return 0;
    return clamp_to_int32(40.0 * std::log2(magnification) + 0.5);
}

void CZoomBar::SetUpScale(
    double min_magnification, double max_magnification, double unit, std::optional<std::int32_t> cap_level)
{
    if (m_closed) return;
    auto usable = [](double m) { return std::isfinite(m) && m > 0; };
    // Any unusable argument leaves the scale as it was.
    if (!usable(min_magnification) || !usable(max_magnification) || !usable(unit)) return;
    double const top = 40.0 * std::log2(max_magnification);
    SetRange(PositionForMagnification(min_magnification), clamp_to_int32(top + 0.5));
    // No repaint yet; the calls that follow repaint.
    ClearTicks(false);
    // Magnifications are finite doubles: at most 40 x 1024 positions above 0.
    for (std::int64_t tick = 0; double(tick) < top && tick <= INT_MAX; tick += 40)
        AddTick(std::int32_t(tick));
    // trunc goes toward zero: unit 3 marks 40 (2x), unit 0.3 marks -40 (0.5x).
    SetMark(clamp_to_int32(40.0 * std::trunc(std::log2(unit))));
    // cap_level counts doublings; none means no upper limit.
    SetUpperLimit(cap_level ? clamp_to_int32(40.0 * *cap_level) : INT_MIN);
}

CZoomBar::Rect CZoomBar::GetThumbRect() const
{
    // The thumb is 7 pixels narrower than the client and centred on m_centre.
    std::int32_t const w = m_client.right - m_client.left - 7;
    std::int32_t const left = m_centre - w / 2;
    std::int32_t const top = PositionToY(m_position) - m_thumb_size / 2;
    return { left, top, left + w, top + m_thumb_size };
}

// ---- visibility

void CZoomBar::Show(bool show)
{
    if (m_closed) return;
    // Remembered for a window made later.
    m_visible = show;
    if (m_window == ui::Hwnd::null) return;
    ui::show_window(m_window, show ? ui::SW_SHOWNORMAL : ui::SW_HIDE);
    // In auto mode showing restarts the polling with the deadline disarmed.
    if (m_auto) {
        if (show) {
            m_hide_deadline = 0;
            m_timer.start(kAutoHideTickMs);
        } else {
            m_timer.stop();
        }
    }
}

bool CZoomBar::IsVisible() const
{
    // The live window's style outranks the remembered flag.
    if (m_window != ui::Hwnd::null && ui::is_window(m_window))
        return (ui::get_window_style(m_window) & ui::WS_VISIBLE) != 0;
    return m_visible;
}

void CZoomBar::SetAutoMode(bool on)
{
    if (m_closed) return;
    m_auto = on;
    m_timer.stop();
    // Applies the current visibility again, which in auto mode restarts the timer when visible.
    Show(IsVisible());
}

CZoomBar::Rect CZoomBar::GrownClient() const
{
    Rect const c = ui::get_client_rect(m_window);
    // The client rectangle grown by kNearPixels on each side.
    return { c.left - kNearPixels, c.top - kNearPixels, c.right + kNearPixels, c.bottom + kNearPixels };
}

CZoomBar::Point CZoomBar::CursorInBar() const
{
    return ui::screen_to_client(m_window, ui::get_cursor_pos());
}

void CZoomBar::ShowIfNear()
{
    if (m_closed || !m_auto || m_window == ui::Hwnd::null || IsVisible()) return;
    if (GrownClient().contains(CursorInBar())) Show(true);
}

void CZoomBar::OnAutoHideTick()
{
    if (m_closed || !m_auto) return;
    // With the pointer near the bar (or a drag on) nothing changes: a deadline armed by an
    // earlier exit stays armed.
    if (GrownClient().contains(CursorInBar()) || m_dragging) return;
    std::uint32_t const now = Ticks();
    // Zero means disarmed, so a deadline that wraps to 0 is moved to 1.
    if (m_hide_deadline == 0) {
        m_hide_deadline = now + kAutoHideDelayMs;
        if (m_hide_deadline == 0) m_hide_deadline = 1;
    } else if (std::int32_t(now - m_hide_deadline) > 0) {
        m_hide_deadline = 0;
        Show(false);
    }
}

// ---- style

void CZoomBar::SetDefaultBackground(COLORREF color)
{
    if (m_closed) return;
    m_default_background = color;
    // m_dirty makes CompleteColors recompute before the next paint.
    m_dirty = true;
    Repaint();
}

void CZoomBar::ParseStyle(char const* style)
{
    if (m_closed) return;
    CnOptions options(style);
    element_style::ReadColor(options, "background-color", m_configured.background);
    element_style::ReadColor(options, "border-color", m_configured.border);
    element_style::ReadColor(options, "tick-color", m_configured.tick);
    element_style::ReadColor(options, "tick2-color", m_configured.tick2);
    for (auto [prefix, set] : { std::pair<char const*, Color3DSet*> { "thumb", &m_configured.thumb },
             std::pair<char const*, Color3DSet*> { "shaft", &m_configured.shaft } }) {
        // A base "-color" resets the five single colours, so single keys in the same style still
        // apply after it.
        if (element_style::ReadColor(options, (CnString(prefix) + "-color").c_str(), set->color)) {
            for (int i = 0; i < 5; ++i)
                *set_field(*set, i) = kDefaultColor;
        }
        for (int i = 0; i < 5; ++i)
            element_style::ReadColor(
                options, (CnString(prefix) + kSetSuffixes[i]).c_str(), *set_field(*set, i));
    }
    CnString value;
    if (options.get(value, "thumb-size")) {
        // Both sizes change the thumb bitmap, so it is dropped.
        m_thumb_size = parse_clamped(value, 5, 128);
        m_thumb.destroy();
    }
    if (options.get(value, "size")) {
        m_size = parse_clamped(value, 16, 128);
        m_thumb.destroy();
    }
    if (options.get(value, "visible")) {
        CnString lower = value;
        lower.trim(" \t\n\r");
        lower.to_lower();
        // "auto" hides the bar at once; ShowIfNear brings it back.
        if (lower == "auto") {
            m_auto = true;
            m_timer.stop();
            Show(false);
        } else {
            m_auto = false;
            m_timer.stop();
            // The untrimmed value is the one tested here.
            Show(element_style::IsTrueValue(value));
        }
    }
    for (auto& b : m_buttons) {
        if (options.get(value, (b->name + "-visible").c_str())) {
            CnString v = value;
            v.trim(" \t\n\r");
            // An empty value leaves the button's visibility as it was.
            if (!v.is_empty()) b->visible = element_style::IsTrueValue(v);
        }
        element_style::ReadColor(options, (b->name + "-back-color").c_str(), b->style_back);
        element_style::ReadColor(options, (b->name + "-fore-color").c_str(), b->style_fore);
    }
    // Button visibility and size move the shaft, so the layout is redone.
    Layout();
    m_dirty = true;
    Repaint();
}

CnString CZoomBar::WriteStyle() const
{
    using element_style::WriteColorValue;
    CnString out = WriteColorValue("background-color", m_configured.background)
        + WriteColorValue("border-color", m_configured.border)
        + WriteColorValue("tick-color", m_configured.tick)
        + WriteColorValue("tick2-color", m_configured.tick2);
    for (auto [prefix, set] : { std::pair<char const*, Color3DSet const*> { "thumb", &m_configured.thumb },
             std::pair<char const*, Color3DSet const*> { "shaft", &m_configured.shaft } }) {
        Color3DSet copy = *set;
        bool any = false;
        // When any of the five single colours is set, all five are written and the base colour is
        // not; writing the base as well would reset them when read back.
        for (int i = 0; i < 5; ++i)
            any = any || *set_field(copy, i) != kDefaultColor;
        if (any) {
            for (int i = 0; i < 5; ++i)
                out += WriteColorValue((CnString(prefix) + kSetSuffixes[i]).c_str(), *set_field(copy, i));
        } else {
            out += WriteColorValue((CnString(prefix) + "-color").c_str(), set->color);
        }
    }
    out += element_style::WriteIntValue("thumb-size", m_thumb_size);
    out += element_style::WriteIntValue("size", m_size);
    // Without a window, the visibility the bar will take when it is made.
    char const* visible = m_auto ? "auto " : IsVisible() ? "true " : "false ";
    out += CnString("/visible=") + visible;
    for (auto const& b : m_buttons) {
        out += CnString("/") + b->name + "-visible=" + (b->visible ? "true " : "false ");
        out += WriteColorValue((b->name + "-back-color").c_str(), b->style_back);
        out += WriteColorValue((b->name + "-fore-color").c_str(), b->style_fore);
    }
    return element_style::TrimStyle(out);
}

// ---- layout and painting

void CZoomBar::Layout()
{
    if (m_window == ui::Hwnd::null) return;
    m_client = ui::get_client_rect(m_window);
    // The centre rounds up: a client from 0 to 21 gives 11.
    m_centre = (m_client.left + m_client.right + 1) / 2;
    std::int32_t y = m_client.top;
    bool placed = false;
    for (auto& b : m_buttons) {
        if (!b->visible) continue;
        // Visible buttons stack from the top, each m_size tall; Paint adds one pixel to right and
        // bottom.
        b->rect = { m_client.left + 1, y, m_client.right, y + m_size - 1 };
        y += m_size;
        placed = true;
    }
    // The shaft begins 4 below the last button, or 8 below the top, and ends 7 above the bottom;
    // when it does not fit it collapses to 8.
    std::int32_t top = placed ? y + 4 : m_client.top + 8;
    std::int32_t bottom = m_client.bottom - 7;
    if (top > bottom) top = bottom = 8;
    m_shaft = { m_centre - 2, top, m_centre + 3, bottom };
    // Tools follow the buttons' visibility and rectangles at each layout.
    if (m_tooltip != ui::Hwnd::null) {
        for (auto& b : m_buttons) {
            if (b->visible) {
                ui::ToolInfo tool;
                tool.flags = ui::TTF_SUBCLASS;
                tool.window = m_window;
                tool.id = std::uintptr_t(b->index);
                tool.rect = b->rect;
                tool.text = std::string(b->tooltip.c_str(), std::size_t(b->tooltip.length()));
                tool.module = element_module();
                ui::tooltip_add_tool(m_tooltip, tool);
            } else {
                ui::tooltip_delete_tool(m_tooltip, m_window, std::uintptr_t(b->index));
            }
        }
    }
}

void CZoomBar::CompleteColors()
{
    if (!m_dirty) return;
    m_effective = CompleteZoomBarColors(m_configured, m_default_background);
    for (auto& b : m_buttons) {
        // A button's unset colours fall back to the bar's background and tick colours.
        b->back = b->style_back != kDefaultColor ? b->style_back : m_effective.background;
        b->fore = b->style_fore != kDefaultColor ? b->style_fore : m_effective.tick;
        b->hover_color = HoverColor(b->fore);
    }
    // Images drawn with the old colours are dropped.
    DestroyImages();
    m_dirty = false;
}

ZoomBarColors const& CZoomBar::GetEffectiveColors()
{
    CompleteColors();
    return m_effective;
}

bool CZoomBar::BuildThumb()
{
    // Reused until a resize, style or colour change drops it.
    if (m_thumb.is_valid()) return true;
    std::int32_t const w = m_client.right - m_client.left - 7;
    // Too narrow or too small a thumb is not drawn at all.
    if (w < 5 || m_thumb_size < 5) return false;
    if (!m_thumb.create(w, m_thumb_size, std::max(get_screen_bpp(), 16))) return false;
    Draw3DFrame(*m_thumb.dc(), { 0, 0, w, m_thumb_size }, m_effective.thumb);
    return true;
}

void CZoomBar::Paint(gdi::DeviceContext& dc, Rect const& clip)
{
    if (m_closed) return;
    CompleteColors();
    auto meets = [&clip](Rect const& r) { return r.intersects(clip); };
    Rect const c = m_client;
    if (meets(c)) {
        gdi::fill_rect(dc, c, *gdi::Brush::solid(m_effective.background));
        // The left column in the border colour.
        gdi::fill_rect(dc, { c.left, c.top, c.left + 1, c.bottom }, *gdi::Brush::solid(m_effective.border));
    }
    auto draw_tick = [&](std::int32_t v) {
        std::int32_t const y = PositionToY(v);
        // Ticks outside the limits use tick2.
        gdi::COLORREF const colour = m_lower <= v && v <= m_upper ? m_effective.tick : m_effective.tick2;
        auto const brush = gdi::Brush::solid(colour);
        // One row left and one right of the shaft; the mark adds a row above and below each.
        std::vector<Rect> rows { { c.left + 2, y, m_centre - 4, y + 1 },
            { m_centre + 5, y, c.right - 1, y + 1 } };
        if (v == m_mark) {
            rows.push_back({ c.left + 2, y + 1, m_centre - 5, y + 2 });
            rows.push_back({ m_centre + 6, y + 1, c.right - 1, y + 2 });
            rows.push_back({ c.left + 2, y - 1, m_centre - 5, y });
            rows.push_back({ m_centre + 6, y - 1, c.right - 1, y });
        }
        for (auto const& r : rows)
            if (!r.is_empty() && meets(r)) gdi::fill_rect(dc, r, *brush);
    };
    for (std::int32_t v : m_ticks)
        if (m_min < v && v < m_max) draw_tick(v);
    draw_tick(m_min);
    draw_tick(m_max);
    if (meets(m_shaft)) Draw3DFrame(dc, m_shaft, m_effective.shaft);
    Rect const thumb = GetThumbRect();
    // The bitmap is built only when the thumb meets the clip.
    if (meets(thumb) && BuildThumb()) m_thumb.draw(&dc, thumb.left, thumb.top);
    for (auto& b : m_buttons) {
        Rect const r { b->rect.left, b->rect.top, b->rect.right + 1, b->rect.bottom + 1 };
        if (b->visible && meets(r)) b->Draw(dc);
    }
}

// ---- mouse

void CZoomBar::OnLButtonDown(Point p)
{
    if (m_closed) return;
    ui::set_focus(m_window);
    for (auto& b : m_buttons) {
        // A control id of 100 sends 100 for the first button and 101 for the second; the position
        // does not change.
        if (b->visible && b->Contains(p)) {
            ui::Hwnd const parent = ui::get_parent(m_window);
            int const id = ui::get_dlg_ctrl_id(m_window);
            if (parent != ui::Hwnd::null)
                ui::send_message(parent, ui::WM_COMMAND, ui::WPARAM(id + b->index), ui::to_lparam(m_window));
            return;
        }
    }
    Rect const t = GetThumbRect();
    // Inclusive on the right and bottom edges; a drag starts with the capture, and the position
    // changes only as the pointer moves.
    if (p.x >= t.left && p.x <= t.right && p.y >= t.top && p.y <= t.bottom) {
        m_dragging = true;
        ui::set_capture(m_window);
        return;
    }
    // A click on the shaft moves the thumb straight there.
    MoveAndNotify(YToPosition(p.y));
}

void CZoomBar::OnMouseMove(Point p)
{
    if (m_closed) return;
    if (m_dragging) {
        MoveAndNotify(YToPosition(p.y));
        return;
    }
    int hovered = -1;
    for (auto& b : m_buttons)
        if (b->visible && b->Contains(p)) hovered = b->index;
    if (hovered >= 0) ui::set_cursor(ui::load_cursor(nullptr, ui::IDC_HAND));
    SetHovered(hovered);
    // Asked again at each move, so that leaving the window clears the hover.
    ui::track_mouse_event({ ui::TME_LEAVE, m_window });
}

void CZoomBar::SetHovered(int index)
{
    if (index == m_hovered) return;
    m_hovered = index;
    for (auto& b : m_buttons) {
        b->hover = b->index == index;
        // Every visible button is repainted, not only the one whose hover changed.
        if (b->visible && m_window != ui::Hwnd::null)
            ui::invalidate_rect(m_window,
                Rect { b->rect.left, b->rect.top, b->rect.right + 1, b->rect.bottom + 1 }, ui::Erase::No);
    }
}
