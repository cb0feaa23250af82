// The test module's control: properties with a persisted map, events, site services, drawing.
#include "platform/base/utf8.h"
#include "platform/com/class_registry.h"
#include "platform/com/control.h"
#include "platform/gdi/brush.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/message_ids.h"
#include "tests/platform/com/test_module/test_interfaces.h"

#include <array>
#include <string>

namespace comtest {

namespace base = platform::base;
namespace gdi = platform::gdi;
namespace ui = platform::ui;

namespace {

// Dispids 1 to 10 in kTable back ITestControl, and kMap fixes which properties are saved and
// restored, and in what order, through the bag and the stream.
class TestControl final : public Dispatchable<TestControl, Extend<Control, ITestControl>> {
public:
    static DispatchTable<TestControl> dispatch_table() { return kTable; }

    HRESULT get_Text(BSTR* value) override { return out_text(m_text, value); }
    HRESULT put_Text(BSTR value) override
    {
        // The site may refuse the edit. S_FALSE then comes back to the caller, and the text, the
        // dirty flag and the view stay untouched.
        if (fire_on_request_edit(1) == S_FALSE) return S_FALSE;
        m_text = string_view(value);
        fire_on_changed(1);
        set_dirty(true);
        fire_view_change();
        return S_OK;
    }
    HRESULT get_Level(std::int16_t* value) override
    {
        if (!value) return E_POINTER;
        *value = m_level;
        return S_OK;
    }
    HRESULT put_Level(std::int16_t value) override
    {
        // Out-of-range values are refused without changing state. A bag or stream holding such a
        // value makes loading fail with this same code.
        if (value < 0 || value > 7) return E_INVALIDARG;
        m_level = value;
        set_dirty(true);
        fire_view_change();
        return S_OK;
    }
    HRESULT get_Scale(double* value) override
    {
        if (!value) return E_POINTER;
        *value = m_scale;
        return S_OK;
    }
    HRESULT put_Scale(double value) override
    {
        // Any double is accepted. Unlike Text and Level, neither Scale nor Enabled asks for a
        // redraw.
        m_scale = value;
        set_dirty(true);
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* value) override
    {
        if (!value) return E_POINTER;
        *value = m_enabled;
        return S_OK;
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override
    {
        // Normalises any nonzero value to VARIANT_TRUE (-1), so get_Enabled returns only the two
        // standard values.
        m_enabled = value ? VARIANT_TRUE : VARIANT_FALSE;
        set_dirty(true);
        return S_OK;
    }
    HRESULT ResolveUrl(BSTR relative, BSTR* absolute) override
    {
        // Cleared first, so every failure path leaves the caller with null rather than an
        // undefined pointer.
        if (!absolute) return E_POINTER;
        *absolute = nullptr;
        auto host = query_service<IBindHost>(SID_SBindHost);
        // A null relative address is passed to the host as an empty string.
        if (!host || FAILED(host->ResolveAddress(relative ? relative : u"", absolute)))
            return report_error(hr_from(0x80040200), u"Invalid Mesh Image URL.", ITestControl::iid);
        return S_OK;
    }
    HRESULT OpenPage(BSTR url) override
    {
        auto browser = query_service<IWebBrowser2>(SID_SWebBrowserApp);
        // Without a browser service this is not an error; the caller gets S_FALSE.
        if (!browser) return S_FALSE;
        Variant target = Variant::text(u"_BLANK");
        return browser->Navigate(url, nullptr, &target.get(), nullptr, nullptr);
    }
    HRESULT Raise(std::int32_t id) override
    {
        // Raise(5) fires with p1 = 10 and p2 empty. Both are passed by reference so that sinks can
        // write to them. They are locals, so those references are valid only during the firing.
        Variant p1 = Variant::i4(id * 2);
        Variant p2;
        return m_events.fire(DISPID_Event,
            { Variant::dispatch(static_cast<ITestControl*>(this)), Variant::i4(id),
                Variant::variant_ref(&p1.get()), Variant::variant_ref(&p2.get()) });
    }
    HRESULT get_AmbientBackColor(std::int32_t* value) override
    {
        if (!value) return E_POINTER;
        Variant colour;
        // Either failure, in fetching the ambient property or in converting it to VT_I4, is
        // returned unchanged.
        if (HRESULT hr = get_ambient_property(DISPID_AMBIENT_BACKCOLOR, colour); FAILED(hr)) return hr;
        if (HRESULT hr = colour.change_type(VT_I4); FAILED(hr)) return hr;
        *value = colour.get().lVal;
        return S_OK;
    }
    HRESULT get_PaintCount(std::int32_t* value) override
    {
        if (!value) return E_POINTER;
        *value = m_paints;
        return S_OK;
    }
    HRESULT get_Log(BSTR* value) override { return out_text(base::utf8::to_utf16(m_log), value); }

protected:
    HRESULT OnDraw(DrawInfo& info) override
    {
        ++m_paints;
        // Level is between 0 and 7, so level * 16 ranges from 0x00 to 0x70 and stays in the lowest
        // byte. For example, level 3 gives 0x00C08030.
        auto brush = gdi::Brush::solid(gdi::COLORREF(0x00C08000u | std::uint32_t(m_level) * 16));
        gdi::fill_rect(info.dc, info.bounds, *brush);
        return S_OK;
    }
    bool ProcessWindowMessage(
        ui::Hwnd window, ui::UINT message, ui::WPARAM, ui::LPARAM, ui::LRESULT& result) override
    {
        if (message == ui::WM_CREATE) {
            // Records whether the control's own window handle is already known when WM_CREATE
            // arrives. Returning false lets the message continue to other handling.
            m_log += window == this->window() ? "create+window;" : "create;";
            return false;
        }
        // Logged but not consumed; it falls through to return false.
        if (message == ui::WM_DESTROY) m_log += "destroy;";
        // Returning true with result 1 marks the message as handled, so no other handler erases
        // the background.
        if (message == ui::WM_ERASEBKGND) {
            result = 1; // the paint covers everything
            return true;
        }
        return false;
    }
    std::span<PropertyMapEntry const> property_map() const override { return kMap; }

private:
    friend struct platform::com::ObjectAccess;
    // Private, so instances are created only through code granted access by the ObjectAccess
    // friend declaration.
    TestControl()
        : Dispatchable(CLSID_TestControl)
    {
        // Members are built before the constructor body runs, so m_events is ready when it is
        // registered here.
        add_connection_point(m_events);
    }

    static HRESULT out_text(std::u16string const& text, BSTR* value)
    {
        if (!value) return E_POINTER;
        *value = alloc_string_len(text.data(), static_cast<std::uint32_t>(text.size()));
        // A null allocation result becomes E_OUTOFMEMORY.
        return *value ? S_OK : E_OUTOFMEMORY;
    }

    using D = Dispatch<TestControl>;
    // The array size must equal the number of entries. Dispids 8, 9 and 10 have getters only, so
    // they cannot be set.
    static constexpr std::array<DispatchMember<TestControl>, 10> kTable {
        D::property<&TestControl::get_Text, &TestControl::put_Text>(1, u"Text"),
        D::property<&TestControl::get_Level, &TestControl::put_Level>(2, u"Level"),
        D::property<&TestControl::get_Scale, &TestControl::put_Scale>(3, u"Scale"),
        D::property<&TestControl::get_Enabled, &TestControl::put_Enabled>(4, u"Enabled"),
        D::method<&TestControl::ResolveUrl>(5, u"ResolveUrl"),
        D::method<&TestControl::OpenPage>(6, u"OpenPage"),
        D::method<&TestControl::Raise>(7, u"Raise"),
        D::property<&TestControl::get_AmbientBackColor>(8, u"AmbientBackColor"),
        D::property<&TestControl::get_PaintCount>(9, u"PaintCount"),
        D::property<&TestControl::get_Log>(10, u"Log"),
    };
    // Saving and loading both follow this order, extent first. Each persisted entry names a dispid
    // from kTable and the variant type used when storing it.
    static constexpr std::array<PropertyMapEntry, 6> kMap {
        kExtentX,
        kExtentY,
        persisted(u"Text", 1, VT_BSTR),
        persisted(u"Level", 2, VT_I2),
        persisted(u"Scale", 3, VT_R8),
        persisted(u"Enabled", 4, VT_BOOL),
    };

    std::u16string m_text;
    // These defaults are what a loaded control keeps for any property its bag lacks.
    std::int16_t m_level { 0 };
    double m_scale { 1.0 };
    VARIANT_BOOL m_enabled { VARIANT_TRUE };
    std::int32_t m_paints { 0 };
    std::string m_log;
    // Declared last and built with *this; the constructor registers it so that sinks can connect
    // for DIID_ControlEvents.
    ConnectionPoint m_events { *this, DIID_ControlEvents };
};

} // namespace

HRESULT get_control_class_object(IID const& id, void** out)
{
    // A new factory is made on each call. A null result means the object could not be made.
    auto factory = make_object<ClassFactory<TestControl>>();
    return factory ? factory->QueryInterface(id, out) : E_OUTOFMEMORY;
}

HRESULT register_control(std::string const& module_path)
{
    ClassRegistration r;
    r.clsid = CLSID_TestControl;
    r.description = "TestControl Class";
    r.prog_id = "ComTest.Control.1";
    r.version_independent_prog_id = "ComTest.Control";
    r.module_path = module_path;
    r.is_control = true;
    r.misc_status = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT
        | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
    r.version = "1.0";
    // The module path followed by ", 1".
    r.toolbox_bitmap = module_path + ", 1";
    // Returns the registration result unchanged.
    return register_class(r);
}

} // namespace comtest
