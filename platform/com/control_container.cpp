/*
 * Hosts one control created by class id. start makes a Site, creates the control, gives it the
 * site and an extent, loads or initialises its state, connects the site as its property-change
 * sink, and activates it in place, closing everything if any of these steps fails. The Site
 * answers the control: ambient properties from a map, address resolution for IBindHost, navigation
 * through a hook, and property notices passed on to callbacks. Property and method calls go
 * through the control's IDispatch. Event sinks are recorded in m_connections so close can
 * disconnect them. close is the one teardown path, used by a failed start and by the destructor;
 * it tests each pointer, so a second call finds nothing left to do.
 */
#include "platform/com/control_container.h"

#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/control.h"
#include "platform/ui/window.h"

#include <map>
#include <optional>

namespace platform::com {

namespace {

struct AddressParts {
    std::optional<std::u16string_view> scheme;
    std::optional<std::u16string_view> authority;
    std::u16string_view path;
    std::optional<std::u16string_view> query;
    std::optional<std::u16string_view> fragment;
};

bool is_alpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The fragment is cut off first and then the query, so "x:/a?q#f" gives scheme "x", path "/a",
// query "q" and fragment "f". A scheme needs a leading letter and only letters, digits, '+', '-'
// or '.' before the colon. Otherwise the colon stays in the path.
AddressParts split_address(std::u16string_view text)
{
    AddressParts parts;
    if (auto hash = text.find(u'#'); hash != std::u16string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (auto question = text.find(u'?'); question != std::u16string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    std::size_t colon = text.find(u':');
    if (colon != std::u16string_view::npos && colon > 0 && is_alpha(text[0])) {
        bool scheme_chars = true;
        for (std::size_t i = 1; i < colon; ++i) {
            char16_t c = text[i];
            if (!(is_alpha(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
                scheme_chars = false;
        }
        if (scheme_chars && text.substr(0, colon).find(u'/') == std::u16string_view::npos) {
            parts.scheme = text.substr(0, colon);
            text = text.substr(colon + 1);
        }
    }
    // The authority runs from "//" to the next '/', or to the end, in which case the path is
    // empty.
    if (text.starts_with(u"//")) {
        text = text.substr(2);
        std::size_t slash = text.find(u'/');
        parts.authority = text.substr(0, slash);
        text = slash == std::u16string_view::npos ? std::u16string_view {} : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::u16string remove_dot_segments(std::u16string_view input)
{
    // Works on a copy, because each step erases from the front of the input.
    std::u16string in(input);
    std::u16string out;
    while (!in.empty()) {
        if (in.starts_with(u"../")) {
            in.erase(0, 3);
        } else if (in.starts_with(u"./")) {
            in.erase(0, 2);
        } else if (in.starts_with(u"/./")) {
            in.erase(0, 2);
        } else if (in == u"/.") {
            in = u"/";
        } else if (in.starts_with(u"/../") || in == u"/..") {
            in = in == u"/.." ? std::u16string(u"/") : in.substr(3);
            // "/.." removes the last segment of the output together with its '/'. When the output
            // has no '/', all of it is erased.
            auto last = out.rfind(u'/');
            out.erase(last == std::u16string::npos ? 0 : last);
        } else if (in == u"." || in == u"..") {
            in.clear();
        } else {
            // Moves the first segment, with its leading '/', from the input to the output.
            std::size_t next = in.find(u'/', in[0] == u'/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::u16string::npos ? in.size() : next);
        }
    }
    return out;
}

} // namespace

// A relative address with a scheme replaces everything; one with an authority keeps only the base
// scheme. An empty path keeps the base path, and the base query unless the relative address has
// its own. The fragment only ever comes from the relative address. Example: base "x:/b/c/d" with
// "../g" merges to "/b/c/../g", which resolves to "x:/b/g".
std::u16string resolve_address(std::u16string_view base_text, std::u16string_view relative)
{
    AddressParts base = split_address(base_text);
    AddressParts r = split_address(relative);
    std::optional<std::u16string_view> scheme, authority, query;
    std::u16string path;
    if (r.scheme) {
        scheme = r.scheme;
        authority = r.authority;
        path = remove_dot_segments(r.path);
        query = r.query;
    } else {
        if (r.authority) {
            authority = r.authority;
            path = remove_dot_segments(r.path);
            query = r.query;
        } else {
            if (r.path.empty()) {
                path = base.path;
                query = r.query ? r.query : base.query;
            } else {
                if (r.path.starts_with(u'/')) {
                    path = remove_dot_segments(r.path);
                } else {
                    std::u16string merged;
                    if (base.authority && base.path.empty()) {
                        merged = u"/";
                    } else {
                        auto slash = base.path.rfind(u'/');
                        if (slash != std::u16string_view::npos) merged = base.path.substr(0, slash + 1);
                    }
                    merged += r.path;
                    path = remove_dot_segments(merged);
                }
                query = r.query;
            }
            authority = base.authority;
        }
        scheme = base.scheme;
    }
    std::u16string out;
    if (scheme) out += std::u16string(*scheme) + u":";
    if (authority) out += u"//" + std::u16string(*authority);
    out += path;
    if (query) out += u"?" + std::u16string(*query);
    if (r.fragment) out += u"#" + std::u16string(*r.fragment);
    return out;
}

// The site: the control's way to its host.
class ControlContainer::Site final : public Object<IOleClientSite, IServiceProvider, IDispatch, IBindHost,
                                         IWebBrowser2, IPropertyNotifySink> {
public:
    HRESULT QueryService(GUID const& service, IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both services answer with the site itself, so `id` must be one of the site's interfaces.
        // Each service is offered only when it has been configured.
        if (service == SID_SBindHost && !base_address.empty()) return QueryInterface(id, out);
        if (service == SID_SWebBrowserApp && web_browser) return QueryInterface(id, out);
        return E_NOINTERFACE;
    }

    // No name is ever resolved; every slot gets DISPID_UNKNOWN.
    HRESULT GetIDsOfNames(IID const&, char16_t const* const*, std::uint32_t count, LCID, DISPID* ids) override
    {
        for (std::uint32_t i = 0; ids && i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // Only property reads are answered. A value in the ambient map wins; otherwise user mode reads
    // as true, and every other id is unknown.
    HRESULT Invoke(DISPID id, IID const&, LCID, std::uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
        std::uint32_t*) override
    {
        if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        auto it = ambient.find(id);
        Variant value;
        if (it != ambient.end())
            value = it->second;
        else if (id == DISPID_AMBIENT_USERMODE)
            value = Variant::boolean(true);
        else
            return DISP_E_MEMBERNOTFOUND;
        return result ? variant_copy(*result, value.get()) : S_OK;
    }

    // Resolves `relative` against the configured base address; E_FAIL when none is set.
    HRESULT ResolveAddress(char16_t const* relative, BSTR* absolute) override
    {
        if (!relative || !absolute) return E_POINTER;
        *absolute = nullptr;
        if (base_address.empty()) return E_FAIL;
        std::u16string resolved = resolve_address(base_address, relative);
        *absolute = alloc_string_len(resolved.data(), static_cast<std::uint32_t>(resolved.size()));
        return *absolute ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Navigate(BSTR url, VARIANT*, VARIANT* target_frame, VARIANT*, VARIANT*) override
    {
        if (!web_browser) return E_FAIL;
        Variant target;
        // A given target frame is passed on as text, so a non-text VARIANT is converted first.
        if (target_frame) variant_change_type(target.get(), *target_frame, 0, VT_BSTR);
        try {
            return web_browser(string_view(url), target.text_view());
        } catch (...) {
            // An exception from the hook is turned into an HRESULT instead of leaving through the
            // COM call.
            return E_UNEXPECTED;
        }
    }

    HRESULT OnChanged(DISPID id) override
    {
        if (changed) changed(id);
        return S_OK;
    }
    // Without callbacks every edit is allowed and every change is accepted silently.
    HRESULT OnRequestEdit(DISPID id) override { return request_edit ? request_edit(id) : S_OK; }

    // Clears the host callbacks, so calls the control makes after close reach none of them.
    void detach()
    {
        request_edit = nullptr;
        changed = nullptr;
        web_browser = nullptr;
    }

    std::map<DISPID, Variant> ambient;
    std::u16string base_address;
    WebBrowserHook web_browser;
    std::function<HRESULT(DISPID)> request_edit;
    std::function<void(DISPID)> changed;
    // 0 while not connected; close disconnects only a nonzero cookie.
    std::uint32_t notify_cookie { 0 };
};

// `result` receives the HRESULT whether start succeeds or fails. On failure the container is
// destroyed and null is returned.
std::unique_ptr<ControlContainer> ControlContainer::create(
    CLSID const& clsid, Placement const& placement, HRESULT* result, IPropertyBag* initial_state)
{
    std::unique_ptr<ControlContainer> container(new ControlContainer());
    HRESULT hr = container->start(clsid, placement, initial_state);
    if (result) *result = hr;
    if (FAILED(hr)) return nullptr;
    return container;
}

std::unique_ptr<ControlContainer> ControlContainer::create(
    std::u16string_view class_name, Placement const& placement, HRESULT* result, IPropertyBag* initial_state)
{
    CLSID clsid {};
    if (HRESULT hr = clsid_from_string(class_name, &clsid); FAILED(hr)) {
        if (result) *result = hr;
        return nullptr;
    }
    return create(clsid, placement, result, initial_state);
}

HRESULT ControlContainer::start(CLSID const& clsid, Placement const& placement, IPropertyBag* initial_state)
{
    m_site = make_object<Site>();
    if (!m_site) return E_OUTOFMEMORY;
    // The control is created before anything else can fail through it, so close has a control to
    // release from here on.
    if (HRESULT hr = create_instance(clsid, m_control); FAILED(hr)) return hr;
    m_ole = m_control.query<IOleObject>();
    if (!m_ole) {
        close();
        return E_NOINTERFACE;
    }
    // Optional: without IDispatch the property and method helpers answer E_NOINTERFACE.
    m_dispatch = m_control.query<IDispatch>();
    // The site comes first, so that the control can read ambient properties while it loads.
    HRESULT hr = m_ole->SetClientSite(m_site.get());
    // The placement's extent first, so that a saved extent loaded next wins and a new control
    // starts clean.
    SIZEL extent { pixels_to_himetric(placement.rect.width()), pixels_to_himetric(placement.rect.height()) };
    if (SUCCEEDED(hr)) m_ole->SetExtent(DVASPECT_CONTENT, &extent);
    if (SUCCEEDED(hr)) {
        // The property bag is preferred. A control with only IPersistStreamInit gets InitNew even
        // when `initial_state` is given, and a control with neither starts as it is.
        if (auto bag = m_control.query<IPersistPropertyBag>())
            hr = initial_state ? bag->Load(initial_state) : bag->InitNew();
        else if (auto stream = m_control.query<IPersistStreamInit>())
            hr = stream->InitNew();
    }
    if (SUCCEEDED(hr)) {
        // The result is not checked, so a control without the property-notify point still
        // activates.
        advise(m_control.get(), static_cast<IPropertyNotifySink*>(m_site.get()), IPropertyNotifySink::iid,
            &m_site->notify_cookie);
        hr = m_ole->DoVerb(
            OLEIVERB_INPLACEACTIVATE, m_site.get(), placement.parent, &placement.rect, placement.id);
    }
    // Any failure since the control was created leaves nothing connected or alive.
    if (FAILED(hr)) close();
    return hr;
}

ControlContainer::~ControlContainer()
{
    close();
}

ui::Hwnd ControlContainer::window() const
{
    // Asked anew each time. Null when the control has no in-place interface or no window yet.
    auto in_place = m_control.query<IOleInPlaceObject>();
    ui::Hwnd window = ui::Hwnd::null;
    if (in_place) in_place->GetWindow(&window);
    return window;
}

HRESULT ControlContainer::put_property(DISPID id, Variant const& value)
{
    if (!m_dispatch) return E_NOINTERFACE;
    Variant const args[] = { value };
    return invoke_by_id(m_dispatch.get(), id, DISPATCH_PROPERTYPUT, args);
}

HRESULT ControlContainer::get_property(DISPID id, Variant& value)
{
    if (!m_dispatch) return E_NOINTERFACE;
    return invoke_by_id(m_dispatch.get(), id, DISPATCH_PROPERTYGET, {}, value.put());
}

HRESULT ControlContainer::call_method(DISPID id, std::span<Variant const> args, Variant* result)
{
    if (!m_dispatch) return E_NOINTERFACE;
    return invoke_by_id(m_dispatch.get(), id, DISPATCH_METHOD, args, result ? result->put() : nullptr);
}

HRESULT ControlContainer::dispid_of(std::u16string_view name, DISPID* id)
{
    if (!m_dispatch) return E_NOINTERFACE;
    return dispid_of_name(m_dispatch.get(), name, id);
}

HRESULT ControlContainer::sink_events(IID const& events, EventHandler handler, std::uint32_t* cookie)
{
    if (!m_control) return E_UNEXPECTED;
    auto sink = EventSink::create(events, std::move(handler));
    if (!sink) return E_OUTOFMEMORY;
    std::uint32_t made = 0;
    // The sink is recorded only after the connection succeeds, so close never disconnects a cookie
    // it was not given.
    HRESULT hr = advise(m_control.get(), static_cast<IDispatch*>(sink.get()), events, &made);
    if (FAILED(hr)) return hr;
    m_connections.push_back({ events, made });
    if (cookie) *cookie = made;
    return S_OK;
}

HRESULT ControlContainer::unsink_events(IID const& events, std::uint32_t cookie)
{
    // The record is dropped even when the control refuses the cookie.
    std::erase_if(
        m_connections, [&](Connection const& c) { return c.events == events && c.cookie == cookie; });
    return m_control ? unadvise(m_control.get(), events, cookie) : E_UNEXPECTED;
}

void ControlContainer::set_property_notify(
    std::function<HRESULT(DISPID)> request_edit, std::function<void(DISPID)> changed)
{
    // No effect before start or after close, when there is no site.
    if (!m_site) return;
    m_site->request_edit = std::move(request_edit);
    m_site->changed = std::move(changed);
}

void ControlContainer::set_ambient_property(DISPID id, Variant value)
{
    if (m_site) m_site->ambient[id] = std::move(value);
}

void ControlContainer::set_base_address(std::u16string address)
{
    if (m_site) m_site->base_address = std::move(address);
}

void ControlContainer::set_web_browser(WebBrowserHook hook)
{
    if (m_site) m_site->web_browser = std::move(hook);
}

HRESULT ControlContainer::move(ui::Rect const& rect)
{
    if (!m_ole) return E_UNEXPECTED;
    // The extent follows the new size, so 192 × 96 px at 96 dpi becomes 5080 × 2540 HIMETRIC. Its
    // result is not checked.
    SIZEL extent { pixels_to_himetric(rect.width()), pixels_to_himetric(rect.height()) };
    m_ole->SetExtent(DVASPECT_CONTENT, &extent);
    auto in_place = m_control.query<IOleInPlaceObject>();
    return in_place ? in_place->SetObjectRects(&rect) : E_NOINTERFACE;
}

void ControlContainer::close()
{
    // Disconnects while the control is still held, covering the event sinks and then the site's
    // property-notify connection.
    if (m_control) {
        for (auto const& c : m_connections)
            unadvise(m_control.get(), c.events, c.cookie);
        if (m_site && m_site->notify_cookie)
            unadvise(m_control.get(), IPropertyNotifySink::iid, m_site->notify_cookie);
    }
    m_connections.clear();
    if (m_ole) {
        // Close with no save destroys the control's window. Clearing the site then drops the
        // control's reference to it.
        m_ole->Close(OLECLOSE_NOSAVE);
        m_ole->SetClientSite(nullptr);
    }
    if (m_site) m_site->detach();
    // References are released with the control before the site, so the site outlives every call
    // the control's release could make to it.
    m_dispatch.reset();
    m_ole.reset();
    m_control.reset();
    m_site.reset();
}

} // namespace platform::com
