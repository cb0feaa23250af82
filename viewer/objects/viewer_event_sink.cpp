/*
 * Receives the viewer's dispatch events and forwards the bound ones to a single owner under its
 * handler ids. Bind stores a handler id for an entry and connects to the viewer's event source on
 * the first binding; Unbind disconnects when the last binding goes. Invoke finds the event in a
 * fixed table, puts its arguments into natural order with their declared types, and calls the
 * owner. The event with dispatch id n uses entry n - 1.
 */
#include "viewer/objects/viewer_event_sink.h"

#include "platform/com/connection_point.h"
#include "viewer/site/ka_viewer_interfaces.h"
#include "viewer/site/viewer_dispids.h"

#include <string_view>
#include <vector>

using namespace platform::com;

namespace {

struct EventInfo {
    DISPID id;
    std::u16string_view name;
    // Unused slots stay zero; count says how many of the types apply.
    std::array<VARTYPE, 4> types; // of the arguments in their natural order
    std::uint32_t count;
};

constexpr VARTYPE kVariantRef = VT_BYREF | VT_VARIANT;

constexpr EventInfo kEvents[] = {
    { ka_event_dispid::RubberStateChange, u"RubberStateChange", { VT_I4 }, 1 },
    { ka_event_dispid::ViewChange, u"ViewChange", { VT_DISPATCH }, 1 },
    { ka_event_dispid::RubberChanging, u"RubberChanging", { VT_I4, VT_DISPATCH }, 2 },
    { ka_event_dispid::ImageLoaded, u"ImageLoaded", { VT_DISPATCH }, 1 },
    { ka_event_dispid::AsDone, u"AsDone", { VT_DISPATCH }, 1 },
    { ka_event_dispid::Initialized, u"Initialized", { VT_DISPATCH }, 1 },
    { ka_event_dispid::Event, u"Event", { VT_DISPATCH, VT_I4, kVariantRef, kVariantRef }, 4 },
};

EventInfo const* find_event(DISPID id)
{
    for (auto const& e : kEvents)
        if (e.id == id) return &e;
    return nullptr;
}

} // namespace

Ptr<CViewerEventSink> CViewerEventSink::create(IViewerEventOwner& owner)
{
    return make_object<CViewerEventSink>(owner);
}

CViewerEventSink::CViewerEventSink(IViewerEventOwner& owner)
    : m_owner(&owner)
{
    m_handlers.fill(kUnbound);
}

HRESULT CViewerEventSink::QueryInterface(IID const& id, void** out)
{
    // Answering the viewer's event interface id with the IDispatch view lets the event source call
    // this object through that interface.
    if (out && id == pexo::DIID_IKaViewerEvents) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    return Object::QueryInterface(id, out);
}

HRESULT CViewerEventSink::GetIDsOfNames(
    IID const&, char16_t const* const* names, std::uint32_t count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string_view const name = names[i] ? std::u16string_view(names[i]) : std::u16string_view {};
        EventInfo const* found = nullptr;
        for (auto const& e : kEvents)
            if (detail::same_member_name(e.name, name)) found = &e;
        if (!found) {
            // From the first unknown name onward, every id is set to DISPID_UNKNOWN; the earlier
            // ids stay resolved.
            for (std::uint32_t j = i; j < count; ++j)
                ids[j] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[i] = found->id;
    }
    return S_OK;
}

HRESULT CViewerEventSink::Invoke(DISPID id, IID const&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*,
    EXCEPINFO*, std::uint32_t* arg_err)
{
    EventInfo const* event = find_event(id);
    if (!event) return DISP_E_MEMBERNOTFOUND;
    std::uint32_t const given = params ? params->cArgs : 0;
    // The argument count must match exactly, so a RubberChanging call with one argument is
    // rejected.
    if (given != event->count || (given > 0 && !params->rgvarg)) return DISP_E_BADPARAMCOUNT;

    // The arguments in their natural order, each of its declared type: converted copies where
    // the caller's differ (a plain value standing for a VARIANT by reference is referred to).
    std::vector<Variant> held(given);
    std::vector<VARIANT> args(given);
    for (std::uint32_t i = 0; i < given; ++i) {
        // The rgvarg array holds arguments last first. With two arguments, i = 0 reads rgvarg[1].
        std::uint32_t const position = given - 1 - i;
        VARIANT const& arg = params->rgvarg[position];
        VARTYPE const type = event->types[i];
        if (arg.vt == type) {
            args[i] = arg;
        } else if (type == kVariantRef) {
            args[i].vt = kVariantRef;
            // When a VARIANT by reference is expected but a plain value is given, the argument
            // points at the caller's VARIANT, so writes through it land there.
            args[i].pvarVal = const_cast<VARIANT*>(&arg);
        } else {
            // The converted value lives in held[i] until Invoke returns; args[i] only refers to
            // it. arg_err reports the position in rgvarg order.
            if (FAILED(variant_change_type(held[i].get(), arg, 0, type))) {
                if (arg_err) *arg_err = position;
                return DISP_E_TYPEMISMATCH;
            }
            args[i] = held[i].get();
        }
    }
    int const handler = m_handlers[std::size_t(id - 1)];
    // An unbound event is answered with S_FALSE rather than an error.
    if (handler == kUnbound || !m_owner) return S_FALSE;
    // The owner's handler may unbind or release this sink, so a reference keeps it alive through
    // the call.
    Ptr<CViewerEventSink> self(this);
    return m_owner->DispatchViewerEvent(handler, args);
}

HRESULT CViewerEventSink::Bind(int handler_id, IUnknown* viewer, int entry)
{
    // A call is rejected when the entry is out of range or already bound, or when the handler id
    // is the unbound marker.
    if (entry < 0 || entry >= kEntries || m_handlers[std::size_t(entry)] != kUnbound
        || handler_id == kUnbound)
        return E_INVALIDARG;
    m_handlers[std::size_t(entry)] = handler_id;
    ++m_count;
    if (m_cookie != 0) return S_OK;
    std::uint32_t cookie = 0;
    HRESULT hr = advise(viewer, static_cast<IDispatch*>(this), pexo::DIID_IKaViewerEvents, &cookie);
    // A zero cookie counts as failure. The entry is then rolled back, so a failed first Bind
    // leaves nothing bound.
    if (FAILED(hr) || cookie == 0) {
        m_handlers[std::size_t(entry)] = kUnbound;
        --m_count;
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_cookie = cookie;
    return S_OK;
}

void CViewerEventSink::Unbind(IUnknown* viewer, int entry)
{
    if (entry < 0 || entry >= kEntries || m_handlers[std::size_t(entry)] == kUnbound) return;
    m_handlers[std::size_t(entry)] = kUnbound;
    // Only the last Unbind disconnects, and it uses the stored cookie with the viewer passed in
    // this call.
    if (--m_count > 0 || m_cookie == 0) return;
    unadvise(viewer, pexo::DIID_IKaViewerEvents, m_cookie);
    m_cookie = 0;
}
