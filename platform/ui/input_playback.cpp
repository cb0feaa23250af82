#include "platform/ui/input_playback.h"

#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"

namespace platform::ui {

namespace {

constexpr char kClassName[] = "KrbInputPlayback";
constexpr std::uintptr_t kTimerId = 1;

} // namespace

InputStep InputStep::mouse(UINT message, Point client, int wheel_delta)
{
    InputStep s;
    s.kind = Kind::Mouse;
    s.message = message;
    s.client = client;
    s.wheel_delta = wheel_delta;
    return s;
}

InputStep InputStep::key_event(UINT message, int virtual_key)
{
    InputStep s;
    s.kind = Kind::Key;
    s.message = message;
    s.key = virtual_key;
    return s;
}

InputStep InputStep::pause(std::chrono::milliseconds span)
{
    InputStep s;
    s.kind = Kind::Wait;
    s.wait = span;
    return s;
}

InputStep InputStep::run(std::function<void()> call)
{
    InputStep s;
    s.kind = Kind::Call;
    s.call = std::move(call);
    return s;
}

std::unique_ptr<InputPlayback> InputPlayback::start(Hwnd target, std::vector<InputStep> steps)
{
    if (!is_class_registered(kClassName)) register_class({ kClassName, {}, 0, std::nullopt, Hcursor::null });
    std::unique_ptr<InputPlayback> playback(new InputPlayback);
    InputPlayback* self = playback.get();
    CreateWindowParams params;
    params.class_name = kClassName;
    params.proc = [self](Hwnd window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (message == WM_TIMER && wparam == kTimerId) {
            self->on_tick();
            return 0;
        }
        return def_window_proc(window, message, wparam, lparam);
    };
    playback->m_window = create_window(params);
    if (playback->m_window == Hwnd::null) return nullptr;
    playback->m_target = target;
    playback->m_steps = std::move(steps);
    playback->m_due = std::chrono::steady_clock::now();
    if (!set_timer(playback->m_window, kTimerId, kTickMs)) return nullptr;
    return playback;
}

InputPlayback::~InputPlayback()
{
    if (is_window(m_window)) destroy_window(m_window);
}

namespace {

// The deepest visible child of `window` that contains `point` (client coordinates of `window`):
// `window` and `point` become that child and the point in its client coordinates.
void deepest_child_at(Hwnd& window, Point& point)
{
    for (bool found = true; found;) {
        found = false;
        Point const screen = client_to_screen(window, point);
        // The last made lies on top.
        auto const children = get_child_windows(window);
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            Hwnd const child = *it;
            if (!(get_window_style(child) & WS_VISIBLE) || !get_window_rect(child).contains(screen)) continue;
            window = child;
            point = screen_to_client(child, screen);
            found = true;
            break;
        }
    }
}

} // namespace

void InputPlayback::on_tick()
{
    if (is_done() || std::chrono::steady_clock::now() < m_due) return;
    if (!is_window(m_target)) {
        m_next = m_steps.size();
        return;
    }
    // Steps run from inside the target's handlers (a modal loop): the step is taken before it
    // runs, so that a nested tick goes on with the next one.
    InputStep const step = m_steps[m_next++];
    switch (step.kind) {
    case InputStep::Kind::Mouse: {
        // The pointer's messages go to the visible child window under it (the wheel's to the
        // target, which holds the focus), as the platform delivers them.
        Hwnd window = m_target;
        Point point = step.client;
        if (step.message != WM_MOUSEWHEEL) deepest_child_at(window, point);
        inject_mouse(window, step.message, point, step.wheel_delta);
        break;
    }
    case InputStep::Kind::Key:
        if (get_focus() != m_target) set_focus(m_target);
        inject_key(step.message, step.key);
        break;
    case InputStep::Kind::Wait:
        m_due = std::chrono::steady_clock::now() + step.wait;
        break;
    case InputStep::Kind::Call:
        if (step.call) step.call();
        break;
    }
    if (is_done()) kill_timer(m_window, kTimerId);
}

} // namespace platform::ui
