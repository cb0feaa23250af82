/*
 * Implements the windowed control base. The OLE verbs create, move, show and destroy a child
 * window whose messages pass through handle_message to ProcessWindowMessage, with unhandled paints
 * going to OnDraw. Persistence walks property_map in order: the extent entries read and write
 * m_extent directly, and every other entry goes through the control's own IDispatch. The stream
 * form is a version word followed by one typed VARIANT per entry, written by write_variant and
 * read back by read_variant. SetExtent sets the dirty flag on a real change, and InitNew, a full
 * Load or a Save asked to clear it resets it.
 */
#include "platform/com/control.h"

#include "platform/gdi/screen.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace platform::com {

namespace {

// The window class DoVerb creates every control window with.
constexpr std::string_view kWindowClass = "platform.com.control";

void register_window_class()
{
    // call_once registers the class once per process, however many controls reach DoVerb.
    static std::once_flag once;
    std::call_once(once, [] {
        ui::WindowClass window_class;
        window_class.name = std::string(kWindowClass);
        ui::register_class(window_class);
    });
}

// Stream helpers: exact reads and writes.
HRESULT write_bytes(IStream& stream, void const* data, std::uint32_t size)
{
    // A Write that succeeds but stores fewer bytes than asked counts as STG_E_WRITEFAULT, so a
    // partial value is never reported as saved.
    std::uint32_t written = 0;
    HRESULT hr = stream.Write(data, size, &written);
    if (FAILED(hr)) return hr;
    return written == size ? S_OK : STG_E_WRITEFAULT;
}

// A short read, for example 2 of 4 bytes at the end of a truncated stream, gives STG_E_READFAULT
// instead of a half-filled value.
HRESULT read_bytes(IStream& stream, void* data, std::uint32_t size)
{
    std::uint32_t read = 0;
    HRESULT hr = stream.Read(data, size, &read);
    if (FAILED(hr)) return hr;
    return read == size ? S_OK : STG_E_READFAULT;
}

// Writes the object bytes of `value` in the machine's byte order. sizeof decides the width, so a
// VARTYPE takes 2 bytes and a std::uint32_t takes 4.
template<typename V>
HRESULT write_value(IStream& stream, V value)
{
    return write_bytes(stream, &value, sizeof value);
}

template<typename V>
HRESULT read_value(IStream& stream, V& value)
{
    return read_bytes(stream, &value, sizeof value);
}

// The payload width of each numeric type the stream form supports. SIZE_MAX marks every other
// type, which write_variant refuses with E_INVALIDARG and read_variant with E_FAIL. VT_BSTR is
// handled by the callers before this is asked.
std::size_t payload_size(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
        return 0;
    case VT_I2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
        return 4;
    case VT_R8:
        return 8;
    default:
        return SIZE_MAX;
    }
}

// The type always comes first. A string follows with its byte count and then its bytes, so a
// two-character text writes 4 and then 4 bytes, and an empty text writes only a count of 0.
HRESULT write_variant(IStream& stream, VARIANT const& v)
{
    if (HRESULT hr = write_value(stream, v.vt); FAILED(hr)) return hr;
    if (v.vt == VT_BSTR) {
        std::uint32_t bytes = string_byte_len(v.bstrVal);
        if (HRESULT hr = write_value(stream, bytes); FAILED(hr)) return hr;
        return bytes ? write_bytes(stream, v.bstrVal, bytes) : S_OK;
    }
    std::size_t size = payload_size(v.vt);
    if (size == SIZE_MAX) return E_INVALIDARG;
    // All union members start at the same address, so the first `size` bytes at llVal are the
    // value whichever numeric member is set.
    return size ? write_bytes(stream, &v.llVal, static_cast<std::uint32_t>(size)) : S_OK;
}

// Reads one VARIANT written by write_variant; bytes from outside, so every size is checked.
HRESULT read_variant(IStream& stream, Variant& out)
{
    // Zero-initialised, so the union bytes a narrow payload does not fill stay zero in the adopted
    // Variant.
    VARIANT v {};
    if (HRESULT hr = read_value(stream, v.vt); FAILED(hr)) return hr;
    if (v.vt == VT_BSTR) {
        std::uint32_t bytes = 0;
        if (HRESULT hr = read_value(stream, bytes); FAILED(hr)) return hr;
        // The count is checked before anything is allocated: above kMaxPersistedTextBytes (1 <<
        // 24) or odd, so not whole UTF-16 units, the stream is refused.
        if (bytes > kMaxPersistedTextBytes || bytes % 2) return E_FAIL;
        // `text` owns the buffer until the read succeeds, so a failed read frees it. release then
        // passes ownership to the VARIANT that adopt takes over.
        Bstr text(alloc_string_byte_len(nullptr, bytes));
        if (!text.get()) return E_OUTOFMEMORY;
        if (HRESULT hr = read_bytes(stream, text.get(), bytes); FAILED(hr)) return hr;
        v.bstrVal = text.release();
        out = Variant::adopt(v);
        return S_OK;
    }
    std::size_t size = payload_size(v.vt);
    // An unknown type code stops the load, because the width of the next value cannot be known.
    if (size == SIZE_MAX) return E_FAIL;
    if (size) {
        if (HRESULT hr = read_bytes(stream, &v.llVal, static_cast<std::uint32_t>(size)); FAILED(hr))
            return hr;
    }
    out = Variant::adopt(v);
    return S_OK;
}

} // namespace

// HIMETRIC has 2540 units per inch. At 96 dpi, 100 px gives 100 × 2540 / 96 = 2645.8, which lround
// makes 2646. The dpi is clamped to at least 1 so a zero never divides.
std::int32_t pixels_to_himetric(std::int32_t pixels)
{
    int dpi = std::max(1, gdi::screen_info().dpi);
    return static_cast<std::int32_t>(std::lround(double(pixels) * 2540.0 / dpi));
}

// Inverse of pixels_to_himetric: 2646 at 96 dpi gives 100.007, which becomes 100. The default
// extent of 5080 gives 192 px.
std::int32_t himetric_to_pixels(std::int32_t himetric)
{
    int dpi = std::max(1, gdi::screen_info().dpi);
    return static_cast<std::int32_t>(std::lround(double(himetric) * dpi / 2540.0));
}

Control::Control(CLSID const& clsid)
    : m_clsid(clsid)
{ }

Control::~Control() = default;

// The window goes first, so no message reaches a control being released. The sinks are then let
// go, and the site reference is dropped last.
void Control::before_final_release()
{
    destroy_window();
    for (ConnectionPoint* point : m_points)
        point->disconnect_all();
    m_site.reset();
}

HRESULT Control::SetClientSite(IOleClientSite* site)
{
    // A null site is accepted and clears the site. ControlContainer::close relies on this.
    m_site = site;
    return S_OK;
}

// The caller gets its own reference, or null when no site is set.
HRESULT Control::GetClientSite(IOleClientSite** site)
{
    if (!site) return E_POINTER;
    *site = Ptr<IOleClientSite>(m_site).detach();
    return S_OK;
}

HRESULT Control::SetExtent(std::uint32_t aspect, SIZEL const* size)
{
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    // Setting the same size again keeps the control clean.
    if (*size != m_extent) m_dirty = true;
    m_extent = *size;
    return S_OK;
}

HRESULT Control::GetExtent(std::uint32_t aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    *size = m_extent;
    return S_OK;
}

// The site is taken only when none is set yet. HIDE hides an existing window, INPLACEACTIVATE and
// SHOW reuse the window or create one, and any other verb gives E_NOTIMPL.
HRESULT Control::DoVerb(
    std::int32_t verb, IOleClientSite* site, ui::Hwnd parent, ui::Rect const* position, int id)
{
    if (site && !m_site) m_site = site;
    if (verb == OLEIVERB_HIDE) {
        if (m_window != ui::Hwnd::null) ui::show_window(m_window, ui::SW_HIDE);
        return S_OK;
    }
    if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_SHOW) return E_NOTIMPL;
    if (m_window != ui::Hwnd::null) {
        if (position) ui::move_window(m_window, *position);
        ui::show_window(m_window, ui::SW_SHOW);
        return S_OK;
    }
    // A first activation needs a position, because the window is created at that rectangle.
    if (!position) return E_INVALIDARG;
    register_window_class();
    ui::CreateWindowParams params;
    params.class_name = std::string(kWindowClass);
    params.style = ui::WS_CHILD | ui::WS_VISIBLE;
    params.rect = *position;
    params.parent = parent;
    params.id = id;
    // The procedure captures `this`, so the window must not outlive the control. Close,
    // InPlaceDeactivate and before_final_release each destroy it for that reason.
    params.proc = [this](ui::Hwnd hwnd, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam) {
        return handle_message(hwnd, message, wparam, lparam);
    };
    ui::Hwnd made = ui::create_window(params);
    // On failure m_window stays null, so a later DoVerb tries creating the window again.
    m_window = made;
    return made == ui::Hwnd::null ? E_FAIL : S_OK;
}

HRESULT Control::Close(std::uint32_t)
{
    destroy_window();
    return S_OK;
}

HRESULT Control::GetWindow(ui::Hwnd* window)
{
    if (!window) return E_POINTER;
    *window = m_window;
    return m_window == ui::Hwnd::null ? E_FAIL : S_OK;
}

HRESULT Control::InPlaceDeactivate()
{
    destroy_window();
    return S_OK;
}

HRESULT Control::SetObjectRects(ui::Rect const* position)
{
    if (!position) return E_POINTER;
    if (m_window != ui::Hwnd::null) ui::move_window(m_window, *position);
    return S_OK;
}

void Control::destroy_window()
{
    if (m_window != ui::Hwnd::null) ui::destroy_window(m_window);
    m_window = ui::Hwnd::null;
}

ui::LRESULT Control::handle_message(ui::Hwnd hwnd, ui::UINT message, ui::WPARAM wparam, ui::LPARAM lparam)
{
    // A handler may drop the container's last reference: the control lives to the end of the
    // message.
    Ptr<IUnknown> keep(identity());
    if (message == ui::WM_CREATE) m_window = hwnd; // handlers of WM_CREATE already see their window
    ui::LRESULT result = 0;
    bool handled = false;
    try {
        handled = ProcessWindowMessage(hwnd, message, wparam, lparam, result);
    } catch (...) {
        handled = true;
        result = message == ui::WM_CREATE ? -1 : 0;
    }
    if (!handled) {
        if (message == ui::WM_PAINT) {
            ui::PaintInfo paint = ui::begin_paint(hwnd);
            if (paint.dc) {
                std::vector<ui::Rect> const& rects = paint.region.rects();
                DrawInfo info { *paint.dc, ui::get_client_rect(hwnd), rects };
                OnDraw(info);
            }
            // end_paint runs even when begin_paint gave no device context, so every begin_paint is
            // paired.
            ui::end_paint(hwnd, paint);
        } else {
            result = ui::def_window_proc(hwnd, message, wparam, lparam);
        }
    }
    // After WM_DESTROY, GetWindow answers E_FAIL. The check on hwnd keeps a destroy of some other
    // window from clearing the handle.
    if (message == ui::WM_DESTROY && m_window == hwnd) m_window = ui::Hwnd::null;
    return result;
}

HRESULT Control::OnDraw(DrawInfo&)
{
    return S_OK;
}

bool Control::ProcessWindowMessage(ui::Hwnd, ui::UINT, ui::WPARAM, ui::LPARAM, ui::LRESULT&)
{
    return false;
}

std::span<PropertyMapEntry const> Control::property_map() const
{
    return {};
}

void Control::add_connection_point(ConnectionPoint& point)
{
    m_points.push_back(&point);
}

HRESULT Control::FindConnectionPoint(IID const& id, IConnectionPoint** out)
{
    // m_points starts with m_property_notify, so every control answers IPropertyNotifySink before
    // any point a derived class adds.
    return find_connection_point(m_points, id, out);
}

void Control::fire_view_change()
{
    // Does nothing while the control has no window.
    if (m_window != ui::Hwnd::null) ui::invalidate_rect(m_window, std::nullopt, ui::Erase::Yes);
}

HRESULT Control::fire_on_request_edit(DISPID id)
{
    return m_property_notify.fire_on_request_edit(id);
}

void Control::fire_on_changed(DISPID id)
{
    m_property_notify.fire_on_changed(id);
}

HRESULT Control::get_ambient_property(DISPID id, Variant& value) const
{
    auto ambient = m_site.query<IDispatch>();
    // Also taken when no site is set.
    if (!ambient) return DISP_E_MEMBERNOTFOUND;
    return invoke_by_id(ambient.get(), id, DISPATCH_PROPERTYGET, {}, value.put());
}

HRESULT Control::query_service(GUID const& service, IID const& id, void** out) const
{
    if (!out) return E_POINTER;
    *out = nullptr;
    auto provider = m_site.query<IServiceProvider>();
    if (!provider) return E_NOINTERFACE;
    return provider->QueryService(service, id, out);
}

Ptr<IDispatch> Control::self_dispatch()
{
    // Needs a dual interface on the derived class; otherwise this is null and the Dispatch entries
    // fail with E_NOINTERFACE.
    return query<IDispatch>(identity());
}

HRESULT Control::GetClassID(CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT Control::InitNew()
{
    m_dirty = false;
    return S_OK;
}

HRESULT Control::IsDirty()
{
    return m_dirty ? S_OK : S_FALSE;
}

// Extent entries are converted to VT_I4 and stored in cx or cy, so a saved "_cx" of 5080 as VT_UI4
// becomes 5080. Other entries are put through the control's IDispatch with the value as the only
// argument.
HRESULT Control::load_entry(PropertyMapEntry const& entry, Variant const& value)
{
    if (entry.kind != PropertyMapEntry::Kind::Dispatch) {
        Variant number(value.get());
        if (HRESULT hr = number.change_type(VT_I4); FAILED(hr)) {
            // Extents are saved unsigned; one beyond the signed range is refused.
            return hr;
        }
        (entry.kind == PropertyMapEntry::Kind::ExtentX ? m_extent.cx : m_extent.cy) = number.get().lVal;
        return S_OK;
    }
    auto self = self_dispatch();
    if (!self) return E_NOINTERFACE;
    Variant const args[] = { value };
    return invoke_by_id(self.get(), entry.dispid, DISPATCH_PROPERTYPUT, args);
}

// Extents are cast to unsigned, so a cx of -1 is saved as 4294967295. Other entries are read
// through IDispatch and converted to the entry's vt unless it is VT_EMPTY.
HRESULT Control::save_entry(PropertyMapEntry const& entry, Variant& value)
{
    if (entry.kind == PropertyMapEntry::Kind::ExtentX) {
        value = Variant::ui4(static_cast<std::uint32_t>(m_extent.cx));
        return S_OK;
    }
    if (entry.kind == PropertyMapEntry::Kind::ExtentY) {
        value = Variant::ui4(static_cast<std::uint32_t>(m_extent.cy));
        return S_OK;
    }
    auto self = self_dispatch();
    if (!self) return E_NOINTERFACE;
    if (HRESULT hr = invoke_by_id(self.get(), entry.dispid, DISPATCH_PROPERTYGET, {}, value.put());
        FAILED(hr))
        return hr;
    return entry.vt == VT_EMPTY ? S_OK : value.change_type(entry.vt);
}

HRESULT Control::Load(IPropertyBag* bag)
{
    if (!bag) return E_POINTER;
    for (PropertyMapEntry const& entry : property_map()) {
        Variant value;
        // The preset type asks the bag to give the value in the entry's saved type.
        value.get().vt = entry.vt;
        std::u16string name(entry.name);
        HRESULT hr = bag->Read(name.c_str(), &value.get());
        if (hr == E_INVALIDARG) continue; // not in the bag: the property keeps its value
        // Any other failure stops partway through the map. The properties already loaded keep
        // their new values, and the dirty flag is left as it was.
        if (FAILED(hr)) return hr;
        if (hr = load_entry(entry, value); FAILED(hr)) return hr;
    }
    m_dirty = false;
    return S_OK;
}

HRESULT Control::Save(IPropertyBag* bag, bool clear_dirty, bool)
{
    if (!bag) return E_POINTER;
    for (PropertyMapEntry const& entry : property_map()) {
        Variant value;
        if (HRESULT hr = save_entry(entry, value); FAILED(hr)) return hr;
        std::u16string name(entry.name);
        if (HRESULT hr = bag->Write(name.c_str(), &value.get()); FAILED(hr)) return hr;
    }
    if (clear_dirty) m_dirty = false;
    return S_OK;
}

// Values are read by position in map order with no names, so the stream only matches a map with
// the same entries in the same order. The version must equal kPropertyStreamVersion exactly.
HRESULT Control::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    std::uint32_t version = 0;
    if (HRESULT hr = read_value(*stream, version); FAILED(hr)) return hr;
    if (version != kPropertyStreamVersion) return E_FAIL;
    for (PropertyMapEntry const& entry : property_map()) {
        Variant value;
        if (HRESULT hr = read_variant(*stream, value); FAILED(hr)) return hr;
        if (HRESULT hr = load_entry(entry, value); FAILED(hr)) return hr;
    }
    m_dirty = false;
    return S_OK;
}

HRESULT Control::Save(IStream* stream, bool clear_dirty)
{
    if (!stream) return E_POINTER;
    if (HRESULT hr = write_value(*stream, kPropertyStreamVersion); FAILED(hr)) return hr;
    for (PropertyMapEntry const& entry : property_map()) {
        Variant value;
        if (HRESULT hr = save_entry(entry, value); FAILED(hr)) return hr;
        if (HRESULT hr = write_variant(*stream, value.get()); FAILED(hr)) return hr;
    }
    // The dirty flag is cleared only after every entry was written.
    if (clear_dirty) m_dirty = false;
    return S_OK;
}

} // namespace platform::com
