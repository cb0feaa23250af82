/*
 * Serves the module's entry points for the two windowless classes. A class object is a fresh
 * ClassFactory of the matching type, queried for the caller's interface; registration writes or
 * removes both classes.
 */
#include "viewer/layer/layer_module.h"

#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/layer/orlu_pexo_layer.h"
#include "viewer/layer/widy.h"

using namespace platform::com;

namespace {

template<typename T>
HRESULT factory_of(IID const& id, void** out)
{
    auto factory = make_object<ClassFactory<T>>();
    // A factory that could not be made gives E_OUTOFMEMORY; otherwise QueryInterface decides the
    // result.
    return factory ? factory->QueryInterface(id, out) : E_OUTOFMEMORY;
}

HRESULT register_one(
    CLSID const& clsid, char const* description, char const* prog_id, std::string const& path)
{
    ClassRegistration r;
    r.clsid = clsid;
    r.description = description;
    r.prog_id = prog_id;
    r.module_path = path;
    r.threading_model = "apartment";
    return register_class(r);
}

} // namespace

HRESULT get_layer_class_object(CLSID const& clsid, IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid == pexo::CLSID_Widy) return factory_of<Widy>(id, out);
    if (clsid == pexo::CLSID_OrluPexoLayer) return factory_of<OrluPexoLayer>(id, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT register_layer_classes(std::string const& module_path)
{
    // Stops at the first failure, so a failed Widy leaves OrluPexoLayer unregistered, while a
    // failed OrluPexoLayer leaves Widy registered.
    if (HRESULT hr = register_one(pexo::CLSID_Widy, pexo::kWidyFriendlyName, pexo::kWidyProgId, module_path);
        FAILED(hr))
        return hr;
    return register_one(
        pexo::CLSID_OrluPexoLayer, pexo::kOrluPexoLayerFriendlyName, pexo::kOrluPexoLayerProgId, module_path);
}

HRESULT unregister_layer_classes()
{
    // Both classes are removed even if the first removal fails; the first failure is answered,
    // else the second result.
    HRESULT const a = unregister_class(pexo::CLSID_Widy);
    HRESULT const b = unregister_class(pexo::CLSID_OrluPexoLayer);
    return FAILED(a) ? a : b;
}
