/*
 * Holds one process-wide message-box hook under its own mutex. message_box copies the hook under
 * the lock and calls the copy unlocked, so a hook may itself install another hook. Without a hook,
 * the answer is the default button worked out from the type bits.
 */
#include "platform/ui/message_box.h"

#include <mutex>
#include <utility>

namespace platform::ui {

namespace {

std::mutex s_hook_mutex;
MessageBoxHook s_hook;

int default_answer(std::uint32_t type)
{
    // The third slot repeats the last button of two-button boxes, so MB_DEFBUTTON3 still answers a
    // button the box has.
    int buttons[3] = { IDOK, IDOK, IDOK };
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        buttons[1] = buttons[2] = IDCANCEL;
        break;
    case MB_ABORTRETRYIGNORE:
        buttons[0] = IDABORT, buttons[1] = IDRETRY, buttons[2] = IDIGNORE;
        break;
    case MB_YESNOCANCEL:
        buttons[0] = IDYES, buttons[1] = IDNO, buttons[2] = IDCANCEL;
        break;
    case MB_YESNO:
        buttons[0] = IDYES, buttons[1] = buttons[2] = IDNO;
        break;
    case MB_RETRYCANCEL:
        buttons[0] = IDRETRY, buttons[1] = buttons[2] = IDCANCEL;
        break;
    default:
        break;
    }
    // MB_YESNOCANCEL | MB_DEFBUTTON2 answers IDNO; unknown button types keep IDOK in every slot.
    return buttons[(type & 0xF00) == MB_DEFBUTTON2 ? 1 : (type & 0xF00) == MB_DEFBUTTON3 ? 2 : 0];
}

} // namespace

MessageBoxHook set_message_box_hook(MessageBoxHook hook)
{
    std::lock_guard lock(s_hook_mutex);
    return std::exchange(s_hook, std::move(hook));
}

int message_box(Hwnd owner, std::string_view text, std::string_view caption, std::uint32_t type)
{
    MessageBoxHook hook;
    {
        std::lock_guard lock(s_hook_mutex);
        hook = s_hook;
    }
    if (!hook) return default_answer(type);
    return hook(MessageBoxRequest { owner, std::string(text), std::string(caption), type });
}

} // namespace platform::ui
