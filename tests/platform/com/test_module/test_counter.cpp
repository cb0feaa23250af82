// The test module: a counter class served through the class registry, with a dispatch table,
// an event connection point and error information.
#include "platform/com/class_registry.h"
#include "tests/platform/com/test_module/test_interfaces.h"

#include <array>
#include <string>

namespace comtest {

// Defined with the test control; used by the two exported entry points below.
HRESULT get_control_class_object(IID const& id, void** out);
HRESULT register_control(std::string const& module_path);

namespace {

class Counter final : public Dispatchable<Counter, Object<ICounter, IConnectionPointContainer>> {
public:
    static DispatchTable<Counter> dispatch_table() { return kTable; }

    // Only m_events is searched. What any other IID returns is left to find_connection_point.
    HRESULT FindConnectionPoint(IID const& id, IConnectionPoint** out) override
    {
        ConnectionPoint* points[] = { &m_events };
        return find_connection_point(points, id, out);
    }

    HRESULT get_Count(std::int32_t* value) override
    {
        if (!value) return E_POINTER;
        *value = m_count;
        return S_OK;
    }
    HRESULT put_Count(std::int32_t value) override
    {
        m_count = value;
        // The count is stored before firing and returns the firing's result, so a failing sink
        // makes the put report failure even though the count has already changed.
        return m_events.fire(DISPID_Changed, { Variant::i4(m_count), Variant::dispatch(this) });
    }
    HRESULT get_Name(BSTR* value) override
    {
        if (!value) return E_POINTER;
        *value = alloc_string_len(m_name.data(), static_cast<std::uint32_t>(m_name.size()));
        return S_OK;
    }
    HRESULT put_Name(BSTR value) override
    {
        m_name = string_view(value);
        return S_OK;
    }
    HRESULT Add(std::int32_t step, double scale, std::int32_t* total) override
    {
        if (!total) return E_POINTER;
        // step * scale is a double, truncated toward zero by the cast. For example, step 3 and
        // scale 1.5 add 4.
        m_count += static_cast<std::int32_t>(step * scale);
        *total = m_count;
        return S_OK;
    }
    HRESULT Fail() override
    {
        // Always fails, and reports the error tagged with ICounter's iid.
        return report_error(hr_from(0x80040200), u"Invalid Mesh Image URL.", ICounter::iid);
    }
    HRESULT get_Ready(VARIANT_BOOL* value) override
    {
        if (!value) return E_POINTER;
        *value = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Describe(VARIANT value, BSTR* text) override
    {
        if (!text) return E_POINTER;
        // Only the last decimal digit of the tag is kept: VT_BSTR (8) gives "vt=8", VT_BOOL (11)
        // gives "vt=1".
        std::u16string out = u"vt=" + std::u16string(1, char16_t(u'0' + value.vt % 10));
        *text = alloc_string_len(out.data(), static_cast<std::uint32_t>(out.size()));
        return S_OK;
    }

private:
    friend struct platform::com::ObjectAccess;
    Counter() = default;

    using D = Dispatch<Counter>;
    // Dispid 5 has a getter only.
    static constexpr std::array<DispatchMember<Counter>, 6> kTable {
        D::property<&Counter::get_Count, &Counter::put_Count>(1, u"Count"),
        D::property<&Counter::get_Name, &Counter::put_Name>(2, u"Name"),
        D::method<&Counter::Add>(3, u"Add"),
        D::method<&Counter::Fail>(4, u"Fail"),
        D::property<&Counter::get_Ready>(5, u"Ready"),
        D::method<&Counter::Describe>(6, u"Describe"),
    };

    std::int32_t m_count { 0 };
    std::u16string m_name;
    ConnectionPoint m_events { *this, DIID_CounterEvents };
};

} // namespace

} // namespace comtest

using namespace platform::com;

extern "C" HRESULT DllGetClassObject(CLSID const& clsid, IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid == comtest::CLSID_TestControl) return comtest::get_control_class_object(id, out);
    // Any class other than the two test classes is refused here.
    if (clsid != comtest::CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = make_object<ClassFactory<comtest::Counter>>();
    return factory ? factory->QueryInterface(id, out) : E_OUTOFMEMORY;
}

extern "C" HRESULT DllRegisterServer()
{
    ClassRegistration r;
    r.clsid = comtest::CLSID_TestCounter;
    r.description = "Counter Class";
    r.prog_id = "ComTest.Counter.1";
    r.version_independent_prog_id = "ComTest.Counter";
    // Uses the address of this function to find the module path; the control's registration reuses
    // that same path.
    r.module_path = module_path_of(reinterpret_cast<void const*>(&DllRegisterServer));
    // The counter is registered first. If that fails, the control is not registered at all.
    if (HRESULT hr = register_class(r); FAILED(hr)) return hr;
    return comtest::register_control(r.module_path);
}

extern "C" HRESULT DllUnregisterServer()
{
    // The control's result is ignored; only the counter's result is returned.
    unregister_class(comtest::CLSID_TestControl);
    return unregister_class(comtest::CLSID_TestCounter);
}
