// The module's exports: its class objects, registration and unregistration.
#include "pageprint/kelvopp_ctrl.h"
#include "platform/base/resources.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"

#include <array>

namespace kelvopp {

namespace com = platform::com;

namespace {

// DllRegisterServer returns the first only when the module's path comes back empty; every later
// failing step, and any failing unregistration, returns the second.
constexpr HRESULT SELFREG_E_TYPELIB = com::hr_from(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = com::hr_from(0x80040201);

// The property page: a placeholder page that exchanges no properties.
class CKelvoPPPropPage final : public com::Object<com::IUnknown> {
private:
    // The constructor is private, so apart from the class itself only ObjectAccess can construct
    // one.
    friend struct platform::com::ObjectAccess;
    CKelvoPPPropPage() = default;
};

// Makes a fresh class factory for T and returns the interface the caller asked for; if the factory
// cannot be made, its failure code is returned unchanged, otherwise the query's result.
template<typename T>
HRESULT class_object(com::IID const& id, void** out)
{
    com::Ptr<com::ClassFactory<T>> factory;
    if (HRESULT hr = com::make_object(factory); com::FAILED(hr)) return hr;
    return factory->QueryInterface(id, out);
}

// Calling module() registers the resource module on first use; a string that cannot be loaded
// yields an empty description rather than a failure.
std::string text(std::uint32_t id)
{
    return platform::base::load_string_utf8(module(), id).value_or("");
}

} // namespace

// Returns 0 when no factory could be made, otherwise what register_class_object gives for the
// control's class id; the property page gets no class object here.
std::uint32_t register_class_objects()
{
    com::Ptr<com::IClassFactory> factory;
    if (com::FAILED(class_object<CKelvoPPCtrl>(com::IClassFactory::iid, factory.put_void()))) return 0;
    return com::register_class_object(CLSID_KelvoPP, factory);
}

} // namespace kelvopp

extern "C" {

__attribute__((visibility("default"))) kelvopp::HRESULT DllGetClassObject(
    kelvopp::CLSID const& clsid, kelvopp::IID const& id, void** out)
{
    using namespace kelvopp;
    if (!out) return com::E_POINTER;
    *out = nullptr;
    // *out was cleared before the class ids are compared, so an unknown class id leaves it null.
    if (clsid == CLSID_KelvoPP) return class_object<CKelvoPPCtrl>(id, out);
    if (clsid == CLSID_KelvoPPPropPage) return class_object<CKelvoPPPropPage>(id, out);
    return com::CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) kelvopp::HRESULT DllRegisterServer()
{
    using namespace kelvopp;
    // Every class's module_path is this path, and the control's toolbox_bitmap is this path with
    // ", 1" appended; an empty path stops registration before any class is written.
    std::string const path = com::module_path_of(reinterpret_cast<void const*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_TYPELIB;
    com::ClassRegistration control;
    control.clsid = CLSID_KelvoPP;
    control.description = text(IDS_KELVOPP);
    control.prog_id = "KELVOPP.KelvoPPCtrl.1";
    control.module_path = path;
    control.is_control = true;
    control.misc_status = kMiscStatus;
    control.type_library = LIBID_KelvoPP;
    control.version = "1.0";
    control.toolbox_bitmap = path + ", 1";
    if (com::FAILED(com::register_class(control))) return SELFREG_E_CLASS;
    com::ClassRegistration page;
    page.clsid = CLSID_KelvoPPPropPage;
    page.description = text(IDS_KELVOPP_PPG);
    page.prog_id = PropPageProgId;
    page.module_path = path;
    if (com::FAILED(com::register_class(page))) return SELFREG_E_CLASS;
    // Both categories are registered before the control is listed under them; a failure here
    // returns after both classes are already registered.
    if (com::FAILED(
            com::register_category(com::CATID_SafeForScripting, 0x409, "Controls that are safely scriptable"))
        || com::FAILED(com::register_category(
            com::CATID_SafeForInitializing, 0x409, "Controls safely initializable from persistent data")))
        return SELFREG_E_CLASS;
    std::array const categories { com::CATID_SafeForScripting, com::CATID_SafeForInitializing };
    if (com::FAILED(com::register_class_implemented_categories(CLSID_KelvoPP, categories)))
        return SELFREG_E_CLASS;
    return com::S_OK;
}

__attribute__((visibility("default"))) kelvopp::HRESULT DllUnregisterServer()
{
    using namespace kelvopp;
    // || stops at the first failure, so when the control's class cannot be removed the property
    // page's removal is not attempted.
    if (com::FAILED(com::unregister_class(CLSID_KelvoPP))
        || com::FAILED(com::unregister_class(CLSID_KelvoPPPropPage)))
        return SELFREG_E_CLASS;
    return com::S_OK;
}

} // extern "C"
