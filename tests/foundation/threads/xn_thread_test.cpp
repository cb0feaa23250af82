/*
 * Checks XnThread without ever running a routine: modes that start() refuses, kModeNoThread, which
 * creates only the abort event, calls on an object that is not alive, the argument checks and
 * results of wait_for_multiple, sleep and check_abort with and without an abort event, and the
 * priority map.
 */
#include "foundation/threads/xn_thread.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/threads/xn_winapi.h"
#include "platform/base/event.h"

#include <gtest/gtest.h>
#include <vector>

namespace base = platform::base;

namespace {

// Never runs: these tests start no thread.
class Idle final : public XnThread {
public:
    std::uint32_t run() override { return 0; }
};

// count auto-reset events, none signalled, so a wait takes each signal only once.
std::vector<base::Handle> events(int count)
{
    std::vector<base::Handle> handles;
    for (int i = 0; i < count; ++i)
        handles.push_back(base::create_event(base::EventReset::Auto, base::EventState::NotSignalled));
    return handles;
}

TEST(XnThread, RefusedModesCreateNothing)
{
    // Modes 0, 4 and 99 leave the object untouched: no thread handle, mode still
    // kModeNeverStarted, and no abort event, so a wait on zero handles fails.
    for (std::uint32_t mode : { 0u, 4u, 99u }) {
        SCOPED_TRACE(mode);
        Idle thread;
        EXPECT_FALSE(thread.start(mode, 0));
        EXPECT_FALSE(thread.is_alive());
        EXPECT_FALSE(thread.handle());
        // No abort event either: the worker's waits fail.
        EXPECT_EQ(thread.wait_for_multiple(nullptr, 0, 0), base::WAIT_FAILED);
        EXPECT_EQ(thread.mode(), XnThread::kModeNeverStarted);
    }
}

// kModeNoThread makes start() return false but records the mode and creates the abort event. After
// that, every start is refused, even mode 1 again.
TEST(XnThread, ModeOneKeepsAnAbortEventAndNeverStarts)
{
    Idle thread;
    EXPECT_FALSE(thread.start(XnThread::kModeNoThread, 0));
    EXPECT_EQ(thread.mode(), XnThread::kModeNoThread);
    EXPECT_FALSE(thread.is_alive());
    for (std::uint32_t mode : { 1u, 2u, 3u })
        EXPECT_FALSE(thread.start(mode, 0));
    // The abort event exists: a wait on nothing but it times out.
    EXPECT_EQ(thread.wait_for_multiple(nullptr, 0, 0), base::WAIT_TIMEOUT);
}

// On an object that never started, wait() and stop() succeed at once because there is nothing to
// wait for; every call that needs a live thread returns false.
TEST(XnThread, OperationsOnAThreadThatIsNotAlive)
{
    Idle thread;
    EXPECT_TRUE(thread.wait(0));
    EXPECT_TRUE(thread.wait(10));
    EXPECT_FALSE(thread.suspend());
    EXPECT_FALSE(thread.resume());
    EXPECT_FALSE(thread.abort());
    EXPECT_FALSE(thread.terminate());
    EXPECT_TRUE(thread.stop(10));
    EXPECT_FALSE(thread.is_running());
    EXPECT_FALSE(thread.set_priority(1));
}

// The abort event is added to every wait, so 64 handles are refused before any waiting, with
// ERROR_INVALID_PARAMETER. A negative count and a null array with count 1 are refused too.
TEST(XnThread, WaitForMultipleRefusalsAndTimeOut)
{
    Idle thread;
    thread.start(XnThread::kModeNoThread, 0);
    auto const handles = events(64);
    // Refused at once, even without a time limit.
    base::set_last_error(0);
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), 64, base::INFINITE), base::WAIT_FAILED);
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), -1, base::INFINITE), base::WAIT_FAILED);
    EXPECT_EQ(thread.wait_for_multiple(nullptr, 1, base::INFINITE), base::WAIT_FAILED);
    // 63 handles and the abort event fill the platform's 64.
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), 63, 0), base::WAIT_TIMEOUT);
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), 3, 20), base::WAIT_TIMEOUT);
    EXPECT_EQ(thread.wait_for(handles[0], 0), base::WAIT_TIMEOUT);
    base::set_event(handles[2]);
    base::set_event(handles[5]);
    // With handles 2 and 5 signalled, the lowest index, 2, is returned and its auto-reset signal
    // is used up, so the next wait returns 5.
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), 10, base::INFINITE), 2u);
    EXPECT_EQ(thread.wait_for_multiple(handles.data(), 10, 0), 5u);
    base::Handle const empty[1];
    // A default-constructed handle in the array makes the wait fail instead of time out.
    EXPECT_EQ(thread.wait_for_multiple(empty, 1, 0), base::WAIT_FAILED);
}

TEST(XnThread, SleepWithoutAbortEventThrowsXnWINAPI)
{
    // Not started, so there is no abort event: sleep() and check_abort() throw XnWINAPI with
    // ERROR_INVALID_HANDLE, while check_abort(nullptr) checks nothing.
    Idle thread;
    try {
        thread.sleep(0);
        FAIL() << "no exception";
    } catch (XnWINAPI const& e) {
        EXPECT_EQ(e.code(), base::ERROR_INVALID_HANDLE);
    }
    EXPECT_THROW(XnThread::check_abort(&thread), XnWINAPI);
    EXPECT_NO_THROW(XnThread::check_abort(nullptr));
}

TEST(XnThread, SleepTimesOutQuietly)
{
    Idle thread;
    // kModeNoThread creates the abort event, so sleep() just times out and nothing throws.
    thread.start(XnThread::kModeNoThread, 0);
    EXPECT_NO_THROW(thread.sleep(0));
    EXPECT_NO_THROW(thread.sleep(10));
    EXPECT_NO_THROW(XnThread::check_abort(&thread));
}

// Values -2 to 2 pass through unchanged, -3 and 3 become -15 and 15, and anything else becomes 0.
TEST(XnThread, PriorityMap)
{
    struct {
        std::int32_t library;
        std::int32_t platform;
    } const cases[] = {
        { -3, -15 },
        { -2, -2 },
        { -1, -1 },
        { 0, 0 },
        { 1, 1 },
        { 2, 2 },
        { 3, 15 },
        { 4, 0 },
        { -4, 0 },
        { 15, 0 },
        { -15, 0 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(XnThread::map_priority(c.library), c.platform) << c.library;
}

} // namespace
