#pragma once

#include "platform/com/event_sink.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The control container: how a host (a program, a test, or a control hosting another control)
// embeds a control. It creates the control by class id, gives it a client site, places it as a
// child window of the host's window, puts its properties and calls its methods by DISPID, sinks
// its events and its property-change notices, and offers through the site what a host document
// offers: ambient properties, a base address against which relative addresses resolve, and a
// web browser that opens pages. UI thread only.
namespace platform::com {

// Resolves `relative` against `base` the way a page resolves a link (RFC 3986 section 5.2):
// an address with a scheme stands as it is; otherwise the base's scheme, authority and path
// complete it, with "." and ".." segments removed.
std::u16string resolve_address(std::u16string_view base, std::u16string_view relative);

class ControlContainer {
public:
    struct Placement {
        ui::Hwnd parent { ui::Hwnd::null };
        ui::Rect rect {}; // in the parent's client coordinates
        int id { 0 }; // the control window's child id
    };

    // Creates the control of `clsid` (or of the ProgID or braced class id text), hands it the
    // site, initialises it (from `initial_state` when given, else as new), sets its extent from
    // the rectangle and makes its window. Null on failure, with the HRESULT in `result`.
    static std::unique_ptr<ControlContainer> create(CLSID const& clsid, Placement const& placement,
        HRESULT* result = nullptr, IPropertyBag* initial_state = nullptr);
    static std::unique_ptr<ControlContainer> create(std::u16string_view class_name,
        Placement const& placement, HRESULT* result = nullptr, IPropertyBag* initial_state = nullptr);

    // close().
    ~ControlContainer();
    ControlContainer(ControlContainer const&) = delete;
    ControlContainer& operator=(ControlContainer const&) = delete;

    // The control's window (null once closed).
    ui::Hwnd window() const;
    Ptr<IUnknown> control() const { return m_control; }
    template<typename I>
    Ptr<I> query() const
    {
        return m_control.query<I>();
    }

    // Property put and get and method calls through the control's IDispatch; the HRESULT is the
    // member's own (a failure's description is the thread's error information).
    HRESULT put_property(DISPID id, Variant const& value);
    HRESULT get_property(DISPID id, Variant& value);
    HRESULT call_method(DISPID id, std::span<Variant const> args = {}, Variant* result = nullptr);
    HRESULT dispid_of(std::u16string_view name, DISPID* id);

    // Connects `handler` to the control's event interface `events`; several handlers may be
    // connected, each hears every event. `cookie` receives the connection's cookie.
    HRESULT sink_events(IID const& events, EventHandler handler, std::uint32_t* cookie = nullptr);
    HRESULT unsink_events(IID const& events, std::uint32_t cookie);

    // The control's property-change notices. `request_edit` answers OnRequestEdit (S_FALSE
    // refuses the change; unset allows every change).
    void set_property_notify(
        std::function<HRESULT(DISPID)> request_edit, std::function<void(DISPID)> changed);
    // Ambient properties the control reads through its site (DISPID_AMBIENT_USERMODE is true
    // unless set).
    void set_ambient_property(DISPID id, Variant value);
    // The host document's address; relative addresses resolve against it. Empty: the site
    // offers no bind host, and relative addresses do not resolve.
    void set_base_address(std::u16string address);
    // The web browser's Navigate(url, target frame). Unset: the site offers no web browser.
    using WebBrowserHook = std::function<HRESULT(std::u16string_view url, std::u16string_view target)>;
    void set_web_browser(WebBrowserHook hook);

    // Moves the control's window and sets its extent.
    HRESULT move(ui::Rect const& rect);
    // Disconnects the sinks, closes the control (its window is destroyed) and releases it.
    void close();

    class Site;

private:
    ControlContainer() = default;
    HRESULT start(CLSID const& clsid, Placement const& placement, IPropertyBag* initial_state);

    Ptr<Site> m_site;
    Ptr<IUnknown> m_control;
    Ptr<IOleObject> m_ole;
    Ptr<IDispatch> m_dispatch;
    struct Connection {
        IID events;
        std::uint32_t cookie;
    };
    std::vector<Connection> m_connections;
};

} // namespace platform::com
