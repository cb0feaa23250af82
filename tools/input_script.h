#pragma once

#include "platform/com/control_container.h"
#include "platform/ui/input_playback.h"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The input scripts of `krb view --input FILE`: synthetic mouse, wheel and key events, one per
// line, in the viewer window's client coordinates, with waits in milliseconds. They are played
// from the message loop (platform::ui::InputPlayback), so a drag reaches the control's own
// modal drag loop while it runs.
//
//   # a comment; blank lines are skipped
//   move X Y                          the pointer moves to (X, Y)
//   down BUTTON X Y                   BUTTON is left, right or middle
//   up BUTTON X Y
//   click BUTTON X Y                  down and up
//   dblclk BUTTON X Y                 down, up, double click, up
//   drag BUTTON X1 Y1 X2 Y2 [STEPS]   down at the start, STEPS moves (10 unless given, 1 to
//                                     1000) to the end, up there
//   wheel DELTA X Y                   a wheel turn (120 a notch; positive away from the user)
//   key CODE                          key down and up; keydown CODE and keyup CODE alone.
//                                     CODE: a virtual key number (1 to 254), a letter or digit,
//                                     or escape, enter, tab, space, left, up, right, down
//   wait MS                           the next event comes MS (0 to 60000) milliseconds later
//   mode BUTTON N                     the button's scroll mode (LBtnScrollMode or
//                                     RBtnScrollMode, 0 to 3; left or right only)
//
// Coordinates are -32768 to 32767. Every event is one tick of the playback apart
// (InputPlayback::kTickMs).
namespace krb {

struct ScrollModeChange {
    int button { 0 }; // 0 left, 1 right
    std::int16_t mode { 0 };
};

using ScriptAction = std::variant<platform::ui::InputStep, ScrollModeChange>;

struct InputScript {
    std::vector<ScriptAction> actions;
};

// Limits of a script file.
inline constexpr std::size_t kMaxScriptBytes = 1 << 20;
inline constexpr std::size_t kMaxScriptActions = 100000;

// Reads the script `text` of the file `name`: nullopt with "NAME:LINE: message" in `error` at
// the first line that is wrong.
std::optional<InputScript> parse_input_script(
    std::string const& name, std::string_view text, std::string& error);
// Reads and parses the file `path`; "PATH: cannot read ..." when it cannot be read.
std::optional<InputScript> read_input_script(std::string const& path, std::string& error);

// Plays the script into the viewer control of `control` from the message loop, scroll-mode
// changes through the control's properties. False when it did not end within `limit`.
bool play_input_script(
    platform::com::ControlContainer& control, InputScript const& script, std::chrono::milliseconds limit);

} // namespace krb
