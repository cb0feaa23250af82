/*
 * Shows a modal password dialog when a request's server asks for a login, and hands the typed user
 * name and password back to the request. The dialog's template is registered once, on first use,
 * in a module of its own. The caller decides from the answer whether to send the request again.
 */
#include "platform/inet/error_dlg.h"

#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

#include <array>
#include <mutex>
#include <string>

namespace platform::inet {

namespace {

// Controls marked -1 are labels that no code reads or sets. The others carry the header's IDC ids,
// which the dialog callback below uses to fill and read its fields.
constexpr std::array<ui::DialogItem, 9> kPasswordItems { {
    { ui::STATIC_CLASS, -1, "The server asks for a user name and password.", { 7, 7, 213, 17 } },
    { ui::STATIC_CLASS, -1, "Site:", { 7, 22, 60, 32 } },
    { ui::STATIC_CLASS, IDC_INTERNET_SITE, "", { 62, 22, 213, 32 } },
    { ui::STATIC_CLASS, -1, "User name:", { 7, 38, 60, 48 } },
    { ui::EDIT_CLASS, IDC_INTERNET_USER, "", { 62, 36, 213, 48 } },
    { ui::STATIC_CLASS, -1, "Password:", { 7, 54, 60, 64 } },
    { ui::EDIT_CLASS, IDC_INTERNET_PASSWORD, "", { 62, 52, 213, 64 } },
    { ui::BUTTON_CLASS, ui::IDC_OK, "OK", { 109, 72, 159, 86 } },
    { ui::BUTTON_CLASS, ui::IDC_CANCEL, "Cancel", { 163, 72, 213, 86 } },
} };
constexpr ui::DialogTemplate kPasswordDialog { "Enter Network Password", 220, 93, kPasswordItems };

} // namespace

base::ModuleHandle internet_dialog_module()
{
    // A function-local static is initialised only once, even when threads race, so the template is
    // registered a single time and every call returns the same module.
    static base::ModuleHandle const module = [] {
        auto m = base::register_module("wininet");
        base::register_resource_object(m, base::ResourceKind::Dialog, IDD_INTERNET_PASSWORD, kPasswordDialog);
        return m;
    }();
    return module;
}

base::ErrorCode internet_error_dlg(
    ui::Hwnd window, HttpRequest& request, base::ErrorCode error, std::uint32_t flags)
{
    if (!ui::is_window(window)) return base::ERROR_INVALID_HANDLE;
    // With the filter flag only a 401 status opens the dialog; `error` is ignored.
    if (flags & FLAGS_ERROR_UI_FILTER_FOR_ERRORS) {
        if (request.status_code() != 401) return base::ERROR_SUCCESS;
    } else if (error != ERROR_INTERNET_INCORRECT_PASSWORD) {
        return base::ERROR_NOT_SUPPORTED;
    }

    std::string user;
    std::string password;
    auto const result = ui::dialog_box(internet_dialog_module(), IDD_INTERNET_PASSWORD, window,
        [&](ui::Hwnd dialog, ui::UINT message, ui::WPARAM wparam, ui::LPARAM) {
            if (message == ui::WM_INITDIALOG) {
                ui::set_dlg_item_text(dialog, IDC_INTERNET_SITE, request.host());
                ui::set_dlg_item_text(dialog, IDC_INTERNET_USER, request.user());
                return true;
            }
            // The low 16 bits of wparam hold the id of the control that sent the command.
            if (message == ui::WM_COMMAND && (wparam & 0xFFFF) == ui::IDC_OK) {
                // Read while the fields exist; the dialog then ends with OK.
                user = ui::get_dlg_item_text(dialog, IDC_INTERNET_USER);
                password = ui::get_dlg_item_text(dialog, IDC_INTERNET_PASSWORD);
            }
            return false;
        });
    // Any other result, including a dialog that failed to run, counts as a cancel.
    if (result != ui::IDC_OK) return ERROR_CANCELLED;
    // Without the change-options flag the typed login is dropped, but a retry is still answered.
    if (flags & FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS) request.set_credentials(user, password);
    return ERROR_INTERNET_FORCE_RETRY;
}

} // namespace platform::inet
