#pragma once

#include "platform/com/dispatch.h"

#include <array>
#include <cstdint>
#include <span>

// What a viewer event sink hands its owner: the handler bound to the event and the event's
// arguments in their natural order, already of the event's declared types.
struct IViewerEventOwner {
    virtual platform::com::HRESULT DispatchViewerEvent(
        int handler_id, std::span<platform::com::VARIANT const> args)
        = 0;

protected:
    ~IViewerEventOwner() = default;
};

// A sink on another viewer's event interface (_IKaViewerEvents): each event of the interface
// may be bound to one handler id of the owner. The sink is advised on the viewer while at least
// one event is bound, and unadvised when the last binding goes. UI thread only.
class CViewerEventSink final : public platform::com::Object<platform::com::IDispatch> {
public:
    using HRESULT = platform::com::HRESULT;
    // Entry i is the event of dispid i + 1 (dispid 7 is no event).
    static constexpr int kEntries = 8;
    static constexpr int kUnbound = -1;

    // `owner` must outlive the sink's bindings, or Detach() first.
    static platform::com::Ptr<CViewerEventSink> create(IViewerEventOwner& owner);

    HRESULT QueryInterface(platform::com::IID const& id, void** out) override;
    // The event's dispid for each name, compared without regard to case; the first name that
    // is no event of the interface ends with DISP_E_UNKNOWNNAME.
    HRESULT GetIDsOfNames(platform::com::IID const& riid, char16_t const* const* names, std::uint32_t count,
        platform::com::LCID lcid, platform::com::DISPID* ids) override;
    // Checks the argument count, converts the arguments to the event's types and hands them to
    // the owner's handler; S_FALSE for an unbound event.
    HRESULT Invoke(platform::com::DISPID id, platform::com::IID const& riid, platform::com::LCID lcid,
        std::uint16_t flags, platform::com::DISPPARAMS* params, platform::com::VARIANT* result,
        platform::com::EXCEPINFO* excep_info, std::uint32_t* arg_err) override;

    // Binds event `entry` to `handler_id` and advises the sink on `viewer` unless it already is;
    // E_INVALIDARG for an entry out of range or already bound, else the advise's result (the
    // binding is undone when it fails).
    HRESULT Bind(int handler_id, platform::com::IUnknown* viewer, int entry);
    // Unbinds `entry`; when no entry is left bound the sink is unadvised from `viewer`.
    void Unbind(platform::com::IUnknown* viewer, int entry);
    // The owner goes: arriving events do nothing any more.
    void Detach() { m_owner = nullptr; }

    bool is_advised() const { return m_cookie != 0; }
    int bound_count() const { return m_count; }

private:
    friend struct platform::com::ObjectAccess;
    explicit CViewerEventSink(IViewerEventOwner& owner);

    IViewerEventOwner* m_owner;
    std::array<int, kEntries> m_handlers;
    int m_count { 0 };
    std::uint32_t m_cookie { 0 };
};
