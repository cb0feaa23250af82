#pragma once

#include "platform/base/resources.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Cursors: system cursors by their platform ids, cursors of a module by resource id, animated
// cursors made from resource data. Headless: a cursor is an identity; the current cursor is
// recorded so that a host or a test can see what the pointer would show. Any thread.
namespace platform::ui {

enum class Hcursor : std::uint32_t { null = 0 };

constexpr int IDC_ARROW = 32512;
constexpr int IDC_IBEAM = 32513;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_CROSS = 32515;
constexpr int IDC_UPARROW = 32516;
constexpr int IDC_SIZENWSE = 32642;
constexpr int IDC_SIZENESW = 32643;
constexpr int IDC_SIZEWE = 32644;
constexpr int IDC_SIZENS = 32645;
constexpr int IDC_SIZEALL = 32646;
constexpr int IDC_NO = 32648;
constexpr int IDC_HAND = 32649;
constexpr int IDC_APPSTARTING = 32650;

// LoadCursor. Without a module: the system cursor `id` (IDC_...). With a module: its cursor
// resource `id` (registered with platform::base::register_resource as ResourceKind::Cursor).
// Null when there is no such cursor. The same handle every time for one module and id.
Hcursor load_cursor(base::ModuleHandle module, int id);

// An animated cursor from resource data (a RIFF "ACON" block); null when the data is not one.
// Each call makes a new cursor, to be given back with destroy_cursor().
Hcursor create_cursor_from_resource(std::span<std::byte const> data);

// Frees a cursor made by create_cursor_from_resource(); shared system and module cursors stay
// (true). False for a handle that is no cursor.
bool destroy_cursor(Hcursor cursor);

// Makes `cursor` the current one (null hides the pointer); returns the previous one.
Hcursor set_cursor(Hcursor cursor);
Hcursor get_cursor();

struct CursorInfo {
    enum class Kind { System, Module, Animated };
    Kind kind { Kind::System };
    base::ModuleHandle module { nullptr }; // Module cursors only
    int id { 0 }; // System and module cursors
};
// What `cursor` is; nullopt for a handle that is no (longer a) cursor.
std::optional<CursorInfo> get_cursor_info(Hcursor cursor);

} // namespace platform::ui
