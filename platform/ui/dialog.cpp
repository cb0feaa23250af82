/*
 * Builds dialogs from registered templates and tracks them in one shared registry. make_dialog()
 * creates a popup of the dialog class, records it, creates one child window per template item,
 * sends WM_INITDIALOG to the caller's procedure and tells the host hook. dialog_window_proc()
 * turns Enter and Escape into OK and Cancel presses, ends the dialog on an unhandled OK or Cancel
 * command, and drops the record on WM_DESTROY. dialog_box() waits until end_dialog() marks the
 * record ended, the window is gone or WM_QUIT is queued, then destroys the window and answers the
 * result. Progress bars keep their range and position in the same registry.
 */
#include "platform/ui/dialog.h"

#include "platform/base/codepage.h"
#include "platform/base/utf8.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::ui {

namespace {

// Held by shared_ptr, so dialog_box() and the window procedure can keep using a record after
// WM_DESTROY has erased it from the registry.
struct DialogRecord {
    base::ModuleHandle module { nullptr };
    std::uint32_t template_id { 0 };
    bool modal { false };
    bool ended { false };
    std::intptr_t result { 0 };
    DialogProc proc;
};

struct ProgressState {
    int low { 0 };
    int high { 100 };
    int position { 0 };
};

struct Registry {
    std::mutex mutex;
    std::map<Hwnd, std::shared_ptr<DialogRecord>> dialogs;
    // The dialogs in creation order, answered by get_dialogs().
    std::vector<Hwnd> order;
    // A bar's entry is made by its first message and erased on its WM_DESTROY.
    std::map<Hwnd, ProgressState> bars;
    DialogHook hook;
};

// Template texts are UTF-8; window texts are narrow text of the active code page.
std::string narrow_of(std::string_view utf8)
{
    // to_narrow() takes UTF-16, so the text passes through it on the way to the code page.
    return base::codepage::to_narrow(base::utf8::to_utf16(utf8));
}

Registry& registry()
{
    static auto* r = new Registry; // never destroyed: windows may die late in the process
    return *r;
}

std::shared_ptr<DialogRecord> find_record(Hwnd dialog)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.dialogs.find(dialog);
    return it == r.dialogs.end() ? nullptr : it->second;
}

// The hook is copied under the lock and called after it is released, so a hook can call
// set_dialog_hook() or other registry functions without blocking on the mutex.
void notify(DialogNotice const& notice)
{
    DialogHook hook;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        hook = r.hook;
    }
    if (hook) hook(notice);
}

DialogNotice notice_of(DialogNotice::Kind kind, Hwnd dialog, DialogRecord const& record)
{
    return { kind, dialog, record.module, record.template_id, record.modal, record.result };
}

LRESULT progress_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // A bar seen for the first time starts with range 0..100 and position 0.
    auto& bar = r.bars[window];
    switch (message) {
    case PBM_SETRANGE: {
        ProgressState const old = bar;
        // Both words are read as signed 16-bit values, so lparam 0xFFFF0005 gives low 5 and high
        // -1, and the position is then clamped into -1..5.
        bar.low = static_cast<std::int16_t>(lparam & 0xFFFF);
        bar.high = static_cast<std::int16_t>((lparam >> 16) & 0xFFFF);
        bar.position = std::clamp(bar.position, std::min(bar.low, bar.high), std::max(bar.low, bar.high));
        // The previous range is answered packed the same way: low in the low word, high in the
        // high word.
        return LRESULT((old.low & 0xFFFF) | ((old.high & 0xFFFF) << 16));
    }
    case PBM_SETPOS: {
        int const old = bar.position;
        // The clamp works whichever of low and high is larger; with range 0..100, a wparam of 150
        // sets 100, and the old position is answered.
        bar.position
            = std::clamp(static_cast<int>(wparam), std::min(bar.low, bar.high), std::max(bar.low, bar.high));
        return old;
    }
    case PBM_GETPOS:
        return bar.position;
    case PBM_GETRANGE:
        // A non-zero wparam asks for the low end, zero for the high end.
        return wparam ? bar.low : bar.high;
    case WM_DESTROY:
        r.bars.erase(window);
        return 0;
    default:
        break;
    }
    // The default handling runs without the registry mutex held.
    lock.unlock();
    return def_window_proc(window, message, wparam, lparam);
}

LRESULT button_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONUP) {
        Hwnd const parent = get_parent(window);
        // The id is cut to 16 bits so that it cannot spill into the high word, which carries
        // BN_CLICKED; lparam is the button.
        send_message(parent, WM_COMMAND, WPARAM(std::uint16_t(get_dlg_ctrl_id(window))) | (BN_CLICKED << 16),
            LPARAM(window));
        return 0;
    }
    // Keys go to the parent, so Enter or Escape on a button reach the dialog's own handling.
    if (message == WM_KEYDOWN) return send_message(get_parent(window), message, wparam, lparam);
    return def_window_proc(window, message, wparam, lparam);
}

LRESULT dialog_window_proc(Hwnd window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto record = find_record(window);
    if (!record) return def_window_proc(window, message, wparam, lparam);
    if (message == WM_KEYDOWN && (wparam == WPARAM(VK_RETURN) || wparam == WPARAM(VK_ESCAPE))) {
        press_dialog_button(window, wparam == WPARAM(VK_RETURN) ? IDC_OK : IDC_CANCEL);
        return 0;
    }
    // The procedure's answer says whether it handled the message.
    bool const handled = record->proc && record->proc(window, message, wparam, lparam);
    if (message == WM_COMMAND && !handled) {
        int const id = static_cast<int>(wparam & 0xFFFF);
        // Other unhandled commands are swallowed with 0; OK and Cancel end the dialog with the
        // button id as its result.
        if (id == IDC_OK || id == IDC_CANCEL) end_dialog(window, id);
        return 0;
    }
    // Reached whether or not the procedure handled WM_DESTROY, so the record is always dropped.
    if (message == WM_DESTROY) {
        auto& r = registry();
        {
            std::lock_guard lock(r.mutex);
            r.dialogs.erase(window);
            std::erase(r.order, window);
        }
        // The local shared_ptr keeps the record alive after erase(), so the notice can still read
        // it.
        notify(notice_of(DialogNotice::Kind::Destroyed, window, *record));
        return 0;
    }
    if (handled) return 0;
    return def_window_proc(window, message, wparam, lparam);
}

void ensure_classes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        register_class(
            { std::string(DIALOG_CLASS), dialog_window_proc, 0, gdi::COLORREF(0xF0F0F0), Hcursor::null });
        register_class({ std::string(BUTTON_CLASS), button_proc, 0, gdi::COLORREF(0xE1E1E1), Hcursor::null });
        register_class({ std::string(STATIC_CLASS), {}, 0, std::nullopt, Hcursor::null });
        register_class({ std::string(EDIT_CLASS), {}, 0, gdi::COLORREF(0xFFFFFF), Hcursor::null });
        register_class(
            { std::string(PROGRESS_CLASS), progress_proc, 0, gdi::COLORREF(0xE6E6E6), Hcursor::null });
    });
}

Hwnd make_dialog(base::ModuleHandle module, std::uint32_t id, Hwnd owner, DialogProc proc, bool modal)
{
    ensure_classes();
    // Null when the module has no dialog template with this id.
    auto const* tmpl = base::find_resource_object<DialogTemplate>(module, base::ResourceKind::Dialog, id);
    if (!tmpl) return Hwnd::null;
    auto record = std::make_shared<DialogRecord>();
    record->module = module;
    record->template_id = id;
    record->modal = modal;
    record->proc = std::move(proc);

    CreateWindowParams params;
    params.class_name = DIALOG_CLASS;
    params.title = narrow_of(tmpl->caption);
    params.style = WS_POPUP;
    // Template sizes are in dialog units.
    params.rect = dialog_units_to_pixels({ 0, 0, tmpl->width, tmpl->height });
    params.parent = owner;
    Hwnd const dialog = create_window(params);
    if (dialog == Hwnd::null) return dialog;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Recorded before the children and WM_INITDIALOG, so messages sent meanwhile already find
        // the record.
        r.dialogs[dialog] = record;
        r.order.push_back(dialog);
    }
    for (auto const& item : tmpl->items) {
        CreateWindowParams child;
        child.class_name = item.class_name;
        child.title = narrow_of(item.text);
        child.style = WS_CHILD | (item.visible ? WS_VISIBLE : 0);
        child.rect = dialog_units_to_pixels(item.rect);
        child.parent = dialog;
        child.id = item.id;
        create_window(child);
    }
    if (record->proc) record->proc(dialog, WM_INITDIALOG, 0, 0);
    // The procedure or the hook may destroy the dialog, so it is checked both after WM_INITDIALOG
    // and after the notice.
    if (!is_window(dialog)) return Hwnd::null;
    notify(notice_of(DialogNotice::Kind::Created, dialog, *record));
    return is_window(dialog) ? dialog : Hwnd::null;
}

} // namespace

Rect dialog_units_to_pixels(Rect const& units)
{
    // Integer division truncates: a 200 by 100 template becomes 300 by 162 pixels, since 100 * 13
    // / 8 = 162.5.
    auto const x = [](int v) { return v * 6 / 4; };
    auto const y = [](int v) { return v * 13 / 8; };
    return { x(units.left), y(units.top), x(units.right), y(units.bottom) };
}

Hwnd create_dialog(base::ModuleHandle module, std::uint32_t id, Hwnd owner, DialogProc proc)
{
    return make_dialog(module, id, owner, std::move(proc), false);
}

std::intptr_t dialog_box(base::ModuleHandle module, std::uint32_t id, Hwnd owner, DialogProc proc)
{
    Hwnd const dialog = make_dialog(module, id, owner, std::move(proc), true);
    // -1 when there is no template or the dialog died while it was being made.
    if (dialog == Hwnd::null) return -1;
    auto record = find_record(dialog);
    if (!record) return -1; // destroyed while it was made
    // A dialog that WM_INITDIALOG already ended is never shown.
    if (!record->ended) show_window(dialog, SW_SHOW);
    auto const ended = [&] { return record->ended || !is_window(dialog); };
    while (!ended()) {
        // Waits in slices of up to a second; between slices, a queued WM_QUIT is peeked without
        // being removed, so outer loops still see it, and the dialog ends with -1.
        if (run_until(ended, std::chrono::milliseconds(1000))) break;
        Message quit;
        if (peek_message(quit, Hwnd::null, WM_QUIT, WM_QUIT, PM_NOREMOVE)) {
            record->result = -1;
            break;
        }
    }
    if (is_window(dialog)) destroy_window(dialog);
    return record->result;
}

bool end_dialog(Hwnd dialog, std::intptr_t result)
{
    auto record = find_record(dialog);
    if (!record) return false;
    record->ended = true;
    record->result = result;
    // A modal dialog only ends here, and dialog_box() destroys it after its loop; a modeless one
    // is hidden and stays until destroyed.
    if (!record->modal) show_window(dialog, SW_HIDE);
    notify(notice_of(DialogNotice::Kind::Ended, dialog, *record));
    return true;
}

DialogHook set_dialog_hook(DialogHook hook)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.hook, std::move(hook));
}

std::vector<Hwnd> get_dialogs()
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.order;
}

std::uint32_t dialog_template_id(Hwnd dialog)
{
    auto record = find_record(dialog);
    return record ? record->template_id : 0;
}

bool press_dialog_button(Hwnd dialog, int id)
{
    if (!find_record(dialog)) return false;
    send_message(dialog, WM_COMMAND, WPARAM(std::uint16_t(id)) | (WPARAM(BN_CLICKED) << 16),
        LPARAM(get_dlg_item(dialog, id)));
    return true;
}

bool set_dlg_item_text(Hwnd dialog, int id, std::string_view text)
{
    Hwnd const item = get_dlg_item(dialog, id);
    return item != Hwnd::null && set_window_text(item, std::string(text));
}

std::string get_dlg_item_text(Hwnd dialog, int id)
{
    Hwnd const item = get_dlg_item(dialog, id);
    return item == Hwnd::null ? std::string {} : get_window_text(item);
}

} // namespace platform::ui
