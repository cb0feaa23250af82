#pragma once

#include "platform/base/wait.h"

// Events: waitable objects that a thread signals. A manual-reset event stays signalled and
// releases every wait until it is reset; an auto-reset event releases one wait and resets
// itself in the same step. Events have no names here. Any thread.
namespace platform::base {

enum class EventReset { Auto, Manual };
enum class EventState { NotSignalled, Signalled };

// A new event. Never fails (memory aside).
Handle create_event(EventReset reset, EventState initial_state);

// Signal and reset. False with ERROR_INVALID_HANDLE when `event` is empty or not an event.
bool set_event(Handle const& event);
bool reset_event(Handle const& event);

} // namespace platform::base
