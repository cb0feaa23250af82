#pragma once

// A host for the print control in a test: its own settings store with a small PDF printer,
// a host window, the control created by class id, and hooks that record message boxes,
// dialogs and printed documents. DoPrint runs under a watchdog that ends the print dialog when
// it runs far longer than it should.
#include "pageprint/kelvopp_ctrl.h"
#include "platform/base/codepage.h"
#include "platform/base/utf8.h"
#include "platform/com/class_registry.h"
#include "platform/com/control_container.h"
#include "platform/print/printer.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/timer.h"
#include "tests/platform/ui/test_window.h"
#include "tests/support/pdf_pages.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace krbtest {

class PrintHost {
public:
    static constexpr int kDpi = 50;

    PrintHost()
    {
        platform::registry::set_store_path(m_dir.file("settings.reg"));
        auto key = platform::registry::Key::create(
            platform::registry::Hive::CurrentUser, std::string(platform::print::kPrintersKey) + "\\Test");
        key->set_dword("DpiX", kDpi);
        key->set_dword("DpiY", kDpi);
        key->set_string("Output", pdf());
        m_cookie = kelvopp::register_class_objects();
        platform::ui::set_message_box_hook([this](platform::ui::MessageBoxRequest const& r) {
            messages.push_back(r.text);
            captions.push_back(r.caption);
            return platform::ui::IDOK;
        });
        platform::ui::set_dialog_hook([this](platform::ui::DialogNotice const& n) {
            if (n.kind == platform::ui::DialogNotice::Kind::Created) {
                dialogs.push_back(n.template_id);
                if (n.template_id == kelvopp::IDD_MAIN) m_main = n.dialog;
                if (on_dialog) on_dialog(n.dialog, n.template_id);
            }
        });
        m_window.on_message = [this](platform::ui::Hwnd h, platform::ui::UINT m, platform::ui::WPARAM w,
                                  platform::ui::LPARAM) -> std::optional<platform::ui::LRESULT> {
            if (m == platform::ui::WM_TIMER && w == kWatchdog) {
                platform::ui::kill_timer(h, kWatchdog);
                timed_out = true;
                platform::ui::end_dialog(m_main, -2);
                return 0;
            }
            return std::nullopt;
        };
        EXPECT_TRUE(m_window.create({ 0, 0, 300, 200 }));
        platform::com::HRESULT hr = 0;
        container = platform::com::ControlContainer::create(
            kelvopp::CLSID_KelvoPP, { m_window.hwnd(), { 0, 0, 100, 100 }, 1 }, &hr);
        EXPECT_TRUE(container) << std::hex << hr;
    }
    ~PrintHost()
    {
        if (container) container->close();
        container.reset();
        platform::ui::set_message_box_hook({});
        platform::ui::set_dialog_hook({});
        platform::print::set_print_dialog_hook({});
        platform::com::revoke_class_object(m_cookie);
        platform::registry::set_store_path("");
    }

    kelvopp::CKelvoPPCtrl& control()
    {
        return *static_cast<kelvopp::CKelvoPPCtrl*>(container->query<kelvopp::_DKelvoPP>().get());
    }
    void set_url(std::string const& url)
    {
        container->put_property(1, platform::com::Variant::text_utf8(url));
    }
    void set_mode(std::int32_t mode)
    {
        container->call_method(3, std::vector { platform::com::Variant::i4(mode) });
    }
    // DoPrint, ended by the watchdog after `limit`; answers how long it took.
    std::chrono::milliseconds print(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        platform::ui::set_timer(m_window.hwnd(), kWatchdog, unsigned(limit.count()));
        auto const start = std::chrono::steady_clock::now();
        container->call_method(2);
        platform::ui::kill_timer(m_window.hwnd(), kWatchdog);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    std::string pdf() const { return m_dir.file("out.pdf"); }
    bool printed() const { return std::filesystem::exists(pdf()); }
    std::optional<std::vector<RenderedPage>> pages() const { return render_pdf_pages(pdf(), kDpi); }
    TempDir const& dir() const { return m_dir; }

    std::unique_ptr<platform::com::ControlContainer> container;
    std::vector<std::string> messages;
    std::vector<std::string> captions;
    std::vector<std::uint32_t> dialogs;
    std::function<void(platform::ui::Hwnd, std::uint32_t)> on_dialog;
    bool timed_out { false };

private:
    static constexpr std::uintptr_t kWatchdog = 77;
    TempDir m_dir;
    TestWindow m_window;
    std::uint32_t m_cookie { 0 };
    platform::ui::Hwnd m_main { platform::ui::Hwnd::null };
};

// The failure message as the control shows it (narrow text of the active code page).
inline std::string failure_text()
{
    return platform::base::codepage::to_narrow(platform::base::utf8::to_utf16(kelvopp::kDownloadFailed));
}

// A picture thinner than one printer dot on `page`, lying along its width (`wide`) or its
// height: drawn one pixel thick along the whole of its length, dark in its first two rows (or
// columns) and white from the fourth on.
inline void expect_one_dot_band(RenderedPage const& page, bool wide)
{
    int const length = wide ? page.width : page.height;
    auto const at
        = [&](int along, int across) { return wide ? page.pixel(along, across) : page.pixel(across, along); };
    for (int along : { 2, length / 4, length / 2, length * 3 / 4, length - 3 }) {
        auto const dark = [](std::uint32_t rgb) { return (rgb & 0x808080u) == 0; };
        EXPECT_TRUE(dark(at(along, 0)) || dark(at(along, 1))) << "at " << along;
        EXPECT_EQ(at(along, 3), 0xFFFFFFu) << "at " << along;
    }
}

} // namespace krbtest
