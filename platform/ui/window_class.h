#pragma once

#include "platform/gdi/records.h"
#include "platform/ui/cursor.h"
#include "platform/ui/message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Window classes, registered by name for the whole process. Class names compare without regard
// to ASCII case. Any thread.
namespace platform::ui {

// A window procedure. Runs on the thread that owns the window, never under a lock of this
// layer, so it may create, destroy, send, post and run nested message loops.
using WindowProc = std::function<LRESULT(Hwnd, UINT, WPARAM, LPARAM)>;

struct WindowClass {
    std::string name;
    WindowProc proc; // empty: def_window_proc
    std::uint32_t style { 0 }; // CS_ flags
    // Colour that the default WM_ERASEBKGND paints; none: nothing is erased.
    std::optional<gdi::COLORREF> background;
    // Cursor that the default WM_SETCURSOR sets over the client area; null: none.
    Hcursor cursor { Hcursor::null };
};

// False when the name is empty or a class of that name exists.
bool register_class(WindowClass window_class);
// False when no such class exists or windows of it are alive.
bool unregister_class(std::string_view name);
bool is_class_registered(std::string_view name);

// Built-in classes.
constexpr std::string_view TOOLTIPS_CLASS = "tooltips_class32";

} // namespace platform::ui
