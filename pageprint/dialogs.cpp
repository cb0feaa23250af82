/*
 * Runs the modeless progress dialogs: Show resets the shared percent and cancel flag, makes the
 * window with handle as its procedure and centres it; a 100 ms timer then copies percent into the
 * bar.
 */
#include "pageprint/dialogs.h"

#include "pageprint/kelvopp_ids.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/system_metrics.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"

namespace kelvopp {

namespace ui = platform::ui;

constexpr std::uintptr_t kBarTimer = 100;

bool CProgressDialogBase::Show(ui::Hwnd parent)
{
    // A second Show first destroys the previous window, so each object holds at most one.
    DestroyWindow();
    percent = 0;
    cancel = false;
    m_window = ui::create_dialog(module(), m_template, parent,
        [this](ui::Hwnd d, ui::UINT m, ui::WPARAM w, ui::LPARAM) { return handle(d, m, w); });
    if (m_window == ui::Hwnd::null) return false;
    ui::Rect const r = ui::get_window_rect(m_window);
    int const sw = ui::get_system_metrics(ui::SM_CXSCREEN);
    int const sh = ui::get_system_metrics(ui::SM_CYSCREEN);
    // Centred on the screen: on a 1920-wide screen a 400-wide dialog spans 760 to 1160.
    ui::move_window(m_window,
        { (sw - r.width()) / 2, (sh - r.height()) / 2, (sw + r.width()) / 2, (sh + r.height()) / 2 });
    ui::show_window(m_window, ui::SW_SHOW);
    return true;
}

void CProgressDialogBase::DestroyWindow()
{
    if (m_window != ui::Hwnd::null && ui::is_window(m_window)) ui::destroy_window(m_window);
    m_window = ui::Hwnd::null;
}

bool CProgressDialogBase::handle(ui::Hwnd dialog, ui::UINT message, ui::WPARAM wparam)
{
    switch (message) {
    case ui::WM_INITDIALOG:
        // The range's low bound goes in the low word and the high bound in the high word: 0 to
        // 100.
        ui::send_message(ui::get_dlg_item(dialog, IDC_PROGRESS), ui::PBM_SETRANGE, 0, ui::LPARAM(100) << 16);
        ui::set_timer(dialog, kBarTimer, 100);
        return true;
    case ui::WM_TIMER:
        if (wparam == kBarTimer)
            ui::send_message(
                ui::get_dlg_item(dialog, IDC_PROGRESS), ui::PBM_SETPOS, ui::WPARAM(percent.load()), 0);
        return true;
    case ui::WM_COMMAND:
        // The low word of wparam is the control's id.
        if ((wparam & 0xFFFF) == ui::IDC_OK) return true; // Enter does nothing
        if ((wparam & 0xFFFF) == ui::IDC_CANCEL) {
            // The flag is set before the dialog ends and the owner's callback runs, so the worker
            // can already see it.
            cancel = true;
            ui::end_dialog(dialog, ui::IDC_CANCEL);
            if (on_cancel) on_cancel();
            return true;
        }
        return false;
    default:
        return false;
    }
}

CProgressDlg::CProgressDlg()
    : CProgressDialogBase(IDD_PROGRESS)
{ }

CDownloadProgress::CDownloadProgress()
    : CProgressDialogBase(IDD_DOWNLOAD)
{ }

} // namespace kelvopp
