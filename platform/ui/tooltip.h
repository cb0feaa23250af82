#pragma once

#include "platform/base/resources.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message_ids.h"

#include <cstdint>
#include <string>
#include <vector>

// The tooltip control (window class TOOLTIPS_CLASS): tools registered per window with a
// rectangle and a text, recorded so that a host or a test can see them. Messages carry a
// ToolInfo const* in lParam; the typed calls below send them.
namespace platform::ui {

constexpr UINT TTM_ACTIVATE = WM_USER + 1; // wParam: TRUE / FALSE
constexpr UINT TTM_ADDTOOLA = WM_USER + 4; // lParam: ToolInfo const*; answers TRUE
constexpr UINT TTM_DELTOOLA = WM_USER + 5; // lParam: ToolInfo const* (window and id)
constexpr UINT TTM_NEWTOOLRECTA = WM_USER + 6; // lParam: ToolInfo const* (window, id, rect)
constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLA;
constexpr UINT TTM_DELTOOL = TTM_DELTOOLA;

constexpr unsigned TTF_IDISHWND = 0x0001;
constexpr unsigned TTF_SUBCLASS = 0x0010;
constexpr std::uint32_t TTS_ALWAYSTIP = 0x01;
constexpr std::uint32_t TTS_NOPREFIX = 0x02;

struct ToolInfo {
    unsigned flags { 0 }; // TTF_ flags
    Hwnd window { Hwnd::null }; // the window the tool lies in
    std::uintptr_t id { 0 };
    Rect rect {}; // in the window's client coordinates
    std::string text;
    base::ModuleHandle module { nullptr }; // the instance the tool's text and resources belong to
};

// A tool with the same window and id is replaced.
bool tooltip_add_tool(Hwnd tooltip, ToolInfo const& tool);
bool tooltip_delete_tool(Hwnd tooltip, Hwnd window, std::uintptr_t id);
bool tooltip_activate(Hwnd tooltip, bool active);

// What a tooltip control holds, in registration order.
std::vector<ToolInfo> tooltip_tools(Hwnd tooltip);
bool tooltip_is_active(Hwnd tooltip);
// Every tool of every tooltip control that lies in `window`.
std::vector<ToolInfo> tools_for_window(Hwnd window);

} // namespace platform::ui
