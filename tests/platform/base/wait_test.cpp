/*
 * Checks the single-thread rules of wait_for_multiple_objects and wait_for_single_object: the
 * lowest signalled index wins and only that object is consumed, a handle listed twice answers its
 * first position, refused calls fail at once and set the last error, and timeouts and sleep last
 * at least their time.
 */
#include "platform/base/event.h"
#include "platform/base/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace base = platform::base;

namespace {

// Auto-reset, not signalled unless asked: a wait that it satisfies resets it.
base::Handle auto_event(base::EventState state = base::EventState::NotSignalled)
{
    return base::create_event(base::EventReset::Auto, state);
}

TEST(Wait, LowestSignalledIndexIsTakenAndOnlyItIsConsumed)
{
    std::vector<base::Handle> handles { auto_event(), auto_event(base::EventState::Signalled),
        auto_event(base::EventState::Signalled) };
    // Indexes 1 and 2 are set: the first wait takes 1 and leaves 2, the next takes 2, then none is
    // left.
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(base::wait_for_multiple_objects(handles, base::INFINITE), base::WAIT_OBJECT_0 + 2);
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_TIMEOUT);
    ASSERT_TRUE(base::set_event(handles[0]));
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 10), base::WAIT_OBJECT_0);
}

TEST(Wait, SameObjectTwiceAnswersTheFirstIndex)
{
    base::Handle event = auto_event(base::EventState::Signalled);
    std::vector<base::Handle> handles { auto_event(), event, event };
    // Indexes 1 and 2 are one event: the wait answers 1, and that one consumption empties both.
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(base::wait_for_multiple_objects(handles, 0), base::WAIT_TIMEOUT);
}

// One refusal case: count is how many events to create, with_empty_handle closes the second one,
// and want and error are the expected answer and last error.
struct FailureCase {
    char const* name;
    size_t count;
    bool with_empty_handle;
    std::uint32_t want;
    base::ErrorCode error;
};

TEST(Wait, Refusals)
{
    FailureCase const cases[] = {
        { "no handles", 0, false, base::WAIT_FAILED, base::ERROR_INVALID_PARAMETER },
        { "65 handles", 65, false, base::WAIT_FAILED, base::ERROR_INVALID_PARAMETER },
        { "an empty handle", 3, true, base::WAIT_FAILED, base::ERROR_INVALID_HANDLE },
        { "64 handles are allowed", 64, false, base::WAIT_TIMEOUT, 0 },
        { "one handle", 1, false, base::WAIT_TIMEOUT, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<base::Handle> handles;
        for (size_t i = 0; i < c.count; ++i)
            handles.push_back(auto_event());
        // Closing handles[1] leaves an empty handle in the middle of the list.
        if (c.with_empty_handle) handles[1].close();
        base::set_last_error(0);
        // A refused wait must answer at once even without a time limit.
        std::uint32_t const timeout = c.want == base::WAIT_FAILED ? base::INFINITE : 0;
        EXPECT_EQ(base::wait_for_multiple_objects(handles, timeout), c.want);
        EXPECT_EQ(base::get_last_error(), c.error);
    }
}

TEST(Wait, TimeoutAnswersAfterTheTimeLimit)
{
    base::Handle event = auto_event();
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_EQ(base::wait_for_single_object(event, 30), base::WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
}

TEST(Wait, SleepLastsAtLeastItsTime)
{
    auto const begin = std::chrono::steady_clock::now();
    base::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
    // A zero sleep only has to return.
    base::sleep(0);
}

} // namespace
