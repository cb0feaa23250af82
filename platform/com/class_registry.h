#pragma once

#include "platform/com/class_factory.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The class registry: which module serves a class id, and which class id a ProgID names. The
// data is what the platform keeps under HKEY_CLASSES_ROOT, in the settings store's Classes hive:
//   CLSID\{clsid}                      default: the class's description
//     InprocServer32                   default: the module's path; "ThreadingModel"
//     ProgID, VersionIndependentProgID default: the ProgIDs
//     Control, Programmable            (controls)
//     MiscStatus, MiscStatus\1         default: "0", and the status bits in decimal
//     TypeLib, Version                 default: the type library id and the version
//     ToolboxBitmap32                  default: "<module>, <bitmap id>"
//     Implemented Categories\{catid}
//   <ProgID>\CLSID                     default: "{clsid}" (and <ProgID>\CurVer for the
//                                      version-independent one)
//   Component Categories\{catid}       "409": the description
//
// A module (a deliverable built as a shared library) exports, with C linkage:
//   HRESULT DllGetClassObject(CLSID const&, IID const&, void**);
//   HRESULT DllRegisterServer();   HRESULT DllUnregisterServer();
// Modules are loaded on first use and stay loaded for the life of the process. Any thread.
namespace platform::com {

using CATID = GUID;

inline constexpr CATID CATID_SafeForScripting = guid("7DD95801-9882-11CF-9FA9-00AA006C42C4");
inline constexpr CATID CATID_SafeForInitializing = guid("7DD95802-9882-11CF-9FA9-00AA006C42C4");

// The signatures of a module's exports.
using DllGetClassObjectFunction = HRESULT (*)(CLSID const&, IID const&, void**);
using DllRegisterServerFunction = HRESULT (*)();

struct ClassRegistration {
    CLSID clsid {};
    std::string description;
    std::string prog_id; // may be empty
    std::string version_independent_prog_id; // may be empty
    std::string module_path;
    std::string threading_model { "Apartment" };
    bool is_control { false }; // writes "Control" and "Programmable"
    std::optional<std::uint32_t> misc_status; // OLEMISC bits of the content aspect
    std::optional<GUID> type_library;
    std::string version; // "1.0"; empty writes none
    std::string toolbox_bitmap; // "ToolboxBitmap32" default, e.g. "<module path>, 1"; empty writes none
};

// Writes the class's keys; SELFREG_E_CLASS when the store cannot be written.
HRESULT register_class(ClassRegistration const& registration);
// Removes CLSID\{clsid} and the ProgID keys that point at it; S_OK also when none existed.
HRESULT unregister_class(CLSID const& clsid);

// ICatRegister::RegisterCategories: the category with its description for `locale` (hex, e.g.
// 0x409), cut to 127 characters.
HRESULT register_category(CATID const& category, std::uint32_t locale, std::string_view description);
// ICatRegister::RegisterClassImplCategories.
HRESULT register_class_implemented_categories(CLSID const& clsid, std::span<CATID const> categories);
bool is_category_registered(CATID const& category);
bool class_implements_category(CLSID const& clsid, CATID const& category);

// CLSIDFromProgID: the class id of a ProgID (following CurVer once); CO_E_CLASSSTRING when
// unknown.
HRESULT clsid_from_prog_id(std::u16string_view prog_id, CLSID* clsid);
// CLSIDFromString: a braced class id text, or else a ProgID.
HRESULT clsid_from_string(std::u16string_view text, CLSID* clsid);
// The module path registered for a class, or nullopt.
std::optional<std::string> class_module_path(CLSID const& clsid);

// CoRegisterClassObject: serves `clsid` from `factory` in this process, ahead of the registry,
// until revoked. Answers a cookie (never 0).
std::uint32_t register_class_object(CLSID const& clsid, Ptr<IClassFactory> factory);
// CoRevokeClassObject. False for an unknown cookie.
bool revoke_class_object(std::uint32_t cookie);

// CoGetClassObject: the factory of `clsid`, from this process's class objects or from the
// registered module (loaded with the platform's module loader). REGDB_E_CLASSNOTREG when the
// class is not registered, CO_E_DLLNOTFOUND when its module does not load, CO_E_ERRORINDLL
// when it lacks DllGetClassObject; else the module's answer.
HRESULT get_class_object(CLSID const& clsid, IID const& id, void** out);
// CoCreateInstance: get_class_object, then IClassFactory::CreateInstance.
HRESULT create_instance(CLSID const& clsid, IUnknown* outer, IID const& id, void** out);
template<typename I>
HRESULT create_instance(CLSID const& clsid, Ptr<I>& out)
{
    return create_instance(clsid, nullptr, uuid_of<I>(), out.put_void());
}

// Loads the module at `path` (or finds it loaded) and calls its DllRegisterServer /
// DllUnregisterServer. CO_E_DLLNOTFOUND, CO_E_ERRORINDLL, or the module's answer.
HRESULT register_server(std::string const& path);
HRESULT unregister_server(std::string const& path);

// The path of the loaded module (shared library or program) that holds `address`: a module's
// DllRegisterServer passes the address of one of its own functions.
std::string module_path_of(void const* address);

} // namespace platform::com
