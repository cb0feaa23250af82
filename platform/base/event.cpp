/*
 * Events are WaitObjects whose state is a single flag, guarded by the shared wait_lock().
 * set_event and reset_event find the EventObject behind a Handle and change the flag under that
 * lock; setting it also wakes the waiters. A wait that is released calls consume_locked, which is
 * the step that turns an auto-reset event back off.
 */
#include "platform/base/event.h"

#include "platform/base/wait_object.h"

namespace platform::base {

namespace {

class EventObject final : public WaitObject {
public:
    EventObject(EventReset reset, EventState state)
        : m_reset(reset)
        , m_signalled(state == EventState::Signalled)
    { }

    bool is_signalled_locked() const override { return m_signalled; }
    void consume_locked() override
    {
        // Cleared in the same locked step that releases a wait, so each set of an auto-reset event
        // lets exactly one wait through.
        if (m_reset == EventReset::Auto) m_signalled = false;
    }

    void set_locked()
    {
        m_signalled = true;
        wake_waiters_locked();
    }
    void reset_locked() { m_signalled = false; }

private:
    EventReset const m_reset;
    bool m_signalled;
};

EventObject* event_of(Handle const& handle)
{
    // The cast gives null for a handle that holds some other kind of object, and also for an empty
    // one; either way the last error is set to ERROR_INVALID_HANDLE.
    auto* event = dynamic_cast<EventObject*>(handle.object().get());
    if (!event) set_last_error(ERROR_INVALID_HANDLE);
    return event;
}

} // namespace

Handle create_event(EventReset reset, EventState initial_state)
{
    return Handle(std::make_shared<EventObject>(reset, initial_state));
}

bool set_event(Handle const& event)
{
    EventObject* object = event_of(event);
    if (!object) return false;
    std::lock_guard lock(wait_lock());
    object->set_locked();
    return true;
}

bool reset_event(Handle const& event)
{
    EventObject* object = event_of(event);
    if (!object) return false;
    std::lock_guard lock(wait_lock());
    object->reset_locked();
    return true;
}

} // namespace platform::base
