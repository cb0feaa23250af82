/*
 * Implements one connection point: a list of sinks keyed by cookie, and helpers that call them. It
 * has no reference count of its own; AddRef and Release forward to the container it is bound to.
 * Advise stores the sink's answer for the point's interface under a new cookie, and Unadvise and
 * disconnect_all drop entries. fire and the property-notify helpers take the cookies first and
 * look each one up again before calling it, so handlers may change the list. The free functions
 * advise and unadvise reach the point through IConnectionPointContainer::FindConnectionPoint.
 */
#include "platform/com/connection_point.h"

#include <algorithm>

namespace platform::com {

// Keeps the container by reference, taking no count on it.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer& container, IID const& interface_id)
    : m_container(container)
    , m_interface(interface_id)
{ }

ConnectionPoint::~ConnectionPoint() = default;

HRESULT ConnectionPoint::QueryInterface(IID const& id, void** out)
{
    if (!out) return E_POINTER;
    // Only IUnknown and IConnectionPoint are answered; for any other id `out` is cleared.
    if (id == IUnknown::iid || id == IConnectionPoint::iid) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t ConnectionPoint::AddRef()
{
    // The count answered is the container's.
    return m_container.AddRef();
}

std::uint32_t ConnectionPoint::Release()
{
    return m_container.Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* id)
{
    if (!id) return E_POINTER;
    *id = m_interface;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (!out) return E_POINTER;
    *out = &m_container;
    // The caller owns the returned pointer, so it receives its own reference.
    m_container.AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, std::uint32_t* cookie)
{
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    Ptr<IUnknown> connected;
    // What is stored is the sink's answer for m_interface, which is why fire can cast to that
    // interface. A success that still yields null is refused too.
    if (FAILED(sink->QueryInterface(m_interface, connected.put_void())) || !connected)
        return CONNECT_E_CANNOTCONNECT;
    // Cookies start at 1 and only increase, so a cookie is not reused within one point.
    m_connections.push_back({ ++m_last_cookie, std::move(connected) });
    *cookie = m_last_cookie;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(std::uint32_t cookie)
{
    auto it = std::ranges::find(m_connections, cookie, &Connection::cookie);
    if (it == m_connections.end()) return CONNECT_E_NOCONNECTION;
    Ptr<IUnknown> sink = std::move(it->sink); // released after the list is consistent
    m_connections.erase(it);
    return S_OK;
}

std::size_t ConnectionPoint::connection_count() const
{
    return m_connections.size();
}

std::vector<std::uint32_t> ConnectionPoint::cookies() const
{
    std::vector<std::uint32_t> out;
    for (auto const& c : m_connections)
        out.push_back(c.cookie);
    return out;
}

Ptr<IUnknown> ConnectionPoint::sink(std::uint32_t cookie) const
{
    auto it = std::ranges::find(m_connections, cookie, &Connection::cookie);
    // A new reference, so a sink unadvised during its own call stays alive until the caller drops
    // it.
    return it == m_connections.end() ? nullptr : it->sink;
}

void ConnectionPoint::disconnect_all()
{
    // The list is moved out first, so sinks are released when `dropped` goes out of scope, after
    // m_connections is already empty.
    auto dropped = std::move(m_connections);
    m_connections.clear();
}

HRESULT ConnectionPoint::fire(DISPID id, std::span<Variant const> args, FireFailure on_failure)
{
    HRESULT first_failure = S_OK;
    // Sinks may connect and disconnect from inside their handlers: the cookies are taken now
    // and each is looked up again when its turn comes.
    for (std::uint32_t cookie : cookies()) {
        Ptr<IUnknown> target = sink(cookie);
        if (!target) continue;
        auto* dispatch = static_cast<IDispatch*>(target.get()); // the interface Advise asked for
        // DISPPARAMS takes arguments last-first: args (a, b, c) become [c, b, a]. Each sink gets
        // fresh copies, which are cleared after its call.
        std::vector<VARIANT> reversed(args.size());
        for (std::size_t i = 0; i < args.size(); ++i)
            variant_copy(reversed[args.size() - 1 - i], args[i].get());
        // No named arguments are passed.
        DISPPARAMS params { reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0 };
        VARIANT result {};
        EXCEPINFO excep {};
        std::uint32_t arg_err = 0;
        HRESULT hr = dispatch->Invoke(
            id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &arg_err);
        // Only the first failure is kept, and only its exception info is set; later failures leave
        // both alone.
        if (FAILED(hr) && SUCCEEDED(first_failure)) {
            first_failure = hr;
            if (hr == DISP_E_EXCEPTION) {
                // Deferred fill-in runs before conversion, so the error info holds the completed
                // fields.
                if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
                set_error_info(error_info_from(excep));
            }
        }
        // The exception info, the result and the copies are cleared after every call, whether it
        // succeeded or failed.
        clear_excep_info(excep);
        variant_clear(result);
        for (auto& v : reversed)
            variant_clear(v);
        // With Stop, the first failing sink ends the loop; otherwise every sink is called and the
        // first failure is answered.
        if (FAILED(hr) && on_failure == FireFailure::Stop) break;
    }
    return first_failure;
}

// The first sink answering S_FALSE vetoes the edit, and the remaining sinks are not asked; other
// failure codes do not veto. S_OK when no sink objects, including when there are no sinks.
HRESULT ConnectionPoint::fire_on_request_edit(DISPID id)
{
    for (std::uint32_t cookie : cookies()) {
        Ptr<IUnknown> target = sink(cookie);
        if (target && static_cast<IPropertyNotifySink*>(target.get())->OnRequestEdit(id) == S_FALSE)
            return S_FALSE;
    }
    return S_OK;
}

// Every sink is told, and their answers are ignored.
void ConnectionPoint::fire_on_changed(DISPID id)
{
    for (std::uint32_t cookie : cookies())
        if (Ptr<IUnknown> target = sink(cookie))
            static_cast<IPropertyNotifySink*>(target.get())->OnChanged(id);
}

// The first point whose interface matches wins; the caller receives its own reference.
HRESULT find_connection_point(std::span<ConnectionPoint* const> points, IID const& id, IConnectionPoint** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* point : points) {
        if (point->interface_id() == id) {
            *out = point;
            point->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

// A null sink reaches Advise, which answers E_POINTER; the point's reference is released on
// return.
HRESULT advise(IUnknown* source, IUnknown* sink, IID const& id, std::uint32_t* cookie)
{
    if (!source || !cookie) return E_POINTER;
    auto container = query<IConnectionPointContainer>(source);
    if (!container) return E_NOINTERFACE;
    Ptr<IConnectionPoint> point;
    if (HRESULT hr = container->FindConnectionPoint(id, point.put()); FAILED(hr)) return hr;
    return point->Advise(sink, cookie);
}

HRESULT unadvise(IUnknown* source, IID const& id, std::uint32_t cookie)
{
    auto container = query<IConnectionPointContainer>(source);
    if (!container) return E_NOINTERFACE;
    Ptr<IConnectionPoint> point;
    if (HRESULT hr = container->FindConnectionPoint(id, point.put()); FAILED(hr)) return hr;
    return point->Unadvise(cookie);
}

} // namespace platform::com
