#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/ole_interfaces.h"
#include "platform/gdi/device_context.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The windowed control base: what every embedded control here shares. It keeps the client site
// (ambient properties and host services come through it), the extent, the dirty flag, the
// property-change connection point, and the control's window: a child of the container's
// window, made by DoVerb, whose messages go first to ProcessWindowMessage and whose paints go to
// OnDraw. It persists the control's property map, in order, to a property bag or a stream, each
// property read and written through the control's own IDispatch.
//
// A control class derives from Extend<Control, its interfaces...> (one of them dual, so that
// the base finds IDispatch). Everything runs on the thread that made the control (the UI
// thread).
namespace platform::com {

// One entry of a control's property map.
struct PropertyMapEntry {
    enum class Kind { ExtentX, ExtentY, Dispatch };
    std::u16string_view name;
    Kind kind { Kind::Dispatch };
    DISPID dispid { DISPID_UNKNOWN };
    VARTYPE vt { VT_EMPTY }; // the type it is saved as
};

// "_cx" and "_cy": the extent in HIMETRIC, saved as VT_UI4.
inline constexpr PropertyMapEntry kExtentX { u"_cx", PropertyMapEntry::Kind::ExtentX, DISPID_UNKNOWN,
    VT_UI4 };
inline constexpr PropertyMapEntry kExtentY { u"_cy", PropertyMapEntry::Kind::ExtentY, DISPID_UNKNOWN,
    VT_UI4 };
constexpr PropertyMapEntry persisted(std::u16string_view name, DISPID dispid, VARTYPE vt)
{
    return { name, PropertyMapEntry::Kind::Dispatch, dispid, vt };
}

// What OnDraw receives for one paint.
struct DrawInfo {
    gdi::DeviceContext& dc;
    ui::Rect bounds; // the client area
    std::span<ui::Rect const> update_rects; // what must be painted, in client coordinates
};

// The stream form of a property map: a 4-byte version, then each entry's VARIANT in map order
// (a 2-byte type, then 2, 4 or 8 bytes for numbers, or a 4-byte byte count and the UTF-16 text).
inline constexpr std::uint32_t kPropertyStreamVersion = 0x00010000;
inline constexpr std::uint32_t kMaxPersistedTextBytes = 1u << 24;

class Control : public Object<IOleObject, IOleInPlaceObject, IPersistPropertyBag, IPersistStreamInit,
                    IConnectionPointContainer> {
public:
    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    HRESULT SetExtent(std::uint32_t aspect, SIZEL const* size) override;
    HRESULT GetExtent(std::uint32_t aspect, SIZEL* size) override;
    HRESULT DoVerb(
        std::int32_t verb, IOleClientSite* site, ui::Hwnd parent, ui::Rect const* position, int id) override;
    HRESULT Close(std::uint32_t save_option) override;
    // IOleInPlaceObject
    HRESULT GetWindow(ui::Hwnd* window) override;
    HRESULT InPlaceDeactivate() override;
    HRESULT SetObjectRects(ui::Rect const* position) override;
    // IPersistPropertyBag and IPersistStreamInit
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT InitNew() override;
    HRESULT Load(IPropertyBag* bag) override;
    HRESULT Save(IPropertyBag* bag, bool clear_dirty, bool save_all) override;
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, bool clear_dirty) override;
    // IConnectionPointContainer
    HRESULT FindConnectionPoint(IID const& id, IConnectionPoint** out) override;

    ui::Hwnd window() const { return m_window; }
    Ptr<IOleClientSite> client_site() const { return m_site; }
    SIZEL extent() const { return m_extent; }
    bool is_dirty() const { return m_dirty; }
    void set_dirty(bool dirty) { m_dirty = dirty; }

protected:
    // `clsid` is the class's id (GetClassID).
    explicit Control(CLSID const& clsid);
    ~Control() override;

    // The control's paint; the default draws nothing.
    virtual HRESULT OnDraw(DrawInfo& info);
    // The message map: true when handled (with `result` set); the rest goes to the base, which
    // paints WM_PAINT through OnDraw and leaves everything else to the default handling.
    virtual bool ProcessWindowMessage(
        ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam, ui::LRESULT& result);
    // The properties Load and Save go through, in order.
    virtual std::span<PropertyMapEntry const> property_map() const;

    // Another connection point for FindConnectionPoint (an event interface); it lives as long as
    // the control.
    void add_connection_point(ConnectionPoint& point);
    // The view-change notice: the whole window is invalidated with erase, so it paints again.
    void fire_view_change();
    // IPropertyNotifySink::OnRequestEdit to the container's sinks (S_FALSE: refused).
    HRESULT fire_on_request_edit(DISPID id);
    void fire_on_changed(DISPID id);
    // An ambient property of the site (DISP_E_MEMBERNOTFOUND when the site has none).
    HRESULT get_ambient_property(DISPID id, Variant& value) const;
    // A host service through the site (E_NOINTERFACE without site or service).
    HRESULT query_service(GUID const& service, IID const& id, void** out) const;
    template<typename I>
    Ptr<I> query_service(GUID const& service) const
    {
        Ptr<I> out;
        query_service(service, uuid_of<I>(), out.put_void());
        return out;
    }

    void before_final_release() override;

private:
    ui::LRESULT handle_message(ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam);
    HRESULT load_entry(PropertyMapEntry const& entry, Variant const& value);
    HRESULT save_entry(PropertyMapEntry const& entry, Variant& value);
    Ptr<IDispatch> self_dispatch();
    void destroy_window();

    CLSID m_clsid;
    Ptr<IOleClientSite> m_site;
    SIZEL m_extent { 5080, 5080 }; // two inches
    bool m_dirty { false };
    ui::Hwnd m_window { ui::Hwnd::null };
    ConnectionPoint m_property_notify { *this, IPropertyNotifySink::iid };
    std::vector<ConnectionPoint*> m_points { &m_property_notify };
};

// Adds `Interfaces` to an object class `Base` (itself an Object): the added interfaces answer
// QueryInterface (with those they extend) and share the base's reference count.
template<typename Base, typename... Interfaces>
class Extend : public Base, public Interfaces... {
public:
    HRESULT QueryInterface(IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        void* found = nullptr;
        ((found || (found = match<Interfaces, Interfaces>(id))), ...);
        if (!found) return Base::QueryInterface(id, out);
        *out = found;
        Base::AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return Base::AddRef(); }
    std::uint32_t Release() override { return Base::Release(); }

protected:
    using Base::Base;

private:
    template<typename Via, typename I>
    void* match(IID const& id)
    {
        if (id == I::iid) return static_cast<I*>(static_cast<Via*>(this));
        if constexpr (requires { typename I::Base; }) {
            if constexpr (!std::is_same_v<typename I::Base, IUnknown>)
                return match<Via, typename I::Base>(id);
        }
        return nullptr;
    }
};

// Pixels and HIMETRIC at the screen's pixels per inch.
std::int32_t pixels_to_himetric(std::int32_t pixels);
std::int32_t himetric_to_pixels(std::int32_t himetric);

} // namespace platform::com
