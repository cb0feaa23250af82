#pragma once

#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "viewer/control/ka_viewer_core.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

// A viewer core in a top-level window of its own, with every event recorded: what a host does
// with the control, without the COM object around it. UI thread only.
class RecordingViewer : public CKaViewerCore {
public:
    std::vector<ViewerEvent> events;
    std::u16string error_text;
    std::optional<std::string> base_address; // relative addresses resolve against it
    int paints { 0 };
    // Called for each event after it is recorded (a host's handler).
    std::function<void(ViewerEvent const&)> on_event;

    std::vector<std::int32_t> generic_ids() const
    {
        std::vector<std::int32_t> ids;
        for (auto const& e : events)
            if (e.dispid == 8) ids.push_back(e.id);
        return ids;
    }
    std::size_t count(std::int32_t dispid, std::int32_t id = -1) const
    {
        std::size_t n = 0;
        for (auto const& e : events)
            if (e.dispid == dispid && (id < 0 || e.id == id)) ++n;
        return n;
    }

protected:
    HRESULT Fire(ViewerEvent const& event) override
    {
        events.push_back(event);
        if (on_event) on_event(event);
        return kahr::S_OK;
    }
    void SetErrorInfo(std::u16string const& description) override { error_text = description; }
    std::optional<CnString> ResolveRelative(CnString const& relative) override
    {
        if (!base_address) return std::nullopt;
        return CnString(base_address->c_str()) + relative;
    }
};

class ViewerHost {
public:
    explicit ViewerHost(int width = 320, int height = 240)
        : ViewerHost(platform::ui::Rect { 0, 0, width, height }, platform::ui::WS_VISIBLE)
    { }
    // A host window at `rect` with `style`: without WS_VISIBLE, or empty, it never paints.
    ViewerHost(platform::ui::Rect rect, std::uint32_t style)
    {
        static bool registered = [] {
            platform::ui::WindowClass c;
            c.name = "KrbTestViewerHost";
            return platform::ui::register_class(c);
        }();
        (void)registered;
        viewer.FinalConstruct();
        platform::ui::CreateWindowParams params;
        params.class_name = "KrbTestViewerHost";
        params.style = style;
        params.rect = rect;
        params.proc = [this](platform::ui::Hwnd w, platform::ui::UINT m, platform::ui::WPARAM wp,
                          platform::ui::LPARAM lp) -> platform::ui::LRESULT {
            if (m == platform::ui::WM_PAINT) {
                auto info = platform::ui::begin_paint(w);
                if (info.dc) viewer.OnDraw(*info.dc, info.region.rects());
                ++viewer.paints;
                platform::ui::end_paint(w, info);
                return 0;
            }
            platform::ui::LRESULT result = 0;
            if (viewer.ProcessWindowMessage(w, m, wp, lp, result)) return result;
            return platform::ui::def_window_proc(w, m, wp, lp);
        };
        window = platform::ui::create_window(params);
    }
    ~ViewerHost()
    {
        if (platform::ui::is_window(window)) platform::ui::destroy_window(window);
        viewer.FinalRelease();
    }

    // Runs the message loop until `done` holds, at most `limit`.
    bool run_until(
        std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return platform::ui::run_until(done, limit);
    }
    bool load(std::u16string const& address)
    {
        if (viewer.put_ImageURL(address.c_str()) != kahr::S_OK) return false;
        return viewer.UpdateImage() == kahr::S_OK;
    }
    // Until the image is loaded and the loaders are idle, with the picture complete.
    bool run_until_complete(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        bool ok = run_until(
            [&] {
                return viewer.count(4) > 0 && !viewer.generic_ids().empty()
                    && viewer.generic_ids().back() == 3 && viewer.is_picture_complete();
            },
            limit);
        if (!ok) {
            std::string seen;
            for (auto const& e : viewer.events)
                seen += " " + std::to_string(e.dispid) + "/" + std::to_string(e.id);
            ADD_FAILURE() << "events:" << seen << " state " << viewer.image().state() << " levels "
                          << viewer.image().level_count() << " has image " << viewer.renderer().HasImage();
        }
        return ok;
    }

    RecordingViewer viewer;
    platform::ui::Hwnd window { platform::ui::Hwnd::null };
};
