/*
 * Implements the tooltip window class as a window procedure that keeps, per tooltip window, an
 * active flag and a list of tools in a process-wide map under one mutex. The typed calls send the
 * TTM_ messages to that procedure, and the query calls read the map directly. WM_CREATE makes the
 * entry and WM_DESTROY removes it, so queries on an unknown or destroyed tooltip see no tools and
 * an inactive control.
 */
#include "platform/ui/tooltip.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::ui {

namespace {

struct TooltipControl {
    bool active { false };
    std::vector<ToolInfo> tools;
};

struct TooltipState {
    std::mutex mutex;
    std::map<Hwnd, TooltipControl> controls;
};

TooltipState& tooltip_state()
{
    // Allocated once and never freed, so the map stays usable in code that runs during process
    // exit.
    static TooltipState* s = new TooltipState;
    return *s;
}

} // namespace

namespace detail {

LRESULT tooltip_window_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto& s = tooltip_state();
    switch (message) {
    case WM_CREATE: {
        std::lock_guard lock(s.mutex);
        s.controls[window] = {};
        return 0;
    }
    case WM_DESTROY: {
        std::lock_guard lock(s.mutex);
        s.controls.erase(window);
        return 0;
    }
    case TTM_ACTIVATE: {
        std::lock_guard lock(s.mutex);
        // operator[] creates an entry if WM_CREATE was never seen for this window.
        s.controls[window].active = wparam != 0;
        return 0;
    }
    case TTM_ADDTOOLA:
    case TTM_DELTOOLA:
    case TTM_NEWTOOLRECTA: {
        // A null lParam is ignored and answers 0, so it also reports failure for TTM_ADDTOOLA.
        if (lparam == 0) return 0;
        auto const& tool = *reinterpret_cast<ToolInfo const*>(lparam);
        std::lock_guard lock(s.mutex);
        auto& tools = s.controls[window].tools;
        // Tools are matched by the window and id pair only; rect, text and flags take no part in
        // the match.
        auto it = std::find_if(tools.begin(), tools.end(),
            [&](auto const& t) { return t.window == tool.window && t.id == tool.id; });
        // Adding a duplicate overwrites it in place, so it keeps its original registration order.
        if (message == TTM_ADDTOOLA) {
            if (it != tools.end())
                *it = tool;
            else
                tools.push_back(tool);
            return 1;
        }
        // Deleting or moving a tool that is not registered does nothing.
        if (it == tools.end()) return 0;
        if (message == TTM_DELTOOLA)
            tools.erase(it);
        else
            it->rect = tool.rect;
        return 0;
    }
    default:
        return def_window_proc(window, message, wparam, lparam);
    }
}

} // namespace detail

bool tooltip_add_tool(Hwnd tooltip, ToolInfo const& tool)
{
    // The add reports success only when the procedure answers nonzero.
    return is_window(tooltip) && send_message(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)) != 0;
}

bool tooltip_delete_tool(Hwnd tooltip, Hwnd window, std::uintptr_t id)
{
    if (!is_window(tooltip)) return false;
    ToolInfo tool;
    tool.window = window;
    tool.id = id;
    // The answer is ignored, so this is true for any live tooltip window, whether or not the tool
    // existed.
    send_message(tooltip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    return true;
}

bool tooltip_activate(Hwnd tooltip, bool active)
{
    if (!is_window(tooltip)) return false;
    send_message(tooltip, TTM_ACTIVATE, active ? 1 : 0, 0);
    return true;
}

std::vector<ToolInfo> tooltip_tools(Hwnd tooltip)
{
    auto& s = tooltip_state();
    std::lock_guard lock(s.mutex);
    auto it = s.controls.find(tooltip);
    return it == s.controls.end() ? std::vector<ToolInfo> {} : it->second.tools;
}

bool tooltip_is_active(Hwnd tooltip)
{
    auto& s = tooltip_state();
    std::lock_guard lock(s.mutex);
    auto it = s.controls.find(tooltip);
    return it != s.controls.end() && it->second.active;
}

std::vector<ToolInfo> tools_for_window(Hwnd window)
{
    auto& s = tooltip_state();
    std::lock_guard lock(s.mutex);
    std::vector<ToolInfo> out;
    // Results follow the map's handle order and then each control's registration order.
    for (auto const& [h, control] : s.controls)
        for (auto const& t : control.tools)
            if (t.window == window) out.push_back(t);
    return out;
}

} // namespace platform::ui
