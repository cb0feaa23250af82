/*
 * Runs XnThread routines on real threads. Each test wraps a lambda in a Worker, starts it, and
 * uses platform events to learn where the routine is blocked before the owner calls abort,
 * suspend, stop, terminate or set_priority. The exit code read back from the thread handle shows
 * how run() ended. The last tests cover lifetime races at the routine's end and XnEvent waits,
 * with and without a thread.
 */
#include "foundation/threads/xn_event.h"
#include "foundation/threads/xn_thread.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/threads/xn_winapi.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace base = platform::base;
using namespace std::chrono_literals;

namespace {

// Far longer than any wake-up takes, far shorter than the waits being cut short.
constexpr auto kPrompt = 2s;

// An XnThread whose run() calls a stored lambda with the thread itself, so the lambda can use the
// thread's own sleep and wait calls, which watch its abort event.
class Worker : public XnThread {
public:
    using Body = std::function<std::uint32_t(Worker&)>;
    explicit Worker(Body body)
        : m_body(std::move(body))
    { }
    // stop(0) ends a routine that a failed assertion left blocked, before m_body, which that
    // routine may still be using, is destroyed.
    ~Worker() override { stop(0); }

    std::uint32_t run() override { return m_body(*this); }
    // value_or(0xDEAD) gives a marker that none of the tests expect, so a handle with no readable
    // exit code fails the comparison instead of matching 0.
    std::uint32_t exit_code() const { return base::thread_exit_code(handle()).value_or(0xDEAD); }

private:
    Body m_body;
};

// Manual reset: once set, the event stays set, so every waiter is released, including any that
// begins waiting later.
base::Handle manual_event()
{
    return base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
}

// A plain platform wait without a limit. It does not go through XnThread, so an abort cannot cut
// it short; the test has to set the event.
void block_on(base::Handle const& event)
{
    base::wait_for_single_object(event, base::INFINITE);
}

// One object runs twice, once in each mode. After wait() returns, start() accepts it again, and
// the exit code equals the run count: 1, then 2.
TEST(XnThreadRun, BothThreadModesRunAndCanStartAgainAfterTheEnd)
{
    std::atomic<int> runs { 0 };
    Worker worker([&](Worker&) { return static_cast<std::uint32_t>(++runs); });
    for (std::uint32_t mode : { XnThread::kModeRuntime, XnThread::kModePlatform }) {
        ASSERT_TRUE(worker.start(mode, 0));
        EXPECT_EQ(worker.mode(), mode);
        // wait(0) waits without a limit: it returns true only after the routine has ended, while
        // wait(20) in WaitWithALimitTimesOut gives up.
        EXPECT_TRUE(worker.wait(0));
        EXPECT_FALSE(worker.is_alive());
        EXPECT_FALSE(worker.is_running());
        EXPECT_EQ(worker.exit_code(), static_cast<std::uint32_t>(runs.load()));
    }
    EXPECT_EQ(runs.load(), 2);
}

TEST(XnThreadRun, ARefusedModeLeavesTheObjectStartable)
{
    Worker worker([](Worker&) { return 5u; });
    // Mode 4 is refused; the following start must still succeed, so a refusal leaves nothing half
    // set up.
    EXPECT_FALSE(worker.start(4, 0));
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    worker.wait(0);
    EXPECT_EQ(worker.exit_code(), 5u);
}

// Ways run() can end, each with its exit code: a return keeps its value; XnThreadAborted and
// XnWINAPI give 0; a std::runtime_error or an int gives 0xFFFFFFFF.
TEST(XnThreadRun, ExitCodesOfRunOutcomes)
{
    struct {
        char const* name;
        Worker::Body body;
        std::uint32_t exit_code;
    } const cases[] = {
        { "normal", [](Worker&) { return 1234u; }, 1234u },
        { "XnThreadAborted", [](Worker&) -> std::uint32_t { throw XnThreadAborted(); }, 0u },
        { "another XnException", [](Worker&) -> std::uint32_t { throw XnWINAPI(5); }, 0u },
        { "std::runtime_error", [](Worker&) -> std::uint32_t { throw std::runtime_error("x"); },
            0xFFFFFFFFu },
        { "an int", [](Worker&) -> std::uint32_t { throw 7; }, 0xFFFFFFFFu },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Worker worker(c.body);
        ASSERT_TRUE(worker.start(XnThread::kModePlatform, 0));
        EXPECT_TRUE(worker.wait(0));
        EXPECT_EQ(worker.exit_code(), c.exit_code);
    }
}

TEST(XnThreadRun, AStartedThreadCannotStartTwice)
{
    base::Handle release = manual_event();
    // The routine holds on release, so it is still alive when start() is called a second time.
    Worker worker([&](Worker&) {
        block_on(release);
        return 0u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    EXPECT_TRUE(worker.is_alive());
    EXPECT_FALSE(worker.start(XnThread::kModeRuntime, 0));
    base::set_event(release);
    EXPECT_TRUE(worker.wait(0));
}

// abort() must wake a 60-second sleep within kPrompt. The routine records the XnThreadAborted and
// rethrows it, so the exit code is the aborted 0 and not the 1 it would return.
TEST(XnThreadAbort, AbortDuringALongSleepEndsPromptly)
{
    base::Handle sleeping = manual_event();
    std::atomic<bool> aborted { false };
    Worker worker([&](Worker& self) -> std::uint32_t {
        base::set_event(sleeping);
        try {
            self.sleep(60000);
        } catch (XnThreadAborted const&) {
            aborted = true;
            throw;
        }
        return 1;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    // The event is set just before sleep(), so the abort arrives during the sleep or just before
    // it; either way the sleep must throw.
    block_on(sleeping);
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.abort());
    EXPECT_TRUE(worker.wait(0));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kPrompt);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(worker.exit_code(), 0u);
}

// Counts terminate() calls; the thread itself behaves.
class CountingWorker final : public Worker {
public:
    using Worker::Worker;
    // Counts the call, then does the normal terminate, so the test can prove that stop() never got
    // this far.
    bool terminate() override
    {
        ++terminations;
        return Worker::terminate();
    }
    std::atomic<int> terminations { 0 };
};

// stop(0) first asks the routine to abort. Because the routine is in sleep(), which watches the
// abort event, it ends by itself: no terminate() call, and the exit code is 0.
TEST(XnThreadAbort, StopZeroAfterACooperativeAbortNeverTerminates)
{
    base::Handle sleeping = manual_event();
    CountingWorker worker([&](Worker& self) {
        base::set_event(sleeping);
        self.sleep(60000);
        return 1u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    block_on(sleeping);
    EXPECT_TRUE(worker.stop(0));
    EXPECT_EQ(worker.terminations.load(), 0);
    EXPECT_EQ(worker.exit_code(), 0u);
}

// The routine is suspended three times. abort() must bring the suspend count back to 0, or the
// thread could never reach sleep() and see the abort, and wait(60000) would time out.
TEST(XnThreadAbort, AbortResumesAThreadSuspendedThreeTimes)
{
    base::Handle gate = manual_event();
    Worker worker([&](Worker& self) {
        block_on(gate);
        self.sleep(60000);
        return 1u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(worker.suspend());
    // The routine is still blocked on gate, inside a plain platform wait, when it is suspended.
    EXPECT_FALSE(worker.is_running());
    // Its next wait cannot begin until the suspend count is back to 0.
    base::set_event(gate);
    auto const begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.abort());
    EXPECT_TRUE(worker.wait(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kPrompt);
    EXPECT_EQ(worker.exit_code(), 0u);
}

// suspend() and resume() return true while the thread is alive. The thread runs again only when
// the count drops from 1 to 0. Once the routine has ended, both return false.
TEST(XnThreadAbort, SuspendAndResumeFollowTheSuspendCount)
{
    base::Handle release = manual_event();
    Worker worker([&](Worker&) {
        block_on(release);
        return 0u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    // Wait until the thread reports running, so the false results after suspend() come from the
    // suspension and not from a thread that has not started yet.
    while (!worker.is_running())
        base::sleep(1);
    EXPECT_TRUE(worker.suspend());
    EXPECT_TRUE(worker.suspend());
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(worker.resume()); // previous count 2: still suspended
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(worker.resume()); // previous count 1: runs
    EXPECT_TRUE(worker.is_running());
    base::set_event(release);
    EXPECT_TRUE(worker.wait(0));
    EXPECT_FALSE(worker.suspend());
    EXPECT_FALSE(worker.resume());
}

// ready and the abort are both signalled before any wait begins. wait_for_multiple returns index 1
// (ready) rather than throwing; the following wait_for on ready then throws.
TEST(XnThreadAbort, HandleAndAbortBothSignalledGiveTheIndexThenTheThrow)
{
    base::Handle go = manual_event();
    // Auto reset: the first wait uses up the signal on ready, so the second wait_for has only the
    // abort left to see.
    base::Handle ready = base::create_event(base::EventReset::Auto, base::EventState::NotSignalled);
    base::Handle other = base::create_event(base::EventReset::Auto, base::EventState::NotSignalled);
    std::atomic<std::uint32_t> first { 0xDEAD };
    std::atomic<bool> second_threw { false };
    Worker worker([&](Worker& self) -> std::uint32_t {
        block_on(go);
        base::Handle const handles[] = { other, ready };
        first = self.wait_for_multiple(handles, 2, base::INFINITE);
        try {
            self.wait_for(ready, base::INFINITE);
        } catch (XnThreadAborted const&) {
            second_threw = true;
            throw;
        }
        return 1;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    base::set_event(ready);
    // The abort is requested while the routine still holds on go, so both ready and the abort are
    // pending when the first wait starts.
    EXPECT_TRUE(worker.abort());
    base::set_event(go);
    EXPECT_TRUE(worker.wait(0));
    EXPECT_EQ(first.load(), 1u);
    EXPECT_TRUE(second_threw);
    EXPECT_EQ(worker.exit_code(), 0u);
}

// A single abort stays in force. check_abort, a wait_for_multiple on no handles and
// sleep(INFINITE) each throw; catching does not clear it. The routine then returns 9 normally, so
// the exit code is 9, not 0.
TEST(XnThreadAbort, EveryLaterWaitThrowsOnceAborted)
{
    base::Handle go = manual_event();
    std::atomic<int> throws { 0 };
    Worker worker([&](Worker& self) {
        block_on(go);
        for (int i = 0; i < 3; ++i) {
            try {
                if (i == 0)
                    XnThread::check_abort(&self);
                else if (i == 1)
                    self.wait_for_multiple(nullptr, 0, base::INFINITE);
                else
                    self.sleep(base::INFINITE);
            } catch (XnThreadAborted const&) {
                ++throws;
            }
        }
        return 9u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    // Called before go is set, so all three calls find the abort already pending.
    worker.abort();
    base::set_event(go);
    EXPECT_TRUE(worker.wait(0));
    EXPECT_EQ(throws.load(), 3);
    EXPECT_EQ(worker.exit_code(), 9u);
}

TEST(XnThreadAbort, WaitWithALimitTimesOut)
{
    base::Handle release = manual_event();
    Worker worker([&](Worker&) {
        block_on(release);
        return 0u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    // The routine is blocked, so a 20 ms limit expires and wait() returns false.
    EXPECT_FALSE(worker.wait(20));
    base::set_event(release);
    EXPECT_TRUE(worker.wait(0));
}

TEST(XnThreadAbort, TerminateAbortsAndWaitsForTheEnd)
{
    base::Handle sleeping = manual_event();
    Worker worker([&](Worker& self) {
        base::set_event(sleeping);
        self.sleep(60000);
        return 1u;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    block_on(sleeping);
    // terminate() returns true only once the thread has ended, so is_alive() is already false. A
    // second terminate() finds nothing alive and returns false.
    EXPECT_TRUE(worker.terminate());
    EXPECT_FALSE(worker.is_alive());
    EXPECT_FALSE(worker.terminate());
}

TEST(XnThreadPriority, StartAndSetPriorityRecordTheMappedValue)
{
    base::Handle release = manual_event();
    Worker worker([&](Worker&) {
        block_on(release);
        return 0u;
    });
    // Priorities are mapped: 3 becomes TIME_CRITICAL, -3 becomes IDLE, and 42, outside the range,
    // becomes NORMAL. After the routine ends, set_priority() returns false.
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 3));
    EXPECT_EQ(base::thread_priority(worker.handle()), base::THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(worker.set_priority(-3));
    EXPECT_EQ(base::thread_priority(worker.handle()), base::THREAD_PRIORITY_IDLE);
    EXPECT_TRUE(worker.set_priority(42));
    EXPECT_EQ(base::thread_priority(worker.handle()), base::THREAD_PRIORITY_NORMAL);
    base::set_event(release);
    worker.wait(0);
    EXPECT_FALSE(worker.set_priority(1));
}

// The owner's calls race with the end of the routine: no call may touch a released handle,
// and the object may go as soon as is_alive() or wait() has seen the end (ThreadSanitizer and
// AddressSanitizer watch these).
TEST(XnThreadLifetime, OwnerCallsRaceWithTheEnd)
{
    // 200 rounds widen the window in which the owner's calls overlap the routine's end.
    for (int i = 0; i < 200; ++i) {
        Worker worker([](Worker&) { return 0u; });
        ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
        // Each call here may run while the routine is ending; the results are not checked, only
        // that the calls touch no released handle.
        while (worker.is_alive()) {
            worker.set_priority(1);
            worker.is_running();
            worker.abort();
        }
        // is_alive() has already seen the end, so stop(10) must report success without timing out.
        EXPECT_TRUE(worker.stop(10));
    }
}

TEST(XnThreadLifetime, TheObjectMayGoOnceItIsNoLongerAlive)
{
    for (int i = 0; i < 200; ++i) {
        auto worker = std::make_unique<Worker>([](Worker&) { return 0u; });
        ASSERT_TRUE(worker->start(XnThread::kModeRuntime, 0));
        while (worker->is_alive())
            std::this_thread::yield();
        // Destroyed as soon as is_alive() turns false. The destructor's stop(0) must not touch
        // anything the ending thread still uses.
        worker.reset();
    }
}

TEST(XnThreadLifetime, TheObjectMayGoOnceWaitHasReturned)
{
    for (int i = 0; i < 200; ++i) {
        auto worker = std::make_unique<Worker>([](Worker& self) {
            // sleep(0) makes the routine use the abort event once, in platform mode, just before
            // it ends.
            self.sleep(0);
            return 0u;
        });
        ASSERT_TRUE(worker->start(XnThread::kModePlatform, 0));
        ASSERT_TRUE(worker->wait(0));
        worker.reset();
    }
}

// One set() releases exactly one of two waiters. The first waiter reads generation 1 before woken
// counts it; the second can only be woken by the second set(), after generation is 2. So seen_sum
// is 1 + 2 = 3; if the first set() had woken both, the sum would be 2.
TEST(XnEvent, OneSetReleasesExactlyOneOfTwoWaiters)
{
    XnEvent event;
    std::atomic<int> generation { 0 };
    std::atomic<int> woken { 0 };
    std::atomic<int> seen_sum { 0 };
    auto body = [&](Worker& self) {
        bool const signalled = event.wait(&self);
        seen_sum += generation.load();
        ++woken;
        return signalled ? 1u : 0u;
    };
    Worker first(body);
    Worker second(body);
    ASSERT_TRUE(first.start(XnThread::kModeRuntime, 0));
    ASSERT_TRUE(second.start(XnThread::kModeRuntime, 0));
    generation = 1;
    event.set();
    // The test waits for the first wake before checking the event, so the signal has had time to
    // be used up.
    while (woken.load() < 1)
        base::sleep(1);
    // Consumed by the one waiter it released.
    EXPECT_EQ(base::wait_for_single_object(event.handle(), 0), base::WAIT_TIMEOUT);
    generation = 2;
    event.set();
    EXPECT_TRUE(first.wait(0));
    EXPECT_TRUE(second.wait(0));
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(seen_sum.load(), 3);
    EXPECT_EQ(first.exit_code(), 1u);
    EXPECT_EQ(second.exit_code(), 1u);
}

TEST(XnEvent, AWaitWithTheThreadThrowsOnAbort)
{
    XnEvent event;
    base::Handle waiting = manual_event();
    std::atomic<bool> aborted { false };
    Worker worker([&](Worker& self) -> std::uint32_t {
        base::set_event(waiting);
        try {
            // Passing the thread makes the XnEvent wait also watch that thread's abort event, so
            // the abort surfaces here as XnThreadAborted.
            event.wait(&self);
        } catch (XnThreadAborted const&) {
            aborted = true;
            throw;
        }
        return 1;
    });
    ASSERT_TRUE(worker.start(XnThread::kModeRuntime, 0));
    block_on(waiting);
    worker.abort();
    EXPECT_TRUE(worker.wait(0));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(worker.exit_code(), 0u);
}

TEST(XnEvent, AWaitWithoutAThreadIsReleasedBySet)
{
    XnEvent event;
    // A plain platform thread with no XnThread: wait(nullptr) watches only the event.
    base::Handle waiter
        = base::create_thread([&] { return event.wait(nullptr) ? 1u : 0u; }, base::ThreadStart::Running);
    event.set();
    ASSERT_EQ(base::wait_for_single_object(waiter, base::INFINITE), base::WAIT_OBJECT_0);
    EXPECT_EQ(base::thread_exit_code(waiter), 1u);
    // No one is waiting now, so the signal stays until the next wait, and the owner's own
    // wait(nullptr) returns true at once.
    event.set();
    EXPECT_TRUE(event.wait(nullptr));
}

} // namespace
