#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

#include <cstdint>

// The interfaces between an embedded control and its container, reduced to what the controls
// and hosts here use. A container gives the control a client site; through the site the control
// reads ambient properties (the site's IDispatch) and asks for host services (IServiceProvider):
// the bind host, which turns an address relative to the host document into an absolute one,
// and the host's web browser. The container places the control with IOleObject::DoVerb, which
// makes the control's window a child of the container's.
namespace platform::com {

// SIZEL: an extent in HIMETRIC units (0.01 mm).
struct SIZEL {
    std::int32_t cx { 0 };
    std::int32_t cy { 0 };
    friend constexpr bool operator==(SIZEL const&, SIZEL const&) = default;
};

inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
inline constexpr std::int32_t OLEIVERB_SHOW = -1;
inline constexpr std::int32_t OLEIVERB_HIDE = -3;
inline constexpr std::int32_t OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr std::uint32_t OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr std::uint32_t OLECLOSE_NOSAVE = 1;

// OLEMISC status bits of a control's registration.
inline constexpr std::uint32_t OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr std::uint32_t OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr std::uint32_t OLEMISC_INSIDEOUT = 0x80;
inline constexpr std::uint32_t OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr std::uint32_t OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// The container's side of one embedded control. Ambient properties come through its IDispatch
// (DISPATCH_PROPERTYGET of the DISPID_AMBIENT_ ids), services through IServiceProvider.
struct IOleClientSite : IUnknown {
    static constexpr IID iid = guid("00000118-0000-0000-C000-000000000046");
};

struct IServiceProvider : IUnknown {
    static constexpr IID iid = guid("6D5140C1-7436-11CE-8034-00AA006009FA");
    // The service `service` as interface `id`; E_NOINTERFACE when the host does not offer it.
    virtual HRESULT QueryService(GUID const& service, IID const& id, void** out) = 0;
};

// The host document's binding service: the absolute form of an address relative to the
// document (what the display name of the moniker the host makes for it would be).
struct IBindHost : IUnknown {
    static constexpr IID iid = guid("FC4801A1-2BA9-11CF-A229-00AA003D7352");
    virtual HRESULT ResolveAddress(char16_t const* relative, BSTR* absolute) = 0;
};
inline constexpr GUID SID_SBindHost = IBindHost::iid;

// The host's web browser, which opens a page.
struct IWebBrowser2 : IUnknown {
    static constexpr IID iid = guid("D30C1661-CDAF-11D0-8A3E-00C04FC9E26E");
    // `target_frame` is a BSTR VARIANT ("_BLANK": a new window) or null; the other arguments
    // may be null and are not used.
    virtual HRESULT Navigate(
        BSTR url, VARIANT* flags, VARIANT* target_frame, VARIANT* post_data, VARIANT* headers)
        = 0;
};
inline constexpr GUID SID_SWebBrowserApp = guid("0002DF05-0000-0000-C000-000000000046");

// The control's side of embedding.
struct IOleObject : IUnknown {
    static constexpr IID iid = guid("00000112-0000-0000-C000-000000000046");
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
    // The extent of DVASPECT_CONTENT in HIMETRIC; DV_E_DVASPECT for another aspect.
    virtual HRESULT SetExtent(std::uint32_t aspect, SIZEL const* size) = 0;
    virtual HRESULT GetExtent(std::uint32_t aspect, SIZEL* size) = 0;
    // OLEIVERB_INPLACEACTIVATE and OLEIVERB_SHOW make the control's window (once) as a child of
    // `parent` at `position` (parent client coordinates) with child id `id`, and show it;
    // OLEIVERB_HIDE hides it. E_FAIL when the window cannot be made.
    virtual HRESULT DoVerb(
        std::int32_t verb, IOleClientSite* site, ui::Hwnd parent, ui::Rect const* position, int id)
        = 0;
    // Destroys the control's window (the control stays usable without one).
    virtual HRESULT Close(std::uint32_t save_option) = 0;
};

struct IOleInPlaceObject : IUnknown {
    static constexpr IID iid = guid("00000113-0000-0000-C000-000000000046");
    virtual HRESULT GetWindow(ui::Hwnd* window) = 0;
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT SetObjectRects(ui::Rect const* position) = 0;
};

inline constexpr HRESULT DV_E_DVASPECT = hr_from(0x8004006B);

// Named values a host keeps a control's state in (the parameters of an embedding page).
struct IPropertyBag : IUnknown {
    static constexpr IID iid = guid("55272A00-42CB-11CE-8135-00AA004BB851");
    // Reads `name` into `value`, converted to value->vt unless that is VT_EMPTY. E_INVALIDARG
    // when the bag has no such name; a conversion's failure when it does not convert.
    virtual HRESULT Read(char16_t const* name, VARIANT* value) = 0;
    virtual HRESULT Write(char16_t const* name, VARIANT* value) = 0;
};

struct IPersistPropertyBag : IUnknown {
    static constexpr IID iid = guid("37D84F60-42CB-11CE-8135-00AA004BB851");
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, bool clear_dirty, bool save_all) = 0;
};

struct IStream : IUnknown {
    static constexpr IID iid = guid("0000000C-0000-0000-C000-000000000046");
    // Reads up to `size` bytes; `read` receives how many (fewer at the end).
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) = 0;
    virtual HRESULT Write(void const* data, std::uint32_t size, std::uint32_t* written) = 0;
};

struct IPersistStreamInit : IUnknown {
    static constexpr IID iid = guid("7FD52380-4E07-101B-AE2D-08002B2EC713");
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    // S_OK when changed since the last save or load, else S_FALSE.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, bool clear_dirty) = 0;
    virtual HRESULT InitNew() = 0;
};

// Safety options of an object that a scripting host may drive (the windowless objects answer
// it for their interfaces).
struct IObjectSafety : IUnknown {
    static constexpr IID iid = guid("CB5BDC81-93C1-11CF-8F20-00805F2CD064");
    virtual HRESULT GetInterfaceSafetyOptions(IID const& id, std::uint32_t* supported, std::uint32_t* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(IID const& id, std::uint32_t mask, std::uint32_t enabled) = 0;
};
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

} // namespace platform::com
