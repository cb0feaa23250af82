/*
 * Tests events made by create_event. An auto-reset event is used up by the first successful wait,
 * while a manual one stays signalled until reset_event, and setting either twice releases no extra
 * wait. An empty Handle makes set and reset fail with ERROR_INVALID_HANDLE, and copies of a Handle
 * share one event that still works after one copy is closed. Waits use a timeout of 0, so a wrong
 * state fails the test instead of blocking it.
 */
#include "platform/base/event.h"

#include <gtest/gtest.h>

namespace base = platform::base;

namespace {

struct StateCase {
    base::EventReset reset;
    base::EventState initial;
    std::uint32_t first_wait;
    std::uint32_t second_wait;
};

TEST(Event, InitialStateAndReset)
{
    StateCase const cases[] = {
        { base::EventReset::Auto, base::EventState::Signalled, base::WAIT_OBJECT_0, base::WAIT_TIMEOUT },
        { base::EventReset::Manual, base::EventState::Signalled, base::WAIT_OBJECT_0, base::WAIT_OBJECT_0 },
        { base::EventReset::Auto, base::EventState::NotSignalled, base::WAIT_TIMEOUT, base::WAIT_TIMEOUT },
        { base::EventReset::Manual, base::EventState::NotSignalled, base::WAIT_TIMEOUT, base::WAIT_TIMEOUT },
    };
    for (auto const& c : cases) {
        // Each case is labelled as ten times the reset kind's number plus the initial state's
        // number, so a failure shows which row it came from.
        SCOPED_TRACE(static_cast<int>(c.reset) * 10 + static_cast<int>(c.initial));
        base::Handle event = base::create_event(c.reset, c.initial);
        ASSERT_TRUE(event);
        EXPECT_EQ(base::wait_for_single_object(event, 0), c.first_wait);
        EXPECT_EQ(base::wait_for_single_object(event, 0), c.second_wait);
    }
}

TEST(Event, ManualStaysSignalledUntilReset)
{
    base::Handle event = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    ASSERT_TRUE(base::set_event(event));
    ASSERT_TRUE(base::set_event(event));
    EXPECT_EQ(base::wait_for_single_object(event, 0), base::WAIT_OBJECT_0);
    // The INFINITE wait returns at once because the manual event is still signalled after the
    // zero-length wait above.
    EXPECT_EQ(base::wait_for_single_object(event, base::INFINITE), base::WAIT_OBJECT_0);
    ASSERT_TRUE(base::reset_event(event));
    EXPECT_EQ(base::wait_for_single_object(event, 0), base::WAIT_TIMEOUT);
}

TEST(Event, AutoSetTwiceReleasesOneWait)
{
    base::Handle event = base::create_event(base::EventReset::Auto, base::EventState::NotSignalled);
    ASSERT_TRUE(base::set_event(event));
    ASSERT_TRUE(base::set_event(event));
    EXPECT_EQ(base::wait_for_single_object(event, 0), base::WAIT_OBJECT_0);
    EXPECT_EQ(base::wait_for_single_object(event, 0), base::WAIT_TIMEOUT);
}

TEST(Event, EmptyHandleFails)
{
    base::Handle none;
    // Clearing the last error first shows that set_event itself stored ERROR_INVALID_HANDLE and
    // that the code is not left over from an earlier call.
    base::set_last_error(0);
    EXPECT_FALSE(base::set_event(none));
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_HANDLE);
    base::set_last_error(0);
    EXPECT_FALSE(base::reset_event(none));
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_HANDLE);
}

TEST(Event, CopiesShareOneObjectAndOutliveAClose)
{
    base::Handle event = base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
    base::Handle copy = event;
    EXPECT_TRUE(copy == event);
    event.close();
    EXPECT_FALSE(event);
    ASSERT_TRUE(base::set_event(copy));
    EXPECT_EQ(base::wait_for_single_object(copy, 0), base::WAIT_OBJECT_0);
}

} // namespace
