/*
 * Tests dialogs built from DialogTemplate objects registered under one test module. create_dialog
 * makes a modeless dialog and returns at once. dialog_box runs a modal loop until end_dialog or a
 * pressed button supplies its result. In both cases the given procedure gets WM_INITDIALOG first.
 * A process-wide dialog hook receives Created, Ended and Destroyed notices, and tests use it to
 * act as the host: setting timers, filling fields and pressing buttons. HookGuard clears the hook
 * when it leaves scope so it cannot reach later tests.
 */
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

using namespace platform::ui;
namespace base = platform::base;

namespace {

constexpr std::array<DialogItem, 4> kItems { {
    { STATIC_CLASS, -1, "Working", { 7, 7, 200, 15 } },
    { PROGRESS_CLASS, 201, "", { 7, 18, 238, 32 } },
    { BUTTON_CLASS, 1, "OK", { 0, 0, 10, 10 }, false },
    { BUTTON_CLASS, 2, "Stop", { 90, 36, 150, 50 } },
} };
// The test expects a client width of 367 from this width of 245, so template sizes are scaled, not
// taken as pixels.
constexpr DialogTemplate kTemplate { "Progress", 245, 54, kItems };

constexpr std::array<DialogItem, 4> kEditItems { {
    { STATIC_CLASS, 301, "Name:", { 7, 7, 40, 17 } },
    { EDIT_CLASS, 302, "", { 45, 7, 200, 17 } },
    { BUTTON_CLASS, 1, "OK", { 90, 22, 140, 36 } },
    { BUTTON_CLASS, 2, "Cancel", { 145, 22, 200, 36 } },
} };
constexpr DialogTemplate kEditTemplate { "Name", 207, 43, kEditItems };

base::ModuleHandle test_module()
{
    // The static initialiser registers the module and both templates once, however many tests call
    // test_module.
    static auto const module = [] {
        auto m = base::register_module("dialog_test");
        base::register_resource_object(m, base::ResourceKind::Dialog, 201, kTemplate);
        base::register_resource_object(m, base::ResourceKind::Dialog, 202, kEditTemplate);
        return m;
    }();
    return module;
}

struct HookGuard {
    ~HookGuard() { set_dialog_hook({}); }
};

} // namespace

TEST(Dialog, ModelessDialogWithProgressBarAndCancel)
{
    std::vector<UINT> seen;
    Hwnd const d = create_dialog(test_module(), 201, Hwnd::null, [&](Hwnd dlg, UINT m, WPARAM w, LPARAM) {
        seen.push_back(m);
        if (m == WM_INITDIALOG) {
            // PBM_SETRANGE takes the minimum in the low word of lParam and the maximum in the high
            // word, so 100 << 16 sets 0..100, which PBM_GETRANGE reports as 100.
            send_message(get_dlg_item(dlg, 201), PBM_SETRANGE, 0, LPARAM(100) << 16);
            return true;
        }
        // Returning true for OK's WM_COMMAND marks it handled, so the default that would end the
        // dialog does not run; Cancel falls through to it.
        return m == WM_COMMAND && (w & 0xFFFF) == 1; // OK does nothing
    });
    ASSERT_NE(d, Hwnd::null);
    EXPECT_EQ(seen.front(), WM_INITDIALOG);
    EXPECT_EQ(dialog_template_id(d), 201u);
    EXPECT_EQ(get_window_text(d), "Progress");
    Hwnd const bar = get_dlg_item(d, 201);
    ASSERT_NE(bar, Hwnd::null);
    EXPECT_EQ(send_message(bar, PBM_GETRANGE, 0, 0), 100);
    send_message(bar, PBM_SETPOS, 40, 0);
    EXPECT_EQ(send_message(bar, PBM_GETPOS, 0, 0), 40);
    send_message(bar, PBM_SETPOS, 400, 0);
    // 400 is clamped to the range's maximum of 100.
    EXPECT_EQ(send_message(bar, PBM_GETPOS, 0, 0), 100); // held inside the range
    EXPECT_EQ(get_client_rect(d).width(), 367);

    show_window(d, SW_SHOW);
    send_message(d, WM_KEYDOWN, VK_RETURN, 0); // Enter: OK, which this dialog ignores
    EXPECT_TRUE(is_window_visible(d));
    // Ending a modeless dialog only hides it; the window lives until destroy_window, after which
    // get_dialogs lists none.
    send_message(d, WM_KEYDOWN, VK_ESCAPE, 0); // Escape: cancel ends it, hidden
    EXPECT_FALSE(is_window_visible(d));
    EXPECT_TRUE(is_window(d));
    EXPECT_TRUE(destroy_window(d));
    EXPECT_TRUE(get_dialogs().empty());
}

TEST(Dialog, ModalDialogRunsUntilTheHookAnswers)
{
    HookGuard guard;
    std::vector<DialogNotice::Kind> notices;
    set_dialog_hook([&](DialogNotice const& n) {
        notices.push_back(n.kind);
        if (n.kind == DialogNotice::Kind::Created) {
            EXPECT_TRUE(n.modal);
            EXPECT_EQ(n.template_id, 201u);
            // Answer a little later, from inside the modal loop.
            set_timer(n.dialog, 7, 20);
        }
    });
    int ticks = 0;
    auto const result = dialog_box(test_module(), 201, Hwnd::null, [&](Hwnd dlg, UINT m, WPARAM w, LPARAM) {
        // The third tick presses Cancel, and IDC_CANCEL becomes dialog_box's result.
        if (m == WM_TIMER && w == 7 && ++ticks == 3) press_dialog_button(dlg, IDC_CANCEL);
        return m == WM_TIMER;
    });
    EXPECT_EQ(result, IDC_CANCEL);
    EXPECT_EQ(ticks, 3);
    // Ended comes before Destroyed, and both come before dialog_box returns, which is why
    // get_dialogs is empty afterwards.
    EXPECT_EQ(notices,
        (std::vector {
            DialogNotice::Kind::Created, DialogNotice::Kind::Ended, DialogNotice::Kind::Destroyed }));
    EXPECT_TRUE(get_dialogs().empty());
}

TEST(Dialog, ADialogThatEndsInItsInitialisationReturnsAtOnce)
{
    auto const result = dialog_box(test_module(), 201, Hwnd::null, [](Hwnd dlg, UINT m, WPARAM, LPARAM) {
        // Ending during WM_INITDIALOG makes dialog_box return 42 at once.
        if (m == WM_INITDIALOG) end_dialog(dlg, 42);
        return true;
    });
    EXPECT_EQ(result, 42);
}

TEST(Dialog, AMissingTemplateFails)
{
    // Template 999 is not registered: create_dialog gives null and dialog_box gives -1.
    EXPECT_EQ(create_dialog(test_module(), 999, Hwnd::null, {}), Hwnd::null);
    EXPECT_EQ(dialog_box(test_module(), 999, Hwnd::null, {}), -1);
    EXPECT_FALSE(end_dialog(Hwnd::null, 1));
}

// The host fills an edit field of a modal dialog from its hook and presses OK; the dialog's
// procedure reads what was typed before the dialog goes.
TEST(Dialog, TheHostFillsAnEditFieldThatTheProcedureReads)
{
    HookGuard guard;
    std::string prefilled;
    set_dialog_hook([&](DialogNotice const& n) {
        // By the Created notice WM_INITDIALOG has already run, as the "guest" read here shows.
        if (n.kind != DialogNotice::Kind::Created || n.template_id != 202) return;
        EXPECT_EQ(get_class_name(get_dlg_item(n.dialog, 302)), EDIT_CLASS);
        prefilled = get_dlg_item_text(n.dialog, 302);
        EXPECT_TRUE(set_dlg_item_text(n.dialog, 302, "kelvo"));
        // The press sends WM_COMMAND to the procedure, which reads the field. The procedure
        // returns false, so the default OK handling ends the dialog with IDC_OK.
        press_dialog_button(n.dialog, IDC_OK);
    });
    std::string typed;
    auto const result = dialog_box(test_module(), 202, Hwnd::null, [&](Hwnd dlg, UINT m, WPARAM w, LPARAM) {
        // set_dlg_item_text's bool result is used as the answer to WM_INITDIALOG.
        if (m == WM_INITDIALOG) return set_dlg_item_text(dlg, 302, "guest");
        if (m == WM_COMMAND && (w & 0xFFFF) == IDC_OK) typed = get_dlg_item_text(dlg, 302);
        return false;
    });
    EXPECT_EQ(result, IDC_OK);
    EXPECT_EQ(prefilled, "guest");
    EXPECT_EQ(typed, "kelvo");
}

TEST(Dialog, TextOfAMissingControl)
{
    Hwnd const d = create_dialog(test_module(), 202, Hwnd::null, {});
    ASSERT_NE(d, Hwnd::null);
    EXPECT_EQ(get_dlg_item_text(d, 301), "Name:");
    // For an id with no control, setting fails and reading gives an empty string; after
    // destroy_window the same holds for a real id.
    EXPECT_FALSE(set_dlg_item_text(d, 999, "x"));
    EXPECT_EQ(get_dlg_item_text(d, 999), "");
    EXPECT_TRUE(destroy_window(d));
    EXPECT_FALSE(set_dlg_item_text(d, 302, "x"));
    EXPECT_EQ(get_dlg_item_text(d, 302), "");
}
