/*
 * Wraps one platform auto-reset event: set signals it, and wait blocks without limit, either
 * directly or through the thread's abortable wait, which can also end the wait by throwing
 * XnThreadAborted.
 */
#include "foundation/threads/xn_event.h"

#include "foundation/threads/xn_thread.h"
#include "platform/base/event.h"

namespace base = platform::base;

XnEvent::XnEvent()
    : m_event(base::create_event(base::EventReset::Auto, base::EventState::NotSignalled))
{ }

bool XnEvent::set()
{
    return base::set_event(m_event);
}

bool XnEvent::wait(XnThread* thread)
{
    std::uint32_t const result = thread ? thread->wait_for(m_event, base::INFINITE)
                                        : base::wait_for_single_object(m_event, base::INFINITE);
    return result == base::WAIT_OBJECT_0;
}
