#pragma once

#include "platform/gdi/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// One row of the colour-name table. The name is upper case and stored as UTF-8 so that the
// table does not depend on the code page; look-ups convert it to the active one. A value with
// the top bit clear is a COLORREF; with the top bit set, (value & 0x7FFFFFFF) is a system
// colour index.
struct ColorNameEntry {
    char const* name;
    std::int32_t value;
};

constexpr std::int32_t kSystemColorFlag = static_cast<std::int32_t>(0x80000000u);

// The 407 named rows in search order: 143 English names, 28 system-colour names, 236 Japanese
// names. Where a name occurs twice the earlier row counts.
std::span<ColorNameEntry const> color_name_table();

// The colour of the first row whose name, in the active code page, equals `name` exactly (the
// caller upper-cases it first); system rows give the current system colour. Nullopt when no
// row matches. Safe on any thread.
std::optional<platform::gdi::COLORREF> find_color_name(std::string_view name);
