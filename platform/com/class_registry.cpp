/*
 * Keeps class registration data in the settings store's Classes hive, and turns class ids into
 * factories. register_class writes its keys in a fixed order and stops at the first failed write;
 * unregister_class removes a ProgID only when that ProgID still points back at the class. A
 * process-wide Modules record, guarded by its mutex, caches dlopen handles by path and holds this
 * process's class objects with their cookies. get_class_object prefers the newest in-process
 * factory for a class id, and otherwise loads the registered module and calls its
 * DllGetClassObject; create_instance and the ProgID lookups build on these.
 */
#include "platform/com/class_registry.h"

#include "platform/base/trace.h"
#include "platform/base/utf8.h"
#include "platform/registry/settings_store.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <vector>

namespace platform::com {

namespace {

using registry::Hive;
using registry::Key;

std::string clsid_key(CLSID const& clsid)
{
    return "CLSID\\" + to_string(clsid);
}

// Creates or opens the key and sets its unnamed default value; false when either step fails.
bool write_default(std::string const& path, std::string_view value)
{
    auto key = Key::create(Hive::Classes, path);
    return key && key->set_string("", value) == base::ERROR_SUCCESS;
}

// nullopt when the key does not open; otherwise whatever query_string answers for the default
// value.
std::optional<std::string> read_default(std::string const& path)
{
    auto key = Key::open(Hive::Classes, path);
    return key ? key->query_string("") : std::nullopt;
}

// One class object served from this process; the cookie is what revoke_class_object looks for.
struct RunningClass {
    std::uint32_t cookie;
    CLSID clsid;
    Ptr<IClassFactory> factory;
};

// `loaded` is keyed by the exact path text given; `running` is kept in registration order;
// `last_cookie` counts cookies handed out.
struct Modules {
    std::mutex mutex;
    std::map<std::string, void*> loaded; // never closed
    std::vector<RunningClass> running;
    std::uint32_t last_cookie { 0 };
};

Modules& modules()
{
    // A function-local static, so it is built on first use, and thread-safely.
    static Modules m;
    return m;
}

// The module's export `name`; null when the module does not load or lacks it (`missing_module`
// tells which).
void* find_export(std::string const& path, char const* name, bool* missing_module)
{
    Modules& m = modules();
    // The lock is held across dlopen, so a path is opened and recorded by one thread at a time.
    std::lock_guard lock(m.mutex);
    void* handle = nullptr;
    if (auto it = m.loaded.find(path); it != m.loaded.end()) {
        handle = it->second;
    } else {
        // RTLD_NOW resolves every symbol at load, so a module with unresolved dependencies fails
        // here rather than at a later call; RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror can answer null, hence the "?".
            char const* why = ::dlerror();
            base::debug_output("module " + path + " does not load: " + (why ? why : "?") + "\n");
            *missing_module = true;
            return nullptr;
        }
        m.loaded.emplace(path, handle);
    }
    *missing_module = false;
    // Null when the module loaded but lacks the export; `missing_module` being false tells this
    // case apart from a failed load.
    return ::dlsym(handle, name);
}

// Maps a failed load to CO_E_DLLNOTFOUND and a missing export to CO_E_ERRORINDLL; otherwise it
// answers whatever the entry point returns.
HRESULT call_registration(std::string const& path, char const* name)
{
    bool missing = false;
    void* entry = find_export(path, name, &missing);
    if (missing) return CO_E_DLLNOTFOUND;
    if (!entry) return CO_E_ERRORINDLL;
    return reinterpret_cast<DllRegisterServerFunction>(entry)();
}

} // namespace

HRESULT register_class(ClassRegistration const& r)
{
    std::string const key = clsid_key(r.clsid);
    std::string const clsid_text = to_string(r.clsid);
    // Each later step runs only while `ok` holds, so the first failed write skips the rest; keys
    // already written stay in the store.
    bool ok = write_default(key, r.description);
    if (ok) {
        auto server = Key::create(Hive::Classes, key + "\\InprocServer32");
        ok = server && server->set_string("", r.module_path) == base::ERROR_SUCCESS
            && server->set_string("ThreadingModel", r.threading_model) == base::ERROR_SUCCESS;
    }
    if (ok && !r.prog_id.empty()) {
        // A ProgID is written in three places: under the class, as its own key with the
        // description, and as ProgID\CLSID, the back-pointer that clsid_from_prog_id and
        // unregister_class read.
        ok = write_default(key + "\\ProgID", r.prog_id) && write_default(r.prog_id, r.description)
            && write_default(r.prog_id + "\\CLSID", clsid_text);
    }
    if (ok && !r.version_independent_prog_id.empty()) {
        ok = write_default(key + "\\VersionIndependentProgID", r.version_independent_prog_id)
            && write_default(r.version_independent_prog_id, r.description)
            && write_default(r.version_independent_prog_id + "\\CLSID", clsid_text)
            && (r.prog_id.empty() || write_default(r.version_independent_prog_id + "\\CurVer", r.prog_id));
    }
    if (ok && r.is_control)
        ok = Key::create(Hive::Classes, key + "\\Control")
            && Key::create(Hive::Classes, key + "\\Programmable");
    // The default is "0", and subkey "1" holds the bits in decimal; for example, 0x20 is written
    // as "32".
    if (ok && r.misc_status)
        ok = write_default(key + "\\MiscStatus", "0")
            && write_default(key + "\\MiscStatus\\1", std::to_string(*r.misc_status));
    if (ok && r.type_library) ok = write_default(key + "\\TypeLib", to_string(*r.type_library));
    if (ok && !r.version.empty()) ok = write_default(key + "\\Version", r.version);
    if (ok && !r.toolbox_bitmap.empty()) ok = write_default(key + "\\ToolboxBitmap32", r.toolbox_bitmap);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregister_class(CLSID const& clsid)
{
    std::string const key = clsid_key(clsid);
    std::string const clsid_text = to_string(clsid);
    // A ProgID tree is deleted only when its CLSID back-pointer names this class, so a ProgID
    // since taken over by another class is left in place.
    for (char const* sub : { "\\ProgID", "\\VersionIndependentProgID" }) {
        auto prog_id = read_default(key + sub);
        if (!prog_id || prog_id->empty()) continue;
        if (read_default(*prog_id + "\\CLSID") == clsid_text)
            registry::delete_key_tree(Hive::Classes, *prog_id);
    }
    auto error = registry::delete_key_tree(Hive::Classes, key);
    // ERROR_FILE_NOT_FOUND means the class was never registered, and that counts as success.
    return error == base::ERROR_SUCCESS || error == base::ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

HRESULT register_category(CATID const& category, std::uint32_t locale, std::string_view description)
{
    char locale_text[16];
    // "%x" gives lowercase hex without a prefix: 0x409 becomes "409". Sixteen bytes hold any
    // 32-bit value.
    std::snprintf(locale_text, sizeof locale_text, "%x", locale);
    auto key = Key::create(Hive::Classes, "Component Categories\\" + to_string(category));
    if (!key) return E_FAIL;
    // substr keeps at most the first 127 bytes of the description.
    return key->set_string(locale_text, description.substr(0, 127)) == base::ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT register_class_implemented_categories(CLSID const& clsid, std::span<CATID const> categories)
{
    // Stops at the first category key that cannot be created; keys created before it remain.
    for (CATID const& category : categories)
        if (!Key::create(
                Hive::Classes, clsid_key(clsid) + "\\Implemented Categories\\" + to_string(category)))
            return E_FAIL;
    return S_OK;
}

bool is_category_registered(CATID const& category)
{
    return Key::open(Hive::Classes, "Component Categories\\" + to_string(category)).has_value();
}

bool class_implements_category(CLSID const& clsid, CATID const& category)
{
    return Key::open(Hive::Classes, clsid_key(clsid) + "\\Implemented Categories\\" + to_string(category))
        .has_value();
}

HRESULT clsid_from_prog_id(std::u16string_view prog_id, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = CLSID {};
    std::string name = base::utf8::from_utf16(prog_id);
    // A name holding a backslash would address a nested key, so it is rejected like an empty one.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    auto text = read_default(name + "\\CLSID");
    if (!text) {
        // CurVer is followed only once, with the same backslash check; a CurVer under the target
        // is not followed.
        if (auto current = read_default(name + "\\CurVer");
            current && !current->empty() && current->find('\\') == std::string::npos)
            text = read_default(*current + "\\CLSID");
    }
    auto id = text ? guid_from_string(*text) : std::nullopt;
    if (!id) return CO_E_CLASSSTRING;
    *clsid = *id;
    return S_OK;
}

HRESULT clsid_from_string(std::u16string_view text, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    // Only text starting with a brace is parsed as a GUID; anything else, even empty text, goes
    // the ProgID route, where empty text gives CO_E_CLASSSTRING.
    if (!text.empty() && text.front() == u'{') {
        auto id = guid_from_string(text);
        if (!id) return CO_E_CLASSSTRING;
        *clsid = *id;
        return S_OK;
    }
    return clsid_from_prog_id(text, clsid);
}

std::optional<std::string> class_module_path(CLSID const& clsid)
{
    return read_default(clsid_key(clsid) + "\\InprocServer32");
}

std::uint32_t register_class_object(CLSID const& clsid, Ptr<IClassFactory> factory)
{
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    // The cookie is incremented before use, so the first one handed out is 1.
    m.running.push_back({ ++m.last_cookie, clsid, std::move(factory) });
    return m.last_cookie;
}

bool revoke_class_object(std::uint32_t cookie)
{
    // Declared before the lock_guard, so it is destroyed after the mutex is released; the
    // factory's Release therefore runs without the lock and can call back into this registry.
    Ptr<IClassFactory> dropped;
    Modules& m = modules();
    std::lock_guard lock(m.mutex);
    auto it = std::ranges::find(m.running, cookie, &RunningClass::cookie);
    if (it == m.running.end()) return false;
    dropped = std::move(it->factory); // released after the lock, below
    m.running.erase(it);
    return true;
}

HRESULT get_class_object(CLSID const& clsid, IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    Ptr<IClassFactory> running;
    {
        Modules& m = modules();
        std::lock_guard lock(m.mutex);
        // Searching from the newest entry means a later registration for the same class id shadows
        // earlier ones until it is revoked.
        for (auto it = m.running.rbegin(); it != m.running.rend(); ++it)
            if (it->clsid == clsid) {
                running = it->factory;
                break;
            }
    }
    // QueryInterface runs after the lock is released, on the copy taken under it.
    if (running) return running->QueryInterface(id, out);
    auto path = class_module_path(clsid);
    // An empty registered path counts as not registered.
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    bool missing = false;
    void* entry = find_export(*path, "DllGetClassObject", &missing);
    if (missing) return CO_E_DLLNOTFOUND;
    if (!entry) return CO_E_ERRORINDLL;
    return reinterpret_cast<DllGetClassObjectFunction>(entry)(clsid, id, out);
}

HRESULT create_instance(CLSID const& clsid, IUnknown* outer, IID const& id, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    Ptr<IClassFactory> factory;
    // The factory is asked for through IClassFactory, and its reference is released when `factory`
    // goes out of scope.
    if (HRESULT hr = get_class_object(clsid, IClassFactory::iid, factory.put_void()); FAILED(hr)) return hr;
    return factory->CreateInstance(outer, id, out);
}

HRESULT register_server(std::string const& path)
{
    return call_registration(path, "DllRegisterServer");
}

HRESULT unregister_server(std::string const& path)
{
    return call_registration(path, "DllUnregisterServer");
}

std::string module_path_of(void const* address)
{
    Dl_info info {};
    // Empty when the address lies in no loaded module or dladdr gives no file name.
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

} // namespace platform::com
