/*
 * Keeps the window class registry, keyed by case-folded name in the shared state under its mutex.
 * Every public entry first makes sure the built-in tooltip class is registered, so that class
 * always takes its name before any user class can.
 */
#include "platform/ui/window_class.h"

#include "platform/ui/ui_errors.h"
#include "platform/ui/ui_state.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace detail {
LRESULT tooltip_window_proc(Hwnd, UINT, WPARAM, LPARAM);
}

namespace {

// Rejects an empty name, or a name that is already registered in any letter case.
bool register_locked(detail::State& s, WindowClass window_class)
{
    if (window_class.name.empty()) {
        base::set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto key = detail::fold_case(window_class.name);
    if (s.classes.contains(key)) {
        base::set_last_error(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    auto rec = std::make_shared<detail::ClassRecord>();
    // The procedure is copied before window_class is moved out, and a class without a procedure
    // gets def_window_proc.
    rec->proc = std::make_shared<WindowProc const>(
        window_class.proc ? window_class.proc : WindowProc(def_window_proc));
    rec->window_class = std::move(window_class);
    s.classes.emplace(std::move(key), std::move(rec));
    return true;
}

} // namespace

void detail::ensure_builtin_classes()
{
    static std::once_flag s_once;
    // The first caller registers the class while later callers wait for it; the lock is taken
    // inside, so callers invoke this before locking the non-recursive mutex.
    std::call_once(s_once, [] {
        State& s = state();
        std::lock_guard lock(s.mutex);
        register_locked(
            s, { std::string(TOOLTIPS_CLASS), tooltip_window_proc, 0, std::nullopt, Hcursor::null });
    });
}

bool register_class(WindowClass window_class)
{
    detail::ensure_builtin_classes();
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    return register_locked(s, std::move(window_class));
}

bool unregister_class(std::string_view name)
{
    detail::ensure_builtin_classes();
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    auto it = s.classes.find(detail::fold_case(name));
    // Refused while windows of the class exist, so their records never outlive an unregistered
    // class.
    if (it == s.classes.end() || it->second->live_windows > 0) {
        base::set_last_error(it == s.classes.end() ? ERROR_CLASS_DOES_NOT_EXIST : ERROR_CLASS_HAS_WINDOWS);
        return false;
    }
    s.classes.erase(it);
    return true;
}

bool is_class_registered(std::string_view name)
{
    detail::ensure_builtin_classes();
    auto& s = detail::state();
    std::lock_guard lock(s.mutex);
    return s.classes.contains(detail::fold_case(name));
}

} // namespace platform::ui
