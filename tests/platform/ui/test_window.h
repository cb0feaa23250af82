/*
 * Test helper that creates a window of a shared class whose procedure appends every message to log
 * and then offers it to on_message. A handler that returns a value answers the message; an empty
 * optional passes it to the default procedure. Tests read the log back through messages() and
 * of(), and the destructor destroys the window if it still exists.
 */
#pragma once

#include "platform/ui/message_ids.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"

#include <functional>
#include <optional>
#include <vector>

namespace krbtest {

namespace ui = platform::ui;

// A window whose procedure records every message and lets a test answer any of them.
class TestWindow {
public:
    using Handler = std::function<std::optional<ui::LRESULT>(ui::Hwnd, ui::UINT, ui::WPARAM, ui::LPARAM)>;

    static constexpr char const* kClassName = "KrbTestWindow";

    static void ensure_class()
    {
        // Registration is skipped when the class already exists, so any number of windows and
        // tests can share it.
        if (!ui::is_class_registered(kClassName))
            ui::register_class({ kClassName, {}, ui::CS_DBLCLKS, 0x00FFFFFFu, ui::Hcursor::null });
    }

    TestWindow() = default;
    TestWindow(TestWindow const&) = delete;
    TestWindow& operator=(TestWindow const&) = delete;
    // Tests often destroy the window themselves, so is_window is checked first.
    ~TestWindow()
    {
        if (ui::is_window(m_hwnd)) ui::destroy_window(m_hwnd);
    }

    // Top-level window at (x, y) of the given size.
    bool create(
        ui::Rect rect, std::uint32_t style = ui::WS_VISIBLE, ui::Hwnd parent = ui::Hwnd::null, int id = 0)
    {
        ensure_class();
        ui::CreateWindowParams p;
        p.class_name = kClassName;
        p.style = style;
        p.rect = rect;
        p.parent = parent;
        p.id = id;
        // The procedure captures this, so the TestWindow must outlive its window; copying is
        // deleted, which also rules out moving.
        p.proc = [this](ui::Hwnd h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            // Messages sent during create_window arrive before m_hwnd is set, which is why each
            // entry keeps its own handle. Logging comes before the handler, so messages sent from
            // a handler appear after the one that caused them.
            log.push_back({ h, m, w, l, 0, {} });
            if (on_message)
                if (auto r = on_message(h, m, w, l)) return *r;
            return ui::def_window_proc(h, m, w, l);
        };
        m_hwnd = ui::create_window(p);
        return m_hwnd != ui::Hwnd::null;
    }

    ui::Hwnd hwnd() const { return m_hwnd; }

    std::vector<ui::UINT> messages() const
    {
        std::vector<ui::UINT> out;
        for (auto const& m : log)
            out.push_back(m.message);
        return out;
    }
    // Copies of the logged entries with the given message id, in arrival order.
    std::vector<ui::Message> of(ui::UINT message) const
    {
        std::vector<ui::Message> out;
        for (auto const& m : log)
            if (m.message == message) out.push_back(m);
        return out;
    }

    std::vector<ui::Message> log;
    Handler on_message;

private:
    ui::Hwnd m_hwnd { ui::Hwnd::null };
};

} // namespace krbtest
