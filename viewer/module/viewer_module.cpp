#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/registry/settings_store.h"
#include "viewer/control/ka_viewer.h"
#include "viewer/layer/layer_module.h"
#include "viewer/objects/ka_rect.h"
#include "viewer/resources/viewer_resources.h"

#include <string>

// The viewer module's entry points: its class list (the control, the rectangle object, the
// image widget and the layer) and their registration. They sit above the control, the objects
// and the layers, which need not know of one another for it.

using namespace platform::com;

namespace {

constexpr char kAppIdText[] = "{335F73CF-32BC-4729-A383-64C33019ACF7}";

// An address inside this module that no other module can stand in for: the exported entry
// points may be interposed by a same-named one of a module loaded earlier.
char const kModuleAnchor = 0;

} // namespace

extern "C" HRESULT DllGetClassObject(CLSID const& clsid, IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid == pexo::CLSID_KaRect) return GetKaRectClassObject(id, out);
    if (clsid != pexo::CLSID_KaViewer) return get_layer_class_object(clsid, id, out);
    auto factory = make_object<ClassFactory<CKaViewer>>();
    return factory ? factory->QueryInterface(id, out) : E_OUTOFMEMORY;
}

extern "C" HRESULT DllRegisterServer()
{
    ClassRegistration r;
    r.clsid = pexo::CLSID_KaViewer;
    r.description = pexo::kKaViewerFriendlyName;
    r.prog_id = pexo::kKaViewerProgId;
    r.version_independent_prog_id = pexo::kKaViewerVersionIndependentProgId;
    r.module_path = module_path_of(&kModuleAnchor);
    r.threading_model = "apartment";
    r.is_control = true;
    r.misc_status = pexo::kKaViewerMiscStatus;
    r.version = "1.0";
    // A host's toolbox shows the control with the module's logo bitmap.
    r.toolbox_bitmap = r.module_path + ", " + std::to_string(viewer_res::IDB_LOGO);
    if (HRESULT hr = register_class(r); FAILED(hr)) return hr;
    if (HRESULT hr = RegisterKaRectClass(r.module_path); FAILED(hr)) return hr;
    if (HRESULT hr = register_layer_classes(r.module_path); FAILED(hr)) return hr;
    using namespace platform::registry;
    auto app = Key::create(Hive::Classes, std::string("AppID\\") + kAppIdText);
    auto dll = Key::create(Hive::Classes, "AppID\\pexoViewer.DLL");
    if (!app || !dll || app->set_string("", "pexoViewer") != 0 || dll->set_string("AppID", kAppIdText) != 0)
        return E_FAIL;
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    // The AppID keys stay, as they always have.
    UnregisterKaRectClass();
    unregister_layer_classes();
    return unregister_class(pexo::CLSID_KaViewer);
}
