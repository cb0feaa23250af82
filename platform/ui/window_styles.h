#pragma once

#include "platform/ui/message.h"

#include <cstdint>

// Window and class styles, show commands and positioning flags, with the platform's values.
namespace platform::ui {

constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_DISABLED = 0x08000000u;
constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000u;
constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;

constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;

// Class styles.
constexpr std::uint32_t CS_DBLCLKS = 0x0008u;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos flags and insert-after handles.
constexpr unsigned SWP_NOSIZE = 0x0001;
constexpr unsigned SWP_NOMOVE = 0x0002;
constexpr unsigned SWP_NOZORDER = 0x0004;
constexpr unsigned SWP_NOREDRAW = 0x0008;
constexpr unsigned SWP_NOACTIVATE = 0x0010;
constexpr unsigned SWP_SHOWWINDOW = 0x0040;
constexpr unsigned SWP_HIDEWINDOW = 0x0080;
constexpr Hwnd HWND_TOP = Hwnd::null;
constexpr Hwnd HWND_BOTTOM = static_cast<Hwnd>(1u);
constexpr Hwnd HWND_TOPMOST = static_cast<Hwnd>(0xFFFFFFFFu);
constexpr Hwnd HWND_NOTOPMOST = static_cast<Hwnd>(0xFFFFFFFEu);

// CW_USEDEFAULT for position and size at creation.
constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);

// ScrollWindowEx flags.
constexpr unsigned SW_SCROLLCHILDREN = 0x0001;
constexpr unsigned SW_INVALIDATE = 0x0002;
constexpr unsigned SW_ERASE = 0x0004;

// Region complexity answered by ScrollWindowEx.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

} // namespace platform::ui
