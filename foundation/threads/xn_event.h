#pragma once

#include "platform/base/wait.h"

class XnThread;

// An auto-reset event without a name, not signalled at first: each set() releases one wait.
// The viewer's request queues derive from it. Any thread may set and wait.
class XnEvent {
public:
    XnEvent();
    virtual ~XnEvent() = default;
    XnEvent(XnEvent const&) = delete;
    XnEvent& operator=(XnEvent const&) = delete;

    // Signals the event: one waiter goes on, and the event resets itself. False only when the
    // platform call fails.
    bool set();

    // Waits without limit. With `thread` (the calling worker), through thread->wait_for, so
    // that the thread's abort throws XnThreadAborted. True when the event was signalled,
    // false when the wait failed.
    bool wait(XnThread* thread);

    // The event's handle, for waits on several objects (XnThread::wait_for_multiple).
    platform::base::Handle const& handle() const { return m_event; }

private:
    platform::base::Handle m_event;
};
