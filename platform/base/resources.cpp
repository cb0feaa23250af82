/*
 * Keeps a process-wide registry of named modules, each holding string tables per language, raw
 * resource bytes and typed resource objects, all guarded by one mutex. register_module creates or
 * returns a module by name, and the handle it gives is what every other call takes. A null handle
 * makes each call do nothing or return nothing. Strings are searched in the Japanese table first
 * when the UI language is Japanese, then in the neutral table, and converted to UTF-16 or the
 * narrow code page on the way out.
 */
#include "platform/base/resources.h"

#include "platform/base/codepage.h"
#include "platform/base/utf8.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::base {

// resources holds spans, which view bytes without owning them, so registered data must outlive its
// use; objects pairs each pointer with the type it was registered as.
struct Module {
    std::string name;
    std::map<std::uint32_t, std::string> neutral_strings;
    std::map<std::uint32_t, std::string> japanese_strings;
    std::map<std::pair<ResourceType, std::uint32_t>, std::span<std::byte const>> resources;
    std::map<std::pair<ResourceType, std::uint32_t>, std::pair<std::type_index, void const*>> objects;
};

namespace {

struct Registry {
    std::mutex mutex;
    // Modules are held by unique_ptr so the handles given out stay valid when the vector grows;
    // nothing here ever removes one.
    std::vector<std::unique_ptr<Module>> modules;
};

Registry& registry()
{
    static Registry s_registry;
    return s_registry;
}

// Read and written atomically, outside the registry lock.
std::atomic<Language> s_language { Language::Neutral };

Module* mutable_module(ModuleHandle module)
{
    // The registry owns each Module as non-const, so removing the const of a handle it handed out
    // is allowed.
    return const_cast<Module*>(module);
}

} // namespace

ModuleHandle register_module(std::string_view name)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto const& module : reg.modules) {
        // Registering a name twice returns the first module, so both callers share its tables.
        if (module->name == name) return module.get();
    }
    auto module = std::make_unique<Module>();
    module->name = std::string(name);
    reg.modules.push_back(std::move(module));
    return reg.modules.back().get();
}

ModuleHandle find_module(std::string_view name)
{
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto const& module : reg.modules) {
        if (module->name == name) return module.get();
    }
    return nullptr;
}

std::string module_name(ModuleHandle module)
{
    if (!module) return {};
    std::lock_guard lock(registry().mutex);
    return module->name;
}

Language ui_language()
{
    return s_language.load();
}

void set_ui_language(Language language)
{
    s_language.store(language);
}

void register_strings(ModuleHandle module, Language language, std::span<StringResource const> table)
{
    if (!module) return;
    std::lock_guard lock(registry().mutex);
    // Any language but Japanese goes to the neutral table; a repeated id replaces the earlier
    // text.
    auto& strings = language == Language::Japanese ? mutable_module(module)->japanese_strings
                                                   : mutable_module(module)->neutral_strings;
    for (auto const& entry : table)
        strings[entry.id] = std::string(entry.text);
}

std::optional<std::string> load_string_utf8(ModuleHandle module, std::uint32_t id)
{
    if (!module) return std::nullopt;
    std::lock_guard lock(registry().mutex);
    // An id missing from the Japanese table falls through to its neutral text.
    if (ui_language() == Language::Japanese) {
        if (auto it = module->japanese_strings.find(id); it != module->japanese_strings.end())
            return it->second;
    }
    if (auto it = module->neutral_strings.find(id); it != module->neutral_strings.end()) return it->second;
    return std::nullopt;
}

std::optional<std::u16string> load_string_wide(ModuleHandle module, std::uint32_t id)
{
    auto text = load_string_utf8(module, id);
    if (!text) return std::nullopt;
    return utf8::to_utf16(*text);
}

std::optional<std::string> load_string(ModuleHandle module, std::uint32_t id)
{
    auto text = load_string_utf8(module, id);
    if (!text) return std::nullopt;
    if (codepage::active() == codepage::CodePage::Utf8) return text;
    return codepage::to_narrow(utf8::to_utf16(*text));
}

void register_resource(
    ModuleHandle module, ResourceType const& type, std::uint32_t id, std::span<std::byte const> data)
{
    if (!module) return;
    std::lock_guard lock(registry().mutex);
    // Registering the same type and id again replaces the span.
    mutable_module(module)->resources[{ type, id }] = data;
}

std::optional<std::span<std::byte const>> find_resource(
    ModuleHandle module, ResourceType const& type, std::uint32_t id)
{
    if (!module) return std::nullopt;
    std::lock_guard lock(registry().mutex);
    auto it = module->resources.find({ type, id });
    if (it == module->resources.end()) return std::nullopt;
    return it->second;
}

void register_resource_object(ModuleHandle module, ResourceType const& type, std::uint32_t id,
    std::type_index object_type, void const* object)
{
    if (!module) return;
    std::lock_guard lock(registry().mutex);
    mutable_module(module)->objects.insert_or_assign({ type, id }, std::pair { object_type, object });
}

void const* find_resource_object(
    ModuleHandle module, ResourceType const& type, std::uint32_t id, std::type_index object_type)
{
    if (!module) return nullptr;
    std::lock_guard lock(registry().mutex);
    auto it = module->objects.find({ type, id });
    // The object is returned only for the exact type_index it was registered with; another type
    // yields nullptr even when the key exists.
    if (it == module->objects.end() || it->second.first != object_type) return nullptr;
    return it->second.second;
}

} // namespace platform::base
