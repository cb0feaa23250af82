/*
 * Installs a dialog hook for the life of the object. The hook picks out the internet client's
 * password dialog by module and template, records its owner, site and offered user, and answers it
 * with the next queued login or with Cancel.
 */
#pragma once

#include "platform/inet/error_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace krbtest {

// Answers the internet client's password dialogs in turn with the next login (nullopt: Cancel)
// and records what each dialog showed: its owner, its site and the user name it offered.
class PasswordHost {
public:
    struct Login {
        std::string user;
        std::string password;
    };
    using Answer = std::optional<Login>;

    explicit PasswordHost(std::vector<Answer> answers)
        : m_answers(std::move(answers))
    {
        namespace ui = platform::ui;
        namespace inet = platform::inet;
        ui::set_dialog_hook([this](ui::DialogNotice const& n) {
            // Every other dialog, and every notice other than creation, is left alone.
            if (n.kind != ui::DialogNotice::Kind::Created || n.module != inet::internet_dialog_module()
                || n.template_id != inet::IDD_INTERNET_PASSWORD)
                return;
            EXPECT_TRUE(n.modal);
            owners.push_back(ui::get_parent(n.dialog));
            sites.push_back(ui::get_dlg_item_text(n.dialog, inet::IDC_INTERNET_SITE));
            users.push_back(ui::get_dlg_item_text(n.dialog, inet::IDC_INTERNET_USER));
            // Once the answers run out, each further password dialog is cancelled.
            Answer const answer = shown < m_answers.size() ? m_answers[shown] : std::nullopt;
            ++shown;
            if (!answer) {
                ui::press_dialog_button(n.dialog, ui::IDC_CANCEL);
                return;
            }
            // Both fields are filled before OK is pressed.
            ui::set_dlg_item_text(n.dialog, inet::IDC_INTERNET_USER, answer->user);
            ui::set_dlg_item_text(n.dialog, inet::IDC_INTERNET_PASSWORD, answer->password);
            ui::press_dialog_button(n.dialog, ui::IDC_OK);
        });
    }
    // Removes the hook so that later dialogs do not reach this object after it is gone.
    ~PasswordHost() { platform::ui::set_dialog_hook({}); }
    PasswordHost(PasswordHost const&) = delete;
    PasswordHost& operator=(PasswordHost const&) = delete;

    // Counts every password dialog seen, including those answered with Cancel because no login was
    // left.
    std::size_t shown { 0 };
    std::vector<platform::ui::Hwnd> owners;
    std::vector<std::string> sites;
    std::vector<std::string> users;

private:
    std::vector<Answer> m_answers;
};

} // namespace krbtest
