#pragma once

#include "platform/base/last_error.h"
#include "platform/base/resources.h"
#include "platform/ui/message.h"

#include <cstdint>

// The internet client's error dialog: after a request was sent, asks the user for what the
// server wants. Here that is a user name and password for a server that answered 401. The
// dialog is an ordinary modal dialog (platform/ui/dialog.h), so a host's dialog hook sees it
// (template IDD_INTERNET_PASSWORD of internet_dialog_module()) and may answer it: fill the
// edit fields with set_dlg_item_text and press OK or Cancel.
namespace platform::inet {

class HttpRequest;

inline constexpr std::uint32_t FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr std::uint32_t FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr std::uint32_t FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

// The password dialog: its template and controls.
inline constexpr std::uint32_t IDD_INTERNET_PASSWORD = 100;
inline constexpr int IDC_INTERNET_SITE = 1001; // static text: the server's host name
inline constexpr int IDC_INTERNET_USER = 1002; // edit field, filled with the request's user name
inline constexpr int IDC_INTERNET_PASSWORD = 1003; // edit field, empty

// The module that holds the dialog's template.
base::ModuleHandle internet_dialog_module();

// InternetErrorDlg. With FLAGS_ERROR_UI_FILTER_FOR_ERRORS the request's status decides (the
// error given does not): a 401 shows the password dialog, anything else shows nothing and
// answers ERROR_SUCCESS. Without it, ERROR_INTERNET_INCORRECT_PASSWORD shows the password
// dialog and other errors answer ERROR_NOT_SUPPORTED (no dialog for them here).
// The dialog is modal, owned by `window`, and runs on the calling thread. OK answers
// ERROR_INTERNET_FORCE_RETRY and, with FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS, gives the request
// the user name and password typed for its next send; Cancel (or a dialog that could not run)
// answers ERROR_CANCELLED. ERROR_INVALID_HANDLE when `window` is not a window.
base::ErrorCode internet_error_dlg(
    ui::Hwnd window, HttpRequest& request, base::ErrorCode error, std::uint32_t flags);

} // namespace platform::inet
