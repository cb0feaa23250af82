#pragma once

#include "platform/ui/message.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The progress dialogs of a print: a bar fed from a percent that a worker thread writes, and a
// cancel button that sets a flag the worker reads (and tells the owner at once).
namespace kelvopp {

class CProgressDialogBase {
public:
    explicit CProgressDialogBase(std::uint32_t template_id)
        : m_template(template_id)
    { }
    ~CProgressDialogBase() { DestroyWindow(); }
    CProgressDialogBase(CProgressDialogBase const&) = delete;
    CProgressDialogBase& operator=(CProgressDialogBase const&) = delete;

    // Percent 0, cancel flag 0, then the modeless window, centred and shown. False when the
    // window could not be made.
    bool Show(platform::ui::Hwnd parent);
    void DestroyWindow();
    platform::ui::Hwnd window() const { return m_window; }

    std::atomic<std::int32_t> percent { 0 };
    std::atomic<bool> cancel { false };
    // Called on the dialog's thread when the cancel button is pressed.
    std::function<void()> on_cancel;

private:
    bool handle(platform::ui::Hwnd dialog, platform::ui::UINT message, platform::ui::WPARAM wparam);

    std::uint32_t m_template;
    platform::ui::Hwnd m_window { platform::ui::Hwnd::null };
};

// The tiled print's progress (template 201) and the download's (template 202).
class CProgressDlg final : public CProgressDialogBase {
public:
    CProgressDlg();
};
class CDownloadProgress final : public CProgressDialogBase {
public:
    CDownloadProgress();
};

} // namespace kelvopp
