#include "platform/ui/input_playback.h"

#include "platform/ui/input.h"
#include "platform/ui/message_ids.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"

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
    case InputStep::Kind::Mouse:
        inject_mouse(m_target, step.message, step.client, step.wheel_delta);
        break;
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
