/*
 * Keeps one process-wide, mutex-guarded table of cursor handles. A system or module cursor is made
 * on its first load and the same handle is handed out on every later load, while each animated
 * cursor gets a fresh handle that destroy_cursor() removes. set_cursor() accepts only null or a
 * handle still in the table, and destroying the current animated cursor resets it to null, so the
 * recorded current cursor is null or one that get_cursor_info() can describe.
 */
#include "platform/ui/cursor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform::ui {

namespace {

// Only these ids load without a module; any other id gives null.
constexpr int kSystemCursorIds[] = { IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_UPARROW, IDC_SIZENWSE,
    IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL, IDC_NO, IDC_HAND, IDC_APPSTARTING };

struct CursorState {
    std::mutex mutex;
    std::map<Hcursor, CursorInfo> cursors;
    std::map<std::pair<base::ModuleHandle, int>, Hcursor> module_cursors;
    std::map<int, Hcursor> system_cursors;
    // Handles count up from here, so none is null and none is handed out twice.
    std::uint32_t next { 0x00020000 };
    Hcursor current { Hcursor::null };
};

CursorState& cursor_state()
{
    // Never deleted, so calls made during static destruction still find the table.
    static CursorState* s = new CursorState;
    return *s;
}

// The caller holds s.mutex.
Hcursor new_handle(CursorState& s, CursorInfo info)
{
    auto h = static_cast<Hcursor>(s.next++);
    s.cursors.emplace(h, std::move(info));
    return h;
}

} // namespace

Hcursor load_cursor(base::ModuleHandle module, int id)
{
    auto& s = cursor_state();
    if (!module) {
        if (std::find(std::begin(kSystemCursorIds), std::end(kSystemCursorIds), id)
            == std::end(kSystemCursorIds))
            return Hcursor::null;
        std::lock_guard lock(s.mutex);
        // operator[] stores null for an id seen for the first time, and the next line replaces it;
        // later loads find the stored handle.
        auto& h = s.system_cursors[id];
        if (h == Hcursor::null) h = new_handle(s, { CursorInfo::Kind::System, nullptr, id });
        return h;
    }
    if (id < 0 || !base::find_resource(module, base::ResourceKind::Cursor, std::uint32_t(id)))
        return Hcursor::null;
    std::lock_guard lock(s.mutex);
    auto& h = s.module_cursors[{ module, id }];
    if (h == Hcursor::null) h = new_handle(s, { CursorInfo::Kind::Module, module, id });
    return h;
}

Hcursor create_cursor_from_resource(std::span<std::byte const> data)
{
    // Only the header is checked (bytes 0-3 "RIFF", bytes 8-11 "ACON"), and the data itself is not
    // kept.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0
        || std::memcmp(data.data() + 8, "ACON", 4) != 0)
        return Hcursor::null;
    auto& s = cursor_state();
    std::lock_guard lock(s.mutex);
    return new_handle(s, { CursorInfo::Kind::Animated, nullptr, 0 });
}

bool destroy_cursor(Hcursor cursor)
{
    auto& s = cursor_state();
    std::lock_guard lock(s.mutex);
    auto it = s.cursors.find(cursor);
    if (it == s.cursors.end()) return false;
    // System and module handles stay in the table, so the handles cached by load_cursor() remain
    // cursors; destroying one still answers true.
    if (it->second.kind == CursorInfo::Kind::Animated) {
        s.cursors.erase(it);
        if (s.current == cursor) s.current = Hcursor::null;
    }
    return true;
}

Hcursor set_cursor(Hcursor cursor)
{
    auto& s = cursor_state();
    std::lock_guard lock(s.mutex);
    // An unknown handle leaves the current cursor as it is and answers it.
    if (cursor != Hcursor::null && !s.cursors.contains(cursor)) return s.current;
    return std::exchange(s.current, cursor);
}

Hcursor get_cursor()
{
    auto& s = cursor_state();
    std::lock_guard lock(s.mutex);
    return s.current;
}

std::optional<CursorInfo> get_cursor_info(Hcursor cursor)
{
    auto& s = cursor_state();
    std::lock_guard lock(s.mutex);
    auto it = s.cursors.find(cursor);
    if (it == s.cursors.end()) return std::nullopt;
    return it->second;
}

} // namespace platform::ui
