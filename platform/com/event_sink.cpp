/*
 * Lets a host receive a source's events through one callback. QueryInterface answers the event
 * interface's IID with the sink's IDispatch, and Invoke turns each DISPPARAMS into an EventCall
 * and maps the handler's result back.
 */
#include "platform/com/event_sink.h"

#include <vector>

namespace platform::com {

Ptr<EventSink> EventSink::create(IID const& events, EventHandler handler)
{
    return make_object<EventSink>(events, std::move(handler));
}

EventSink::EventSink(IID const& events, EventHandler handler)
    : m_events(events)
    , m_handler(std::move(handler))
{ }

HRESULT EventSink::QueryInterface(IID const& id, void** out)
{
    if (id == m_events) {
        if (!out) return E_POINTER;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return Object::QueryInterface(id, out);
}

HRESULT EventSink::GetIDsOfNames(IID const&, char16_t const* const*, std::uint32_t count, LCID, DISPID* ids)
{
    // Names are never resolved; every slot gets DISPID_UNKNOWN, so callers must invoke by DISPID.
    for (std::uint32_t i = 0; ids && i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT EventSink::Invoke(DISPID id, IID const&, LCID lcid, std::uint16_t flags, DISPPARAMS* params, VARIANT*,
    EXCEPINFO* excep_info, std::uint32_t*)
{
    if (!m_handler) return S_OK;
    std::vector<VARIANT> args;
    if (params && params->rgvarg)
        for (std::uint32_t i = params->cArgs; i-- > 0;)
            args.push_back(params->rgvarg[i]);
    Ptr<EventSink> keep(this); // a handler may drop the host's last reference
    HRESULT hr = S_OK;
    try {
        hr = m_handler(EventCall { id, args, lcid, flags });
    } catch (...) {
        // Any exception becomes E_UNEXPECTED, so none leaves Invoke.
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr) && excep_info) {
        clear_excep_info(*excep_info);
        excep_info->scode = hr;
        return DISP_E_EXCEPTION;
    }
    return hr;
}

} // namespace platform::com
