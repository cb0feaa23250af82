/*
 * A COM rectangle object holding four doubles, kept exactly as given. The four edge getters and
 * setters go through the get and put helpers. getRect and setRect copy the whole record.
 * Automation callers reach only the four edges, through a four-entry dispatch table. The class
 * factory and registry functions are called from the module's entry points.
 */
#include "viewer/objects/ka_rect.h"

#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"

#include <array>
#include <new>

using namespace platform::com;

HRESULT CKaRect::CreateInstance(pexo::IKaRect** out, KaRect const& rect)
{
    // The out pointer is cleared before anything can fail, so a caller never sees a stale value.
    if (!out) return E_POINTER;
    *out = nullptr;
    Ptr<CKaRect> object;
    if (FAILED(make_object(object)) || !object) return E_OUTOFMEMORY;
    object->m_rect = rect;
    *out = object.detach();
    return S_OK;
}

HRESULT CKaRect::get(double* out, double value)
{
    // Shared by all four getters: only a null out pointer makes them fail.
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

HRESULT CKaRect::put(double& field, double value)
{
    // Never fails and checks nothing, so left > right is stored as it is.
    field = value;
    return S_OK;
}

HRESULT CKaRect::getRect(KaRect* rect)
{
    if (!rect) return E_POINTER;
    *rect = m_rect;
    return S_OK;
}

HRESULT CKaRect::setRect(KaRect* rect)
{
    if (!rect) return E_POINTER;
    m_rect = *rect;
    return S_OK;
}

namespace {

// The record copies (getRect, setRect) take a record, which automation callers cannot pass
// here: scripts reach them through the four edges.
using D = Dispatch<CKaRect>;
// Dispids 1 to 4 map to the edge accessors; 5 and 6 have no entries here.
constexpr std::array<DispatchMember<CKaRect>, 4> kTable {
    D::property<&CKaRect::get_left, &CKaRect::put_left>(1, u"left"),
    D::property<&CKaRect::get_top, &CKaRect::put_top>(2, u"top"),
    D::property<&CKaRect::get_right, &CKaRect::put_right>(3, u"right"),
    D::property<&CKaRect::get_bottom, &CKaRect::put_bottom>(4, u"bottom"),
};

} // namespace

DispatchTable<CKaRect> CKaRect::dispatch_table()
{
    return kTable;
}

HRESULT GetKaRectClassObject(IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // A new factory is made on each call; its QueryInterface decides whether `id` is answered.
    auto factory = make_object<ClassFactory<CKaRect>>();
    return factory ? factory->QueryInterface(id, out) : E_OUTOFMEMORY;
}

HRESULT RegisterKaRectClass(std::string const& module_path)
{
    ClassRegistration r;
    r.clsid = pexo::CLSID_KaRect;
    r.description = pexo::kKaRectFriendlyName;
    r.prog_id = pexo::kKaRectProgId;
    r.version_independent_prog_id = pexo::kKaRectVersionIndependentProgId;
    r.module_path = module_path;
    r.threading_model = "apartment";
    return register_class(r);
}

HRESULT UnregisterKaRectClass()
{
    return unregister_class(pexo::CLSID_KaRect);
}
