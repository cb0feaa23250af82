#pragma once

#include "platform/base/resources.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message.h"
#include "platform/ui/message_ids.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Dialogs built from templates that a module registers as data (a DialogTemplate registered
// with base::register_resource_object under ResourceKind::Dialog), modal (a nested message loop
// until the dialog ends) or modeless, with static texts, push buttons, progress bars and edit
// fields as child controls. Enter presses OK (id 1) and Escape presses Cancel (id 2). Headless, every
// dialog is announced to a host hook, which can watch it and answer it by pressing its buttons
// (press_dialog_button) from the hook or later from the dialog's thread.
namespace platform::ui {

// Progress-bar messages (class PROGRESS_CLASS).
constexpr UINT PBM_SETRANGE = WM_USER + 1; // lParam: low word the low end, high word the high end
constexpr UINT PBM_SETPOS = WM_USER + 2; // wParam: the position; answers the previous one
constexpr UINT PBM_GETRANGE = WM_USER + 7; // wParam: TRUE for the low end, else the high end
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr std::string_view PROGRESS_CLASS = "msctls_progress32";
constexpr std::string_view BUTTON_CLASS = "Button";
constexpr std::string_view STATIC_CLASS = "Static";
// An edit field: its text is its window text, which the dialog's procedure and the host read
// and set with get_dlg_item_text and set_dlg_item_text.
constexpr std::string_view EDIT_CLASS = "Edit";
constexpr std::string_view DIALOG_CLASS = "#32770";

constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;
constexpr std::uint32_t BN_CLICKED = 0;

struct DialogItem {
    std::string_view class_name; // BUTTON_CLASS, STATIC_CLASS, PROGRESS_CLASS or EDIT_CLASS
    int id { -1 };
    std::string_view text; // UTF-8
    Rect rect {}; // dialog units
    bool visible { true };
};

struct DialogTemplate {
    std::string_view caption; // UTF-8
    int width { 0 }; // dialog units
    int height { 0 };
    std::span<DialogItem const> items;
};

// A dialog's procedure: answers true when it handled the message. WM_INITDIALOG comes once
// the controls exist; WM_COMMAND for ids 1 and 2 that the procedure leaves alone ends the
// dialog with that id.
using DialogProc = std::function<bool(Hwnd, UINT, WPARAM, LPARAM)>;

// CreateDialogParam: a modeless dialog from template `id` of `module`, owned by `owner`; not
// visible until shown. Null when the template is missing.
Hwnd create_dialog(base::ModuleHandle module, std::uint32_t id, Hwnd owner, DialogProc proc);
// DialogBoxParam: shows the dialog and runs a nested message loop until end_dialog; answers
// its result, or -1 when the template is missing (or WM_QUIT came, left pending).
std::intptr_t dialog_box(base::ModuleHandle module, std::uint32_t id, Hwnd owner, DialogProc proc);
// EndDialog: a modal dialog's loop ends with `result` (the window is destroyed then); a
// modeless one is hidden. False when `dialog` is not a dialog.
bool end_dialog(Hwnd dialog, std::intptr_t result);

// A dialog as the host sees it.
struct DialogNotice {
    enum class Kind { Created, Ended, Destroyed };
    Kind kind;
    Hwnd dialog { Hwnd::null };
    base::ModuleHandle module { nullptr };
    std::uint32_t template_id { 0 };
    bool modal { false };
    std::intptr_t result { 0 }; // Ended
};
using DialogHook = std::function<void(DialogNotice const&)>;
// Installs the hook (empty: none) and answers the previous one. Called on the dialog's thread,
// after WM_INITDIALOG for Created.
DialogHook set_dialog_hook(DialogHook hook);

// Live dialogs in creation order.
std::vector<Hwnd> get_dialogs();
// The template id of a dialog (0 when `dialog` is not one).
std::uint32_t dialog_template_id(Hwnd dialog);
// Presses button `id` of the dialog (WM_COMMAND with BN_CLICKED). Only on the dialog's thread.
bool press_dialog_button(Hwnd dialog, int id);
// SetDlgItemText and GetDlgItemText: the text of the dialog's control `id` (narrow text of the
// active code page). Setting fails and getting answers "" when there is no such control.
bool set_dlg_item_text(Hwnd dialog, int id, std::string_view text);
std::string get_dlg_item_text(Hwnd dialog, int id);

// Dialog units to pixels for the template font ("MS Shell Dlg" 8 points at 96 dpi).
Rect dialog_units_to_pixels(Rect const& units);

} // namespace platform::ui
