#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

// Outgoing interfaces: an object offers one connection point per event interface; a client
// connects its sink (Advise, which hands out a cookie) and disconnects it by that cookie.
// Events are delivered synchronously on the firing thread, to every sink in cookie order.
namespace platform::com {

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    static constexpr IID iid = guid("B196B286-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetConnectionInterface(IID* id) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    // Connects `sink` (asked for the connection interface: CONNECT_E_CANNOTCONNECT when it has
    // none) and gives its cookie, never 0 and never reused by this point.
    virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not connected.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = guid("B196B284-BAB4-101A-B69C-00AA00341D07");
    // The connection point for interface `id`, or CONNECT_E_NOCONNECTION.
    virtual HRESULT FindConnectionPoint(IID const& id, IConnectionPoint** out) = 0;
};

// The sink of property changes: a control asks OnRequestEdit before a property changes (S_FALSE
// refuses) and tells OnChanged after.
struct IPropertyNotifySink : IUnknown {
    static constexpr IID iid = guid("9BFBBC02-EFF1-101A-84ED-00AA00341D07");
    virtual HRESULT OnChanged(DISPID id) = 0;
    virtual HRESULT OnRequestEdit(DISPID id) = 0;
};

// A connection point that lives inside its container object (and shares its lifetime: its
// reference count is the container's). Single-threaded: the container's thread only.
class ConnectionPoint final : public IConnectionPoint {
public:
    // `container` owns this point and outlives it.
    ConnectionPoint(IConnectionPointContainer& container, IID const& interface_id);
    ~ConnectionPoint();
    ConnectionPoint(ConnectionPoint const&) = delete;
    ConnectionPoint& operator=(ConnectionPoint const&) = delete;

    HRESULT QueryInterface(IID const& id, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HRESULT GetConnectionInterface(IID* id) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;

    IID const& interface_id() const { return m_interface; }
    std::size_t connection_count() const;
    // The connected cookies in their order.
    std::vector<std::uint32_t> cookies() const;
    // The sink of `cookie` (its connection interface), or null when not connected.
    Ptr<IUnknown> sink(std::uint32_t cookie) const;
    // Drops every connection (when the container closes).
    void disconnect_all();

    // Fires event `id` of a dispatch event interface: for every sink connected when the call
    // starts and still connected when its turn comes, in cookie order, Invoke(id, IID_NULL,
    // LOCALE_USER_DEFAULT, DISPATCH_METHOD) with a fresh copy of `args` (natural order; reversed
    // into DISPPARAMS). With FireFailure::Continue every sink is called, whatever an earlier
    // one answered; with FireFailure::Stop the first failure ends the firing and the later sinks
    // are not called. The result is the first failure (whose EXCEPINFO becomes the thread's
    // error information), else S_OK.
    enum class FireFailure { Continue, Stop };
    HRESULT fire(DISPID id, std::span<Variant const> args, FireFailure on_failure = FireFailure::Continue);
    HRESULT fire(
        DISPID id, std::initializer_list<Variant> args, FireFailure on_failure = FireFailure::Continue)
    {
        return fire(id, std::span<Variant const>(args.begin(), args.size()), on_failure);
    }

    // IPropertyNotifySink::OnRequestEdit to the sinks in order: S_FALSE as soon as one refuses,
    // else S_OK.
    HRESULT fire_on_request_edit(DISPID id);
    // IPropertyNotifySink::OnChanged to every sink.
    void fire_on_changed(DISPID id);

private:
    struct Connection {
        std::uint32_t cookie;
        Ptr<IUnknown> sink;
    };

    IConnectionPointContainer& m_container;
    IID m_interface;
    std::vector<Connection> m_connections;
    std::uint32_t m_last_cookie { 0 };
};

// The body of FindConnectionPoint for a container with `points`.
HRESULT find_connection_point(
    std::span<ConnectionPoint* const> points, IID const& id, IConnectionPoint** out);

// Connects `sink` to the point for `id` of `source` (AtlAdvise). Answers the cookie's HRESULT.
HRESULT advise(IUnknown* source, IUnknown* sink, IID const& id, std::uint32_t* cookie);
HRESULT unadvise(IUnknown* source, IID const& id, std::uint32_t cookie);

} // namespace platform::com
