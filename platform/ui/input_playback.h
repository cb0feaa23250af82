#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/message.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Plays recorded input into a window from the thread's own message loop: one step per tick of
// a timer of a hidden window of its own, so that the steps go on inside modal loops that
// dispatch timers (a drag that pumps messages itself sees the pointer move and the button come
// up). Mouse steps go through inject_mouse to the visible child window under the pointer, or
// the target itself (wheel steps always to the target), key steps through inject_key (the
// target gets the focus first when no window of it has it). UI thread only: the thread that
// made it.
namespace platform::ui {

struct InputStep {
    enum class Kind { Mouse, Key, Wait, Call };
    Kind kind { Kind::Wait };
    UINT message { 0 }; // Mouse: WM_MOUSEMOVE, WM_xBUTTONx, WM_MOUSEWHEEL; Key: WM_KEYDOWN/UP
    Point client {}; // Mouse: the point in the target's client coordinates
    int wheel_delta { 0 }; // Mouse: WM_MOUSEWHEEL's delta
    int key { 0 }; // Key: the virtual key
    std::chrono::milliseconds wait { 0 }; // Wait: the next step comes this much later
    std::function<void()> call; // Call: runs on the UI thread

    static InputStep mouse(UINT message, Point client, int wheel_delta = 0);
    static InputStep key_event(UINT message, int virtual_key);
    static InputStep pause(std::chrono::milliseconds span);
    static InputStep run(std::function<void()> call);
};

class InputPlayback {
public:
    // Starts playing `steps` into `target`; null when the helper window cannot be made.
    static std::unique_ptr<InputPlayback> start(Hwnd target, std::vector<InputStep> steps);
    // Stops where it is.
    ~InputPlayback();
    InputPlayback(InputPlayback const&) = delete;
    InputPlayback& operator=(InputPlayback const&) = delete;

    // Every step played (a step that found its target gone ends the playback too).
    bool is_done() const { return m_next >= m_steps.size(); }
    // How many steps have been played.
    std::size_t played() const { return m_next; }

    // The timer's period: one step per tick.
    static constexpr unsigned kTickMs = 10;

private:
    InputPlayback() = default;
    void on_tick();

    Hwnd m_target { Hwnd::null };
    Hwnd m_window { Hwnd::null };
    std::vector<InputStep> m_steps;
    std::size_t m_next { 0 };
    std::chrono::steady_clock::time_point m_due {};
};

} // namespace platform::ui
