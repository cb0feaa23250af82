#pragma once

#include "platform/ui/message.h"

#include <functional>
#include <string>
#include <string_view>

// ShellExecute for what the system opens with the desktop: a web address in the user's
// browser. The request goes to a host hook; without one, the default opener hands "open" to
// xdg-open when a display is present ($DISPLAY or $WAYLAND_DISPLAY) and otherwise reports
// that nothing can open the address. Any thread.
namespace platform::shell {

// ShellExecute's answers: above 32 the call succeeded; at or below 32 an error code.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr int kShellOpened = 42;

inline constexpr int SW_SHOWNORMAL = 1;

struct ShellRequest {
    ui::Hwnd owner { ui::Hwnd::null };
    std::string verb; // "open"
    std::string file; // the address
    int show { SW_SHOWNORMAL };
};

// Answers as shell_execute() does.
using ShellHook = std::function<int(ShellRequest const& request)>;

// Replaces the process's opener; an empty hook restores the default. Answers the previous one
// (empty for the default).
ShellHook set_shell_hook(ShellHook hook);

// ShellExecuteA(owner, verb, file, no parameters, no folder, show): above 32 when the request
// was handed on, else an SE_ERR_ code, with the last error set (ERROR_NO_ASSOCIATION when
// nothing can open it, ERROR_INVALID_PARAMETER for an empty address).
int shell_execute(ui::Hwnd owner, std::string_view verb, std::string_view file, int show = SW_SHOWNORMAL);

// The default opener: xdg-open for "open" with a display present, started without waiting for
// it; SE_ERR_NOASSOC without a display, for another verb, or when xdg-open is not found.
int default_shell_open(ShellRequest const& request);

} // namespace platform::shell
