/*
 * CKaViewer is the COM face of CKaViewerCore. It turns automation types such as BSTR, VARIANT,
 * VARIANT_BOOL and out pointers into the core's types and back, checks out pointers, and forwards
 * each call. The core reaches its host through hooks defined here: property-change notices, events
 * fired through the connection point, relative addresses resolved by the bind host, and navigation
 * through the web browser service. IDispatch is served from a static table of members keyed by
 * dispid. IKaViewerPty carries settings text, image adoption and bitmap snapshots through VARIANT
 * keys.
 */
#include "viewer/control/ka_viewer.h"

#include "platform/com/error_info.h"
#include "platform/com/safe_array.h"
#include "viewer/control/debug_trace.h"
#include "viewer/control/snapshot_bmp.h"
#include "viewer/objects/ka_rect.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <array>
#include <cstdint>

using namespace platform::com;
using pexo::IKaViewer;

namespace {

CnString narrow(BSTR text)
{
    // The BSTR is copied into a std::u16string first so CnString gets a terminated buffer.
    std::u16string copy(string_view(text));
    return CnString(copy.c_str());
}

HRESULT to_bstr_out(BSTR* out, std::string const& text)
{
    *out = CnString(text.c_str()).to_bstr();
    return S_OK;
}

// The unsigned code of an IKaViewerPty key: a 32-bit number, or a text holding one.
std::optional<std::uint32_t> pty_code(VARIANT const& key)
{
    // Only integer kinds and text are accepted. A VT_R8 3.0 is refused even though it could
    // convert. A text such as "5" converts to 5, while a text that is not a number fails the type
    // change and gives nullopt.
    switch (key.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_BSTR:
        break;
    default:
        return std::nullopt;
    }
    Variant code;
    if (FAILED(variant_change_type(code.get(), key, 0, VT_UINT))) return std::nullopt;
    return code.get().uintVal;
}

VARIANT event_argument(ViewerEventArg const& arg)
{
    // Any other alternative leaves the zeroed VARIANT, which is VT_EMPTY. A text alternative gets
    // a new BSTR that the returned VARIANT owns.
    VARIANT v {};
    if (auto const* i = std::get_if<std::int32_t>(&arg)) {
        v.vt = VT_I4;
        v.lVal = *i;
    } else if (auto const* d = std::get_if<double>(&arg)) {
        v.vt = VT_R8;
        v.dblVal = *d;
    } else if (auto const* s = std::get_if<std::u16string>(&arg)) {
        v.vt = VT_BSTR;
        v.bstrVal = alloc_string_len(s->data(), std::uint32_t(s->size()));
    }
    return v;
}

} // namespace

CKaViewer::CKaViewer()
    : Extend(pexo::CLSID_KaViewer)
{ }

HRESULT CKaViewer::FinalConstruct()
{
    // The event connection point is registered before the core's own FinalConstruct runs.
    add_connection_point(m_events);
    return CKaViewerCore::FinalConstruct();
}

void CKaViewer::FinalRelease()
{
    CKaViewerCore::FinalRelease();
}

HRESULT CKaViewer::OnDraw(DrawInfo& info)
{
    return CKaViewerCore::OnDraw(info.dc, info.update_rects);
}

bool CKaViewer::ProcessWindowMessage(platform::ui::Hwnd window, platform::ui::UINT message,
    platform::ui::WPARAM wparam, platform::ui::LPARAM lparam, platform::ui::LRESULT& result)
{
    return CKaViewerCore::ProcessWindowMessage(window, message, wparam, lparam, result);
}

std::span<PropertyMapEntry const> CKaViewer::property_map() const
{
    // The two extent entries and 17 persisted properties, each with its dispid and stored type.
    // RmMode is a dispatch property but is not persisted.
    static constexpr std::array<PropertyMapEntry, 19> kMap {
        kExtentX,
        kExtentY,
        persisted(u"ImageURL", ka_dispid::ImageURL, VT_BSTR),
        persisted(u"PositionX", ka_dispid::PositionX, VT_R8),
        persisted(u"PositionY", ka_dispid::PositionY, VT_R8),
        persisted(u"ScaleFactor", ka_dispid::ScaleFactor, VT_R8),
        persisted(u"BackStyle", ka_dispid::BackStyle, VT_BSTR),
        persisted(u"ProgressStyle", ka_dispid::ProgressStyle, VT_BSTR),
        persisted(u"TextStyle", ka_dispid::TextStyle, VT_BSTR),
        persisted(u"ZoomBarStyle", ka_dispid::ZoomBarStyle, VT_BSTR),
        persisted(u"AlternateLevel", ka_dispid::AlternateLevel, VT_I2),
        persisted(u"ViewLevelCount", ka_dispid::ViewLevelCount, VT_I2),
        persisted(u"RmStyle", ka_dispid::RmStyle, VT_BSTR),
        persisted(u"NaStyle", ka_dispid::NaStyle, VT_BSTR),
        persisted(u"MinViewLevel", ka_dispid::MinViewLevel, VT_I2),
        persisted(u"MaxViewLevel", ka_dispid::MaxViewLevel, VT_I2),
        persisted(u"DMode", ka_dispid::DMode, VT_I2),
        persisted(u"RBtnScrollMode", ka_dispid::RBtnScrollMode, VT_I2),
        persisted(u"LBtnScrollMode", ka_dispid::LBtnScrollMode, VT_I2),
    };
    return kMap;
}

// ---- Hooks ----

HRESULT CKaViewer::RequestEdit(std::int32_t dispid)
{
    // The sinks' answer decides whether the core may go on changing the property.
    return fire_on_request_edit(dispid);
}

void CKaViewer::Changed(std::int32_t dispid)
{
    fire_on_changed(dispid);
}

void CKaViewer::SetDirty()
{
    set_dirty(true);
}

void CKaViewer::ViewChangeNotice()
{
    fire_view_change();
}

HRESULT CKaViewer::Fire(ViewerEvent const& event)
{
    // Handlers may release the control: it stays alive until the firing ends.
    Ptr<IKaViewer> self(this);
    // The control's own IKaViewer, passed as the event's source argument.
    auto source = Variant::dispatch(static_cast<IKaViewer*>(this));
    // A sink that fails ends the delivery: the later sinks do not hear the event.
    constexpr auto stop = ConnectionPoint::FireFailure::Stop;
    switch (event.dispid) {
    case ka_event_dispid::RubberStateChange:
        // RubberStateChange carries only the id and no source.
        return m_events.fire(event.dispid, { Variant::i4(event.id) }, stop);
    case ka_event_dispid::Event: {
        // Adopted so that the BSTRs inside are freed when these Variants go. They are passed by
        // reference, and anything a handler writes into them is dropped with them after the
        // firing.
        Variant p1 = Variant::adopt(event_argument(event.p1));
        Variant p2 = Variant::adopt(event_argument(event.p2));
        return m_events.fire(event.dispid,
            { source, Variant::i4(event.id), Variant::variant_ref(&p1.get()),
                Variant::variant_ref(&p2.get()) },
            stop);
    }
    default:
        // Every other event carries only the source.
        return m_events.fire(event.dispid, { source }, stop);
    }
}

HRESULT CKaViewer::RubberChanging(std::int32_t edge, KaRect& rect)
{
    // One rectangle object serves every RubberChanging: a handler may keep it and change it.
    if (!m_changing_rect) {
        // The first call creates the object, and later calls load the new rectangle into the same
        // object.
        if (HRESULT hr = CKaRect::CreateInstance(m_changing_rect.put(), rect); FAILED(hr)) return hr;
    } else {
        m_changing_rect->setRect(&rect);
    }
    // held keeps the rectangle object, and self keeps the control, alive while handlers run.
    Ptr<pexo::IKaRect> held = m_changing_rect;
    Ptr<IKaViewer> self(this);
    // The firing result is ignored: whatever the sinks did, the rectangle as they left it is
    // copied back into rect.
    m_events.fire(ka_event_dispid::RubberChanging, { Variant::i4(edge), Variant::dispatch(held.get()) },
        ConnectionPoint::FireFailure::Stop);
    return held->getRect(&rect);
}

std::optional<CnString> CKaViewer::ResolveRelative(CnString const& relative)
{
    // With no bind host service, for example when the control has no site, the address stays
    // unresolved.
    auto host = query_service<IBindHost>(SID_SBindHost);
    if (!host) return std::nullopt;
    auto wide = relative.to_wide();
    BSTR absolute = nullptr;
    if (FAILED(host->ResolveAddress(wide.c_str(), &absolute)) || !absolute) return std::nullopt;
    // Bstr takes ownership of the returned string, so it is freed once it has been converted.
    Bstr owned(absolute);
    return narrow(owned.get());
}

Ptr<IUnknown> CKaViewer::KeepAlive()
{
    // An owning reference to the control's identity, which the core holds while it must not be
    // destroyed.
    return Ptr<IUnknown>(identity());
}

CKaViewerCore::HostNavigation CKaViewer::NavigateHost(std::u16string const& address)
{
    // NoSite and NoBrowser let the core tell which host service was absent.
    if (!client_site()) return HostNavigation::NoSite;
    auto browser = query_service<IWebBrowser2>(SID_SWebBrowserApp);
    if (!browser) return HostNavigation::NoBrowser;
    Bstr url(alloc_string_len(address.data(), std::uint32_t(address.size())));
    // The target "_BLANK" asks the browser for a new window.
    Variant target = Variant::text(u"_BLANK");
    // The result of Navigate is not examined: Navigated is reported whenever the call was made.
    browser->Navigate(url.get(), nullptr, &target.get(), nullptr, nullptr);
    return HostNavigation::Navigated;
}

void CKaViewer::SetErrorInfo(std::u16string const& description)
{
    // The error object is tagged with IKaViewer's interface id.
    set_error_info(create_error_info(description, IKaViewer::iid));
}

// ---- IDispatch ----

namespace {

using D = Dispatch<CKaViewer>;
// Each entry maps a dispid and name to a getter and setter or to a method. Overloaded members are
// picked by casting to their automation signature. NaSetParent is bound to NaSetParentByVariant so
// that script may pass null, an empty value or an object.
constexpr std::array<DispatchMember<CKaViewer>, 39> kDispatchTable {
    D::property<&CKaViewer::get_ImageURL, &CKaViewer::put_ImageURL>(ka_dispid::ImageURL, u"ImageURL"),
    D::property<&CKaViewer::get_PositionX, &CKaViewer::put_PositionX>(ka_dispid::PositionX, u"PositionX"),
    D::property<&CKaViewer::get_PositionY, &CKaViewer::put_PositionY>(ka_dispid::PositionY, u"PositionY"),
    D::property<&CKaViewer::get_ScaleFactor, &CKaViewer::put_ScaleFactor>(
        ka_dispid::ScaleFactor, u"ScaleFactor"),
    D::method<static_cast<HRESULT (CKaViewer::*)()>(&CKaViewer::UpdateImage)>(
        ka_dispid::UpdateImage, u"UpdateImage"),
    D::property<&CKaViewer::get_BackStyle, &CKaViewer::put_BackStyle>(ka_dispid::BackStyle, u"BackStyle"),
    D::property<&CKaViewer::get_ProgressStyle, &CKaViewer::put_ProgressStyle>(
        ka_dispid::ProgressStyle, u"ProgressStyle"),
    D::property<&CKaViewer::get_TextStyle, &CKaViewer::put_TextStyle>(ka_dispid::TextStyle, u"TextStyle"),
    D::property<&CKaViewer::get_ZoomBarStyle, &CKaViewer::put_ZoomBarStyle>(
        ka_dispid::ZoomBarStyle, u"ZoomBarStyle"),
    D::property<&CKaViewer::get_AlternateLevel, &CKaViewer::put_AlternateLevel>(
        ka_dispid::AlternateLevel, u"AlternateLevel"),
    D::property<&CKaViewer::get_ViewLevelCount, &CKaViewer::put_ViewLevelCount>(
        ka_dispid::ViewLevelCount, u"ViewLevelCount"),
    D::property<&CKaViewer::get_RmMode, &CKaViewer::put_RmMode>(ka_dispid::RmMode, u"RmMode"),
    D::method<static_cast<HRESULT (CKaViewer::*)(double, double, double, double)>(&CKaViewer::SetViewRect)>(
        ka_dispid::SetViewRect, u"SetViewRect"),
    D::method<static_cast<HRESULT (CKaViewer::*)(double, double)>(&CKaViewer::SetViewCenter)>(
        ka_dispid::SetViewCenter, u"SetViewCenter"),
    D::method<&CKaViewer::NaSetParentByVariant>(ka_dispid::NaSetParent, u"NaSetParent"),
    D::method<static_cast<HRESULT (CKaViewer::*)(double*, double*, double*, double*, VARIANT_BOOL*)>(
        &CKaViewer::RmGetRect)>(ka_dispid::RmGetRect, u"RmGetRect"),
    D::property<&CKaViewer::get_RmRect>(ka_dispid::RmRect, u"RmRect"),
    D::method<static_cast<HRESULT (CKaViewer::*)(double*, double*, double*, double*, VARIANT_BOOL*)>(
        &CKaViewer::GetViewRect)>(ka_dispid::GetViewRect, u"GetViewRect"),
    D::property<&CKaViewer::get_ViewRect>(ka_dispid::ViewRect, u"ViewRect"),
    D::property<&CKaViewer::get_RmStyle, &CKaViewer::put_RmStyle>(ka_dispid::RmStyle, u"RmStyle"),
    D::property<&CKaViewer::get_NaStyle, &CKaViewer::put_NaStyle>(ka_dispid::NaStyle, u"NaStyle"),
    D::method<static_cast<HRESULT (CKaViewer::*)()>(&CKaViewer::RmClear)>(ka_dispid::RmClear, u"RmClear"),
    D::method<static_cast<HRESULT (CKaViewer::*)(double, double, double, double)>(&CKaViewer::RmSetRect)>(
        ka_dispid::RmSetRect, u"RmSetRect"),
    D::property<&CKaViewer::get_ImageWidth>(ka_dispid::ImageWidth, u"ImageWidth"),
    D::property<&CKaViewer::get_ImageHeight>(ka_dispid::ImageHeight, u"ImageHeight"),
    D::property<&CKaViewer::get_ImageLevelCount>(ka_dispid::ImageLevelCount, u"ImageLevelCount"),
    D::method<static_cast<HRESULT (CKaViewer::*)(BSTR, BSTR*)>(&CKaViewer::Execute)>(
        ka_dispid::Execute, u"Execute"),
    D::property<&CKaViewer::get_MinViewLevel, &CKaViewer::put_MinViewLevel>(
        ka_dispid::MinViewLevel, u"MinViewLevel"),
    D::property<&CKaViewer::get_MaxViewLevel, &CKaViewer::put_MaxViewLevel>(
        ka_dispid::MaxViewLevel, u"MaxViewLevel"),
    D::property<&CKaViewer::get_DMode, &CKaViewer::put_DMode>(ka_dispid::DMode, u"DMode"),
    D::method<static_cast<HRESULT (CKaViewer::*)(std::int32_t*)>(&CKaViewer::GetVersionID)>(
        ka_dispid::GetVersionID, u"GetVersionID"),
    D::property<&CKaViewer::get_RBtnScrollMode, &CKaViewer::put_RBtnScrollMode>(
        ka_dispid::RBtnScrollMode, u"RBtnScrollMode"),
    D::property<&CKaViewer::get_LBtnScrollMode, &CKaViewer::put_LBtnScrollMode>(
        ka_dispid::LBtnScrollMode, u"LBtnScrollMode"),
};

} // namespace

HRESULT CKaViewer::GetIDsOfNames(
    IID const&, char16_t const* const* names, std::uint32_t count, LCID, DISPID* ids)
{
    // Names are matched against the table, and the interface id and locale are ignored.
    return dispatch_ids_of_names<CKaViewer>(kDispatchTable, names, count, ids);
}

HRESULT CKaViewer::Invoke(DISPID id, IID const&, LCID, std::uint16_t flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* excep_info, std::uint32_t* arg_err)
{
    // Invocation is driven by the table alone; the interface id and locale are ignored.
    return dispatch_invoke<CKaViewer>(*this, kDispatchTable, id, flags, params, result, excep_info, arg_err);
}

// ---- IKaViewerPty ----

HRESULT CKaViewer::set(VARIANT key, VARIANT value)
{
    auto code = pty_code(key);
    if (!code) return E_INVALIDARG;
    if (*code == pexo::kPtySettingsKey) {
        Variant text;
        if (FAILED(variant_change_type(text.get(), value, 0, VT_BSTR))) return E_INVALIDARG;
        // Any value that converts to text is accepted, so a number 5 is applied as the settings
        // text "5".
        return ApplySettings(narrow(text.get().bstrVal).c_str());
    }
    if (*code == pexo::kPtyAdoptImageKey) {
        // Only VT_UNKNOWN is taken. AdoptImage is still called with a null image when the object
        // is not an image provider, CheckThread refuses, or GetImage fails.
        if (value.vt != VT_UNKNOWN) return E_INVALIDARG;
        CPyramidImage* image = nullptr;
        if (auto provider = query<pexo::IImageProvider>(value.punkVal)) {
            CPyramidImage* offered = nullptr;
            // The provider is asked whether its image may be used from the thread that created
            // this control.
            if (SUCCEEDED(provider->CheckThread(creating_thread_id()))
                && SUCCEEDED(provider->GetImage(&offered)))
                image = offered;
        }
        return AdoptImage(image);
    }
    return E_INVALIDARG;
}

HRESULT CKaViewer::get(VARIANT key, VARIANT* value)
{
    if (!value) return E_POINTER;
    // The key must be a byte array of one-byte elements; its bytes hold the snapshot request.
    if (key.vt != (VT_ARRAY | VT_UI1) || !key.parray || safe_array_get_elemsize(key.parray) != 1)
        return E_INVALIDARG;
    auto request = parse_snapshot_request(safe_array_bytes(key.parray));
    if (!request) return E_INVALIDARG;
    std::vector<std::byte> bmp;
    HRESULT hr = Snapshot(*request, bmp);
    if (FAILED(hr)) return hr;
    Variant answer = Variant::bytes(bmp);
    // A different variant type means the byte array could not be built, which is reported as out
    // of memory.
    if (answer.get().vt != (VT_ARRAY | VT_UI1)) return E_OUTOFMEMORY;
    // The caller's old value is cleared only once the bitmap is ready, so on every failure above
    // *value stays as it was passed in.
    variant_clear(*value);
    *value = answer.release();
    return S_OK;
}

// ---- IKaViewer, IKaViewerC, IImageProvider ----

// IKaViewer members: the automation types turned into the core's.
HRESULT CKaViewer::get_ImageURL(BSTR* url)
{
    if (!url) return E_POINTER;
    std::u16string text;
    // The BSTR is filled from whatever text the core left, even when hr reports a failure.
    HRESULT hr = CKaViewerCore::get_ImageURL(text);
    *url = alloc_string_len(text.data(), std::uint32_t(text.size()));
    return hr;
}
HRESULT CKaViewer::put_ImageURL(BSTR url)
{
    std::u16string text(string_view(url));
    // c_str gives the core a terminated buffer.
    return CKaViewerCore::put_ImageURL(text.c_str());
}
HRESULT CKaViewer::get_PositionX(double* x)
{
    return x ? CKaViewerCore::get_PositionX(*x) : E_POINTER;
}
HRESULT CKaViewer::put_PositionX(double x)
{
    return CKaViewerCore::put_PositionX(x);
}
HRESULT CKaViewer::get_PositionY(double* y)
{
    return y ? CKaViewerCore::get_PositionY(*y) : E_POINTER;
}
HRESULT CKaViewer::put_PositionY(double y)
{
    return CKaViewerCore::put_PositionY(y);
}
HRESULT CKaViewer::get_ScaleFactor(double* s)
{
    return s ? CKaViewerCore::get_ScaleFactor(*s) : E_POINTER;
}
HRESULT CKaViewer::put_ScaleFactor(double s)
{
    return CKaViewerCore::put_ScaleFactor(s);
}
HRESULT CKaViewer::UpdateImage()
{
    return CKaViewerCore::UpdateImage();
}
HRESULT CKaViewer::get_BackStyle(BSTR* style)
{
    // The text getters share get_text, which checks the pointer and converts the core's narrow
    // text to a BSTR.
    return get_text(style, &CKaViewerCore::get_BackStyle);
}
HRESULT CKaViewer::put_BackStyle(BSTR style)
{
    return CKaViewerCore::put_BackStyle(narrow(style).c_str());
}
HRESULT CKaViewer::get_ProgressStyle(BSTR* style)
{
    return get_text(style, &CKaViewerCore::get_ProgressStyle);
}
HRESULT CKaViewer::put_ProgressStyle(BSTR style)
{
    return CKaViewerCore::put_ProgressStyle(narrow(style).c_str());
}
HRESULT CKaViewer::get_TextStyle(BSTR* style)
{
    return get_text(style, &CKaViewerCore::get_TextStyle);
}
HRESULT CKaViewer::put_TextStyle(BSTR style)
{
    return CKaViewerCore::put_TextStyle(narrow(style).c_str());
}
HRESULT CKaViewer::get_ZoomBarStyle(BSTR* style)
{
    return get_text(style, &CKaViewerCore::get_ZoomBarStyle);
}
HRESULT CKaViewer::put_ZoomBarStyle(BSTR style)
{
    return CKaViewerCore::put_ZoomBarStyle(narrow(style).c_str());
}
HRESULT CKaViewer::get_AlternateLevel(std::int16_t* v)
{
    return v ? CKaViewerCore::get_AlternateLevel(*v) : E_POINTER;
}
HRESULT CKaViewer::put_AlternateLevel(std::int16_t v)
{
    return CKaViewerCore::put_AlternateLevel(v);
}
HRESULT CKaViewer::get_ViewLevelCount(std::int16_t* v)
{
    return v ? CKaViewerCore::get_ViewLevelCount(*v) : E_POINTER;
}
HRESULT CKaViewer::put_ViewLevelCount(std::int16_t v)
{
    return CKaViewerCore::put_ViewLevelCount(v);
}
HRESULT CKaViewer::get_RmMode(VARIANT_BOOL* on)
{
    if (!on) return E_POINTER;
    bool value = false;
    // The core's bool becomes VARIANT_TRUE (-1) or VARIANT_FALSE (0).
    HRESULT hr = CKaViewerCore::get_RmMode(value);
    *on = value ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}
HRESULT CKaViewer::put_RmMode(VARIANT_BOOL on)
{
    // Any nonzero value counts as on, so 1 works as well as VARIANT_TRUE.
    return CKaViewerCore::put_RmMode(on != VARIANT_FALSE);
}
HRESULT CKaViewer::SetViewRect(double l, double t, double r, double b)
{
    KaRect rect { l, t, r, b };
    return CKaViewerCore::SetViewRect(&rect);
}
HRESULT CKaViewer::SetViewCenter(double x, double y)
{
    return CKaViewerCore::SetViewCenter(x, y);
}
HRESULT CKaViewer::NaSetParent(IDispatch* viewer)
{
    // While closing, nothing changes and S_FALSE is returned.
    if (is_closing()) return S_FALSE;
    if (!viewer) return CKaViewerCore::NaSetParent(nullptr);
    // An object that is not an IKaViewer first clears the parent and then gives E_INVALIDARG, so a
    // bad argument leaves no parent rather than the previous one.
    if (!query<IKaViewer>(viewer)) {
        CKaViewerCore::NaSetParent(nullptr);
        return E_INVALIDARG;
    }
    return CKaViewerCore::NaSetParent(viewer);
}
HRESULT CKaViewer::NaSetParentByVariant(VARIANT viewer)
{
    // VT_EMPTY and VT_NULL clear the parent; any type other than an object is refused.
    if (viewer.vt == VT_EMPTY || viewer.vt == VT_NULL) return NaSetParent(nullptr);
    if (viewer.vt != VT_DISPATCH && viewer.vt != VT_UNKNOWN) return E_INVALIDARG;
    auto dispatch = query<IDispatch>(viewer.punkVal);
    // An object pointer that is null also clears the parent, while a non-null object without
    // IDispatch is refused.
    if (!dispatch) return viewer.punkVal ? E_INVALIDARG : NaSetParent(nullptr);
    return NaSetParent(dispatch.get());
}

HRESULT CKaViewer::RmGetRect(double* l, double* t, double* r, double* b, VARIANT_BOOL* ret)
{
    bool value = false;
    if (!ret) return E_POINTER;
    // The four coordinate pointers go to the core unchecked here; only ret is checked.
    HRESULT hr = CKaViewerCore::RmGetRect(l, t, r, b, &value);
    *ret = value ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}
HRESULT CKaViewer::get_RmRect(IDispatch** rect)
{
    if (!rect) return E_POINTER;
    *rect = nullptr;
    KaRect band;
    // Any answer other than S_OK from GetRubberRect gives S_FALSE with a null rectangle.
    if (GetRubberRect(band) != S_OK) return S_FALSE;
    // An empty or inverted band gives S_OK with a null rectangle: left 10 and right 10 count as
    // empty.
    if (!(band.right > band.left && band.bottom > band.top)) return S_OK;
    pexo::IKaRect* made = nullptr;
    // The reference made here passes to the caller through *rect.
    if (HRESULT hr = CKaRect::CreateInstance(&made, band); FAILED(hr)) return hr;
    *rect = made;
    return S_OK;
}
HRESULT CKaViewer::GetViewRect(double* l, double* t, double* r, double* b, VARIANT_BOOL* ret)
{
    bool value = false;
    if (!ret) return E_POINTER;
    HRESULT hr = CKaViewerCore::GetViewRect(l, t, r, b, &value);
    *ret = value ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}
HRESULT CKaViewer::get_ViewRect(IDispatch** rect)
{
    if (!rect) return E_POINTER;
    *rect = nullptr;
    KaRect view;
    // Unlike RmRect, the view rectangle is returned without a size test.
    if (CKaViewerCore::GetViewRect(&view) != S_OK) return S_FALSE;
    pexo::IKaRect* made = nullptr;
    if (HRESULT hr = CKaRect::CreateInstance(&made, view); FAILED(hr)) return hr;
    *rect = made;
    return S_OK;
}
HRESULT CKaViewer::get_RmStyle(BSTR* style)
{
    return get_text(style, &CKaViewerCore::get_RmStyle);
}
HRESULT CKaViewer::put_RmStyle(BSTR style)
{
    return CKaViewerCore::put_RmStyle(narrow(style).c_str());
}
HRESULT CKaViewer::get_NaStyle(BSTR* style)
{
    return get_text(style, &CKaViewerCore::get_NaStyle);
}
HRESULT CKaViewer::put_NaStyle(BSTR style)
{
    return CKaViewerCore::put_NaStyle(narrow(style).c_str());
}
HRESULT CKaViewer::RmClear()
{
    return CKaViewerCore::RmClear();
}
HRESULT CKaViewer::RmSetRect(double l, double t, double r, double b)
{
    return CKaViewerCore::RmSetRect(l, t, r, b);
}
HRESULT CKaViewer::get_ImageWidth(double* v)
{
    return v ? CKaViewerCore::get_ImageWidth(*v) : E_POINTER;
}
HRESULT CKaViewer::get_ImageHeight(double* v)
{
    return v ? CKaViewerCore::get_ImageHeight(*v) : E_POINTER;
}
HRESULT CKaViewer::get_ImageLevelCount(std::int32_t* v)
{
    return v ? CKaViewerCore::get_ImageLevelCount(*v) : E_POINTER;
}
HRESULT CKaViewer::Execute(BSTR command, BSTR* ret)
{
    // The closing test comes first, so a closing control gives E_FAIL even when ret is null.
    if (is_closing()) return E_FAIL;
    if (!ret) return E_POINTER;
    std::u16string text(string_view(command)), reply;
    // The reply is returned even on failure, holding the answers of the statements that ran before
    // it.
    HRESULT hr = CKaViewerCore::Execute(text.c_str(), reply);
    *ret = alloc_string_len(reply.data(), std::uint32_t(reply.size()));
    return hr;
}
HRESULT CKaViewer::get_MinViewLevel(std::int16_t* v)
{
    return v ? CKaViewerCore::get_MinViewLevel(*v) : E_POINTER;
}
HRESULT CKaViewer::put_MinViewLevel(std::int16_t v)
{
    return CKaViewerCore::put_MinViewLevel(v);
}
HRESULT CKaViewer::get_MaxViewLevel(std::int16_t* v)
{
    return v ? CKaViewerCore::get_MaxViewLevel(*v) : E_POINTER;
}
HRESULT CKaViewer::put_MaxViewLevel(std::int16_t v)
{
    return CKaViewerCore::put_MaxViewLevel(v);
}
HRESULT CKaViewer::get_DMode(std::int16_t* v)
{
    return v ? CKaViewerCore::get_DMode(*v) : E_POINTER;
}
HRESULT CKaViewer::put_DMode(std::int16_t v)
{
    return CKaViewerCore::put_DMode(v);
}
HRESULT CKaViewer::GetVersionID(std::int32_t* v)
{
    return CKaViewerCore::GetVersionID(v);
}
HRESULT CKaViewer::get_RBtnScrollMode(std::int16_t* v)
{
    return v ? CKaViewerCore::get_RBtnScrollMode(*v) : E_POINTER;
}
HRESULT CKaViewer::put_RBtnScrollMode(std::int16_t v)
{
    return CKaViewerCore::put_RBtnScrollMode(v);
}
HRESULT CKaViewer::get_LBtnScrollMode(std::int16_t* v)
{
    return v ? CKaViewerCore::get_LBtnScrollMode(*v) : E_POINTER;
}
HRESULT CKaViewer::put_LBtnScrollMode(std::int16_t v)
{
    return CKaViewerCore::put_LBtnScrollMode(v);
}

// IKaViewerC.
HRESULT CKaViewer::SetViewRect(KaRect* rect)
{
    return CKaViewerCore::SetViewRect(rect);
}
HRESULT CKaViewer::GetViewRect(KaRect* rect)
{
    return CKaViewerCore::GetViewRect(rect);
}
HRESULT CKaViewer::SetViewCenter(KaPoint* point)
{
    return CKaViewerCore::SetViewCenter(point);
}
HRESULT CKaViewer::GetViewInfo(KaViewInfo* info)
{
    return CKaViewerCore::GetViewInfo(info);
}
HRESULT CKaViewer::GetImageInfo(KaImageInfo* info)
{
    return CKaViewerCore::GetImageInfo(info);
}

// IImageProvider.
HRESULT CKaViewer::CheckThread(std::uint32_t thread_id)
{
    return CKaViewerCore::CheckThread(thread_id);
}
HRESULT CKaViewer::GetImage(CPyramidImage** image)
{
    return CKaViewerCore::GetImage(image);
}

// IPictureState.
HRESULT CKaViewer::IsPictureFinal(VARIANT_BOOL* final_picture)
{
    if (!final_picture) return E_POINTER;
    // RepaintIfOwed runs before the question so that the answer covers a repaint still waiting to
    // be done.
    CKaViewerCore::RepaintIfOwed();
    *final_picture = CKaViewerCore::IsPictureFinal() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
// The count is the sum of the request pool's and the prefetch pool's timeouts.
HRESULT CKaViewer::GetTileTimeouts(std::int32_t* count)
{
    if (!count) return E_POINTER;
    *count = request_pool().timeout_count() + prefetch_pool().timeout_count();
    return S_OK;
}
HRESULT CKaViewer::GetUnreadTiles(std::int32_t* unread, std::int32_t* tiles)
{
    if (!unread || !tiles) return E_POINTER;
    // Counts above INT32_MAX are capped, so 3000000000 is reported as 2147483647.
    auto const picture = unread_tiles();
    *unread = std::int32_t(std::min<std::uint32_t>(picture.unread, INT32_MAX));
    *tiles = std::int32_t(std::min<std::uint32_t>(picture.tiles, INT32_MAX));
    return S_OK;
}
HRESULT CKaViewer::GetWaitingTiles(std::int32_t* waiting)
{
    if (!waiting) return E_POINTER;
    *waiting = std::int32_t(std::min<std::uint32_t>(unread_tiles().waiting, INT32_MAX));
    return S_OK;
}
HRESULT CKaViewer::GetHeaderError(std::int32_t* stream_error)
{
    // The header error is reported as its numeric code.
    if (!stream_error) return E_POINTER;
    *stream_error = std::int32_t(to_code(header_error()));
    return S_OK;
}
HRESULT CKaViewer::GetHeaderHttpStatus(std::int32_t* status)
{
    if (!status) return E_POINTER;
    *status = std::int32_t(std::min<std::uint32_t>(header_http_status(), INT32_MAX));
    return S_OK;
}
HRESULT CKaViewer::GetHeaderRefusal(BSTR* reason)
{
    if (!reason) return E_POINTER;
    *reason = nullptr;
    // With no refusal, the result is S_OK with a null BSTR, so a caller tells "none" by the null.
    if (header_refusal().empty()) return S_OK;
    return to_bstr_out(reason, header_refusal());
}

// IPaintDeadline.
HRESULT CKaViewer::SetPaintDeadline(std::uint64_t deadline_ms)
{
    // Always succeeds, whatever the deadline.
    CKaViewerCore::SetPaintDeadline(deadline_ms);
    return S_OK;
}

// IScrollerPlay.
HRESULT CKaViewer::SetPlayDeadline(std::uint64_t deadline_ms)
{
    CKaViewerCore::SetPlayDeadline(deadline_ms);
    return S_OK;
}
HRESULT CKaViewer::GetPlayEnd(std::int32_t* end)
{
    // The play's end state is reported as its integer value.
    if (!end) return E_POINTER;
    *end = std::int32_t(play_end());
    return S_OK;
}

// ---- IViewerSite ----

void CKaViewer::InvalidateArea(KaRect const& rect, bool update)
{
    CKaViewerCore::InvalidateArea(rect, update);
}
void CKaViewer::Redraw(platform::gdi::Rect const& rect, bool update)
{
    CKaViewerCore::Redraw(rect, update);
}
platform::ui::Hcursor CKaViewer::SetCursorById(int id)
{
    return CKaViewerCore::SetCursorById(id);
}
CViewGeometry* CKaViewer::GetGeometry()
{
    return CKaViewerCore::GetGeometry();
}
bool CKaViewer::HitTest(int index, ILayerList** list)
{
    return CKaViewerCore::HitTest(index, list);
}
void CKaViewer::CaptureMouse(bool capture)
{
    CKaViewerCore::CaptureMouse(capture);
}
HRESULT CKaViewer::OnRubberState(std::uint8_t state, std::uint8_t changed)
{
    return CKaViewerCore::OnRubberState(state, changed);
}
HRESULT CKaViewer::OnRubberChanging(std::int32_t edge, KaRect& rect)
{
    return CKaViewerCore::OnRubberChanging(edge, rect);
}
HRESULT CKaViewer::FireEvent(std::int32_t id, ViewerEventArg p1, ViewerEventArg p2)
{
    // Events from the overlay objects go through the core's overlay path before reaching Fire.
    return CKaViewerCore::FireOverlayEvent(id, std::move(p1), std::move(p2));
}
HRESULT CKaViewer::MoveViewTo(KaPoint const& point)
{
    return CKaViewerCore::MoveViewTo(point);
}
HRESULT CKaViewer::SetViewRect(KaRect const& rect)
{
    // The site's reference form is forwarded as a pointer to the core's SetViewRect.
    return CKaViewerCore::SetViewRect(&rect);
}

HRESULT CKaViewer::get_text(BSTR* out, HRESULT (CKaViewerCore::*getter)(std::string&) const) const
{
    if (!out) return E_POINTER;
    std::string text;
    // The getter is called through its member pointer. The BSTR is filled even when hr fails, and
    // hr is what the caller receives.
    HRESULT hr = (this->*getter)(text);
    to_bstr_out(out, text);
    return hr;
}
