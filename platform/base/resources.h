#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>

// The resource registry: what a Windows module carries as resources. Each module (a
// deliverable: the viewer, the print control, a library) registers at load time, from data
// compiled into it, its string tables (a neutral and a Japanese table) and its binary
// resources (bitmaps, cursors, dialog templates, ...) by type and id. Look-ups go by module
// and id; string look-ups use the table of the process's language setting, falling back to
// the neutral table. Registration and look-up are safe on any thread.
namespace platform::base {

// A registered module, the platform's instance handle. Lives until the process ends.
struct Module;
using ModuleHandle = Module const*;

// The module called `name`, registered on first use. Never null.
ModuleHandle register_module(std::string_view name);
// The module called `name`, or nullptr when none is registered under that name.
ModuleHandle find_module(std::string_view name);
std::string module_name(ModuleHandle module);

enum class Language { Neutral, Japanese };

// The language whose string tables look-ups use; Neutral by default. Meant for start-up and
// tests.
Language ui_language();
void set_ui_language(Language language);

struct StringResource {
    std::uint32_t id;
    std::string_view text; // UTF-8
};

// Adds `table` to the module's table for `language`; a later entry with the same id replaces
// an earlier one. The texts are copied.
void register_strings(ModuleHandle module, Language language, std::span<StringResource const> table);

// The string `id` of `module` in the current language (the neutral table when the language's
// table lacks it), or nullopt when neither table has it. load_string() gives the text in the
// active narrow code page, load_string_utf8() as registered, load_string_wide() as UTF-16.
std::optional<std::string> load_string(ModuleHandle module, std::uint32_t id);
std::optional<std::string> load_string_utf8(ModuleHandle module, std::uint32_t id);
std::optional<std::u16string> load_string_wide(ModuleHandle module, std::uint32_t id);

// Resource types, numbered as the platform numbers them, or named ("ANICURSORS").
enum class ResourceKind : std::uint16_t {
    Cursor = 1,
    Bitmap = 2,
    Icon = 3,
    Dialog = 5,
    RawData = 10,
    Version = 16,
};
using ResourceType = std::variant<ResourceKind, std::string>;

// Registers the bytes of resource `id` of `type`. The bytes are not copied: they are data
// compiled into the module and must stay valid for the life of the process. A later
// registration of the same type and id replaces the earlier one.
void register_resource(
    ModuleHandle module, ResourceType const& type, std::uint32_t id, std::span<std::byte const> data);

// The bytes of the resource, or nullopt when the module has no such resource.
std::optional<std::span<std::byte const>> find_resource(
    ModuleHandle module, ResourceType const& type, std::uint32_t id);

// Structured resources (a dialog template as a record rather than bytes): `object` is
// compiled-in data that outlives the process's use of it; find_resource_object() answers it
// only when asked with the same T.
void register_resource_object(ModuleHandle module, ResourceType const& type, std::uint32_t id,
    std::type_index object_type, void const* object);

template<typename T>
void register_resource_object(
    ModuleHandle module, ResourceType const& type, std::uint32_t id, T const& object)
{
    register_resource_object(module, type, id, std::type_index(typeid(T)), &object);
}

void const* find_resource_object(
    ModuleHandle module, ResourceType const& type, std::uint32_t id, std::type_index object_type);

// The structured resource `id` of `type`, or nullptr when there is none of type T.
template<typename T>
T const* find_resource_object(ModuleHandle module, ResourceType const& type, std::uint32_t id)
{
    return static_cast<T const*>(find_resource_object(module, type, id, std::type_index(typeid(T))));
}

} // namespace platform::base
