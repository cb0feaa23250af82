/*
 * Exercises the thread handles of platform::base across several threads: starting running or
 * suspended, suspend counts, exit codes, priorities, ids, termination and the tracing of abnormal
 * ends. Workers are started with create_thread and held at waits on manual-reset events from
 * manual_event, so the main thread decides when each worker may move on. Results come back through
 * join, which blocks on the handle and then reads the exit code, and through atomics that the
 * workers write. Workers capture locals of the test by reference, so the tests wait for them to
 * end before returning.
 */
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/base/trace.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace base = platform::base;

namespace {

// Manual-reset and not signalled at first: once set, it releases every current and later wait on
// it until it is reset.
base::Handle manual_event()
{
    return base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
}

// Ends the thread behind `thread` and returns its exit code.
std::uint32_t join(base::Handle const& thread)
{
    // A wait answering WAIT_OBJECT_0 means the thread has ended; 0xDEAD is only the fallback for
    // when thread_exit_code yields no value.
    EXPECT_EQ(base::wait_for_single_object(thread, base::INFINITE), base::WAIT_OBJECT_0);
    return base::thread_exit_code(thread).value_or(0xDEAD);
}

TEST(Thread, RunsAndReportsItsExitCode)
{
    base::Handle go = manual_event();
    base::Handle thread = base::create_thread(
        [go] { return base::wait_for_single_object(go, base::INFINITE) == base::WAIT_OBJECT_0 ? 42u : 1u; },
        base::ThreadStart::Running);
    ASSERT_TRUE(thread);
    // While the worker is held at its wait on go, the exit code reads STILL_ACTIVE and a
    // zero-timeout wait on the handle times out.
    EXPECT_EQ(base::thread_exit_code(thread), base::STILL_ACTIVE);
    EXPECT_EQ(base::wait_for_single_object(thread, 0), base::WAIT_TIMEOUT);
    base::set_event(go);
    EXPECT_EQ(join(thread), 42u);
    // The handle stays signalled for every later wait.
    EXPECT_EQ(base::wait_for_single_object(thread, 0), base::WAIT_OBJECT_0);
}

TEST(Thread, CreatedSuspendedRunsAfterTheLastResume)
{
    std::atomic<bool> ran { false };
    base::Handle thread = base::create_thread(
        [&ran] {
            ran = true;
            return 7u;
        },
        base::ThreadStart::Suspended);
    ASSERT_TRUE(thread);
    // Suspend and resume return the count before the call: created suspended the count is 1, two
    // suspends raise it to 3, and it takes three resumes (answering 3, 2, 1) before the routine
    // runs.
    EXPECT_EQ(base::suspend_thread(thread), 1u);
    EXPECT_EQ(base::suspend_thread(thread), 2u);
    EXPECT_EQ(base::resume_thread(thread), 3u);
    EXPECT_EQ(base::resume_thread(thread), 2u);
    // With the count still at 1 the routine must not start within 20 ms.
    EXPECT_EQ(base::wait_for_single_object(thread, 20), base::WAIT_TIMEOUT);
    EXPECT_FALSE(ran);
    EXPECT_EQ(base::resume_thread(thread), 1u);
    EXPECT_EQ(join(thread), 7u);
    EXPECT_TRUE(ran);
}

TEST(Thread, SuspendTakesEffectAtTheNextWait)
{
    base::Handle first = manual_event();
    base::Handle second = manual_event();
    std::atomic<int> step { 0 };
    base::Handle thread = base::create_thread(
        [&] {
            base::wait_for_single_object(first, base::INFINITE);
            step = 1;
            base::wait_for_single_object(second, base::INFINITE);
            step = 2;
            return 0u;
        },
        base::ThreadStart::Running);
    // Suspended before either event is set; the 0 returned is the previous count.
    EXPECT_EQ(base::suspend_thread(thread), 0u);
    base::set_event(first);
    base::set_event(second);
    // Stopped at the entry of its next wait: it cannot end until resumed.
    EXPECT_EQ(base::wait_for_single_object(thread, 20), base::WAIT_TIMEOUT);
    // step may be 0 or 1 depending on where the thread stood, but 2 would mean it passed a wait
    // while suspended.
    EXPECT_NE(step.load(), 2);
    EXPECT_EQ(base::resume_thread(thread), 1u);
    join(thread);
    EXPECT_EQ(step.load(), 2);
}

TEST(Thread, SuspendingItselfStopsAtOnce)
{
    std::atomic<bool> after { false };
    base::Handle self_handle;
    base::Handle ready = manual_event();
    base::Handle thread = base::create_thread(
        [&] {
            base::wait_for_single_object(ready, base::INFINITE);
            base::suspend_thread(self_handle);
            after = true;
            return 0u;
        },
        base::ThreadStart::Running);
    // Assigned before ready is set, so the worker reads self_handle only after it holds the
    // thread.
    self_handle = thread;
    base::set_event(ready);
    // resume_thread returns the previous count: 0 means the worker has not suspended itself yet,
    // so sleep and retry; the first nonzero answer shows it stopped and also resumes it.
    while (base::resume_thread(thread) == 0)
        base::sleep(1);
    join(thread);
    EXPECT_TRUE(after);
}

TEST(Thread, CallsOnAnEndedThread)
{
    base::Handle thread = base::create_thread([] { return 3u; }, base::ThreadStart::Running);
    join(thread);
    // Cleared first, so the check below sees only the error this call sets.
    base::set_last_error(0);
    EXPECT_EQ(base::suspend_thread(thread), base::kSuspendFailed);
    EXPECT_EQ(base::get_last_error(), base::ERROR_ACCESS_DENIED);
    EXPECT_EQ(base::resume_thread(thread), base::kSuspendFailed);
    // On an ended thread terminate still reports success but leaves the recorded exit code at 3,
    // and setting a priority also succeeds.
    EXPECT_TRUE(base::terminate_thread(thread, 0xFFFFFFFF));
    EXPECT_EQ(base::thread_exit_code(thread), 3u);
    EXPECT_TRUE(base::set_thread_priority(thread, base::THREAD_PRIORITY_LOWEST));
}

TEST(Thread, PrioritiesAreRecorded)
{
    base::Handle go = manual_event();
    base::Handle thread = base::create_thread(
        [go] { return base::wait_for_single_object(go, base::INFINITE); }, base::ThreadStart::Running);
    EXPECT_EQ(base::thread_priority(thread), base::THREAD_PRIORITY_NORMAL);
    // Each of these values is accepted and read back unchanged.
    for (int priority : { -15, -2, -1, 0, 1, 2, 15 }) {
        EXPECT_TRUE(base::set_thread_priority(thread, priority));
        EXPECT_EQ(base::thread_priority(thread), priority);
    }
    base::set_last_error(0);
    // 7 is not among the accepted values: the call fails with ERROR_INVALID_PARAMETER and the
    // priority stays at the last accepted one, 15.
    EXPECT_FALSE(base::set_thread_priority(thread, 7));
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(base::thread_priority(thread), 15);
    base::set_event(go);
    join(thread);
}

TEST(Thread, HandlesOfTheWrongKind)
{
    base::Handle event = manual_event();
    base::Handle none;
    // An event handle and an empty handle are both refused by every thread call.
    for (base::Handle const* handle : { &event, &none }) {
        base::set_last_error(0);
        EXPECT_EQ(base::thread_id(*handle), 0u);
        EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_HANDLE);
        EXPECT_EQ(base::resume_thread(*handle), base::kSuspendFailed);
        EXPECT_EQ(base::suspend_thread(*handle), base::kSuspendFailed);
        EXPECT_FALSE(base::set_thread_priority(*handle, 0));
        EXPECT_EQ(base::thread_priority(*handle), base::THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_FALSE(base::thread_exit_code(*handle));
        EXPECT_FALSE(base::terminate_thread(*handle, 0));
    }
    base::Handle thread = base::create_thread([] { return 0u; }, base::ThreadStart::Running);
    base::set_last_error(0);
    // The reverse holds too: an event call on a thread handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(base::set_event(thread));
    EXPECT_EQ(base::get_last_error(), base::ERROR_INVALID_HANDLE);
    join(thread);
}

TEST(Thread, IdsAreDistinctAndKnownInside)
{
    std::atomic<std::uint32_t> inside { 0 };
    base::Handle thread = base::create_thread(
        [&inside] {
            inside = base::current_thread_id();
            return 0u;
        },
        base::ThreadStart::Running);
    join(thread);
    EXPECT_NE(inside.load(), 0u);
    // thread_id still answers after the thread has ended, and matches the id the routine read from
    // inside.
    EXPECT_EQ(inside.load(), base::thread_id(thread));
    EXPECT_NE(base::current_thread_id(), 0u);
    // The main thread's id differs from the worker's, and repeated calls agree.
    EXPECT_NE(base::current_thread_id(), inside.load());
    EXPECT_EQ(base::current_thread_id(), base::current_thread_id());
}

TEST(Thread, AWaitOnACopyOutlivesTheClose)
{
    base::Handle go = manual_event();
    base::Handle thread = base::create_thread(
        [go] {
            base::wait_for_single_object(go, base::INFINITE);
            return 5u;
        },
        base::ThreadStart::Running);
    base::Handle waiter_saw = manual_event();
    base::Handle waiter = base::create_thread(
        [copy = thread, waiter_saw] {
            std::uint32_t const result = base::wait_for_single_object(copy, base::INFINITE);
            base::set_event(waiter_saw);
            return result;
        },
        base::ThreadStart::Running);
    base::Handle keep = thread;
    // Closing one handle must not end a wait on another copy or lose the exit code, which keep
    // still reads as 5.
    thread.close();
    base::set_event(go);
    EXPECT_EQ(join(waiter), base::WAIT_OBJECT_0);
    EXPECT_EQ(base::thread_exit_code(keep), 5u);
}

TEST(Thread, RoutineGoesBeforeTheEndIsSignalled)
{
    auto sentinel = std::make_shared<int>(0);
    base::Handle thread = base::create_thread(
        [held = sentinel] { return static_cast<std::uint32_t>(*held); }, base::ThreadStart::Running);
    join(thread);
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(Thread, AnExceptionLeavingTheRoutineIsTracedAndGivesAllBits)
{
    base::TraceCapture trace;
    base::Handle thread = base::create_thread(
        []() -> std::uint32_t { throw std::runtime_error("x"); }, base::ThreadStart::Running);
    // An exception leaving the routine gives exit code 0xFFFFFFFF and a trace line.
    EXPECT_EQ(join(thread), 0xFFFFFFFFu);
    EXPECT_NE(trace.text().find("ended by an exception"), std::string::npos);
}

TEST(Thread, TerminateTracesResumesAndWaitsForTheEnd)
{
    base::TraceCapture trace;
    // Created suspended and then suspended again, so the count is 2; terminate still resumes the
    // thread and waits for it, so the handle is signalled at once afterwards. The routine runs to
    // its own end, so the exit code is its 9, not the value passed to terminate.
    base::Handle thread = base::create_thread([] { return 9u; }, base::ThreadStart::Suspended);
    base::suspend_thread(thread);
    EXPECT_TRUE(base::terminate_thread(thread, 0xFFFFFFFF));
    EXPECT_EQ(base::wait_for_single_object(thread, 0), base::WAIT_OBJECT_0);
    EXPECT_EQ(base::thread_exit_code(thread), 9u);
    EXPECT_NE(trace.text().find("terminate_thread"), std::string::npos);
}

TEST(Thread, TerminateWaitsForAThreadThatIsStillWorking)
{
    base::Handle go = manual_event();
    std::atomic<bool> finished { false };
    base::Handle thread = base::create_thread(
        [&] {
            base::wait_for_single_object(go, base::INFINITE);
            finished = true;
            return 1u;
        },
        base::ThreadStart::Running);
    // The helper sets go after 20 ms, while the main thread is already inside terminate_thread.
    base::Handle helper = base::create_thread(
        [go] {
            base::sleep(20);
            return base::set_event(go) ? 0u : 1u;
        },
        base::ThreadStart::Running);
    EXPECT_TRUE(base::terminate_thread(thread, 0xFFFFFFFF));
    // terminate_thread returned only after the routine had finished.
    EXPECT_TRUE(finished);
    join(helper);
}

TEST(Thread, TerminatingItselfIsRefused)
{
    base::Handle self_handle;
    base::Handle ready = manual_event();
    std::atomic<base::ErrorCode> error { 0 };
    base::Handle thread = base::create_thread(
        [&] {
            base::wait_for_single_object(ready, base::INFINITE);
            // A thread may not terminate itself: the call returns false with
            // ERROR_INVALID_PARAMETER, so the routine returns 0.
            bool const done = base::terminate_thread(self_handle, 1);
            error = base::get_last_error();
            return done ? 1u : 0u;
        },
        base::ThreadStart::Running);
    self_handle = thread;
    base::set_event(ready);
    EXPECT_EQ(join(thread), 0u);
    EXPECT_EQ(error.load(), base::ERROR_INVALID_PARAMETER);
}

} // namespace
