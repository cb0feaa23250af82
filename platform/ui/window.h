#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/message.h"
#include "platform/ui/window_class.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Windows: created from a registered class, owned by the creating thread (whose message queue
// receives their posted messages, timers and paints), arranged as top-level windows (position
// in screen coordinates, each with its own surface) and child windows (position in the parent's
// client coordinates, drawing into the top-level surface). A window has no frame: its window
// rectangle is its client rectangle. Create and destroy run on the owning thread; queries, show
// and move work from any thread (their messages are sent to the owning thread).
namespace platform::ui {

struct CreateWindowParams {
    std::string class_name;
    std::string title;
    std::uint32_t style { 0 }; // WS_ flags; WS_CHILD needs a parent
    std::uint32_t ex_style { 0 }; // WS_EX_ flags
    // Position and size: parent client coordinates for a child, screen coordinates otherwise.
    // CW_USEDEFAULT in `left` places the window at (0, 0); in `right` it gives a top-level
    // window 640 x 480 and a child or pop-up window 0 x 0. Positions are held within +-2^24
    // and sizes within 0..2^24 (here and in set_window_pos).
    Rect rect {};
    Hwnd parent { Hwnd::null }; // the parent of a child window, the owner of a top-level one
    int id { 0 }; // child id (GWL_ID)
    // This window's own procedure, used in place of the class's (for a C++ object bound to
    // its window). Empty: the class's procedure.
    WindowProc proc;
};

// Creates the window, sends WM_CREATE (lParam: the CreateWindowParams const*, see
// create_params_from), then WM_SIZE and WM_MOVE, then shows it when WS_VISIBLE is given.
// Null when the class is unknown, the parent or owner is not a window, WS_CHILD comes without
// a parent, or WM_CREATE answers -1 (the window is then destroyed again).
Hwnd create_window(CreateWindowParams const& params);
inline CreateWindowParams const& create_params_from(LPARAM lparam)
{
    return *reinterpret_cast<CreateWindowParams const*>(lparam);
}

// Sends WM_DESTROY to the window, then destroys its children (each gets WM_DESTROY after its
// parent) and the top-level windows it owns. Its timers die, its queued messages are dropped,
// it loses capture (WM_CAPTURECHANGED) and focus. False when `window` is not a window or
// belongs to another thread.
bool destroy_window(Hwnd window);

// SW_ command. Answers whether the window was visible before. Showing sends WM_SHOWWINDOW and
// invalidates the window and its children with erase; hiding a child invalidates the parent
// under it. SW_MINIMIZE and SW_SHOWMINIMIZED send WM_SIZE with SIZE_MINIMIZED; SW_RESTORE,
// SW_SHOWNORMAL and SW_MAXIMIZE of a minimised window send WM_SIZE with SIZE_RESTORED.
bool show_window(Hwnd window, int command);

// Moves and sizes with SWP_ flags; HWND_TOPMOST / HWND_NOTOPMOST set or clear WS_EX_TOPMOST.
// A change invalidates the window with erase (and the parent under its old place) unless
// SWP_NOREDRAW, and sends WM_MOVE and WM_SIZE (SIZE_RESTORED) for what changed.
bool set_window_pos(Hwnd window, Hwnd insert_after, int x, int y, int cx, int cy, unsigned flags);
// set_window_pos with the rectangle, SWP_NOZORDER | SWP_NOACTIVATE.
bool move_window(Hwnd window, Rect const& rect);

bool is_window(Hwnd window);
// WS_VISIBLE on the window and every ancestor.
bool is_window_visible(Hwnd window);
bool is_iconic(Hwnd window);
// The parent of a child window, the owner of a top-level one; null otherwise.
Hwnd get_parent(Hwnd window);
int get_dlg_ctrl_id(Hwnd window);
// The child of `parent` with id `id`; null when none.
Hwnd get_dlg_item(Hwnd parent, int id);
// Direct children in creation order.
std::vector<Hwnd> get_child_windows(Hwnd parent);
// Top-level windows of the process in creation order (for host programs).
std::vector<Hwnd> get_top_level_windows();
std::uint32_t get_window_style(Hwnd window);
std::uint32_t get_window_ex_style(Hwnd window);
std::string get_class_name(Hwnd window);
std::string get_window_text(Hwnd window);
bool set_window_text(Hwnd window, std::string text);
// The platform thread id (base::current_thread_id) of the thread that owns the window; 0 when
// `window` is not a window.
std::uint32_t get_window_thread_id(Hwnd window);

// {0, 0, width, height}; empty when not a window.
Rect get_client_rect(Hwnd window);
// The client area in screen coordinates.
Rect get_window_rect(Hwnd window);
Point client_to_screen(Hwnd window, Point client);
Point screen_to_client(Hwnd window, Point screen);

// Per-window value for the window's owner (GWLP_USERDATA); answers the previous value.
std::intptr_t set_window_user_data(Hwnd window, std::intptr_t value);
std::intptr_t get_window_user_data(Hwnd window);

// Replaces the window's procedure (subclassing); answers the previous one (empty when
// `window` is not a window).
WindowProc set_window_proc(Hwnd window, WindowProc proc);

// The default handling: WM_CLOSE destroys the window; WM_PAINT validates it; WM_ERASEBKGND
// fills the drawable area of the context in wParam with the class background and answers 1 (0
// without a class background or context); WM_SETCURSOR asks a child's parent first, then sets the class
// cursor; WM_MOUSEWHEEL goes on to a child's parent; everything else answers 0.
LRESULT def_window_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam);

} // namespace platform::ui
