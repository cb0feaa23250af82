#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

#include <cstdint>
#include <functional>
#include <span>

// A host's sink for a dispatch event interface: every event a source fires reaches one
// handler with the event's DISPID and its arguments in their natural order (DISPPARAMS
// reversed back). The handler's HRESULT is the sink's answer (a failure comes back to the
// source as DISP_E_EXCEPTION with that scode).
namespace platform::com {

struct EventCall {
    DISPID id;
    std::span<VARIANT const> args; // natural order
    LCID lcid;
    std::uint16_t flags;
};

using EventHandler = std::function<HRESULT(EventCall const&)>;

class EventSink final : public Object<IDispatch> {
public:
    // A sink answering IDispatch and `events`.
    static Ptr<EventSink> create(IID const& events, EventHandler handler);

    HRESULT QueryInterface(IID const& id, void** out) override;
    HRESULT GetIDsOfNames(
        IID const&, char16_t const* const*, std::uint32_t count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, IID const& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
        VARIANT* result, EXCEPINFO* excep_info, std::uint32_t* arg_err) override;

private:
    friend struct platform::com::ObjectAccess;
    EventSink(IID const& events, EventHandler handler);

    IID m_events;
    EventHandler m_handler;
};

} // namespace platform::com
