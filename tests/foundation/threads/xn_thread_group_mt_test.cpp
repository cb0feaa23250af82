/*
 * Runs XnThreadGroup against real threads. Member wraps a function body and records in Visits each
 * start, abort and set_priority call the group makes on it, so tests can see the order of members
 * and that every member is reached even after failures. The tests cover ownership on add, the
 * empty group, the prompt abort of threads blocked in each abortable wait, and clearing that never
 * deletes the object of a running thread, whether that thread ignores its abort or clears its own
 * group. wait(0) acts as a wait without a time limit.
 */
#include "foundation/threads/xn_event.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/threads/xn_thread_group.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/base/trace.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base = platform::base;
using namespace std::chrono_literals;

namespace {

// The upper bound for stopping all sixteen blocked threads, far below their 60-second waits.
constexpr auto kPrompt = 2s;

// A manual-reset event that starts unsignalled, so once it is set it stays set for every waiter.
base::Handle manual_event()
{
    return base::create_event(base::EventReset::Manual, base::EventState::NotSignalled);
}

// The ids of the members in the order the group reached them.
struct Visits {
    // The lock guards ids; take returns the list and leaves it empty for the next group call.
    std::mutex lock;
    std::vector<std::int32_t> ids;
    void add(std::int32_t id)
    {
        std::lock_guard guard(lock);
        ids.push_back(id);
    }
    std::vector<std::int32_t> take()
    {
        std::lock_guard guard(lock);
        return std::exchange(ids, {});
    }
};

class Member : public XnThread {
public:
    using Body = std::function<std::uint32_t(Member&)>;
    // visits and destroyed are optional, and a null pointer turns off recording or the destruction
    // flag.
    Member(std::int32_t id, Body body, Visits* visits = nullptr, std::atomic<bool>* destroyed = nullptr)
        : m_id(id)
        , m_body(std::move(body))
        , m_visits(visits)
        , m_destroyed(destroyed)
    { }
    ~Member() override
    {
        // Stops the thread before the object goes, then raises the flag that the ownership tests
        // check.
        stop(0);
        if (m_destroyed) *m_destroyed = true;
    }

    std::uint32_t run() override { return m_body(*this); }
    bool start(std::uint32_t mode, std::int32_t priority) override
    {
        // Records the visit before delegating, so a member is listed even when its call fails.
        visit();
        return XnThread::start(mode, priority);
    }
    bool abort() override
    {
        visit();
        return XnThread::abort();
    }
    bool set_priority(std::int32_t priority) override
    {
        visit();
        return XnThread::set_priority(priority);
    }

private:
    void visit()
    {
        if (m_visits) m_visits->add(m_id);
    }

    std::int32_t m_id;
    Body m_body;
    Visits* m_visits;
    std::atomic<bool>* m_destroyed;
};

// The sleep can be aborted, and an abort ends it with an exception. So 1 is returned only if the
// full minute passes; the aborted threads in these tests end with code 0.
std::uint32_t sleep_until_aborted(Member& self)
{
    self.sleep(60000);
    return 1;
}

TEST(XnThreadGroup, MembersAreVisitedInAscendingSignedIdOrder)
{
    Visits visits;
    XnThreadGroup group;
    // The lowest int32 is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in int.
    for (std::int32_t id : { 7, -5, 0, 1000, -2147483647 - 1 })
        ASSERT_TRUE(group.add(id, new Member(id, sleep_until_aborted, &visits)));
    std::vector<std::int32_t> const order { -2147483647 - 1, -5, 0, 7, 1000 };
    // start, set_priority and abort each visit the members in ascending signed order, whatever the
    // order of adding.
    EXPECT_TRUE(group.start(XnThread::kModeRuntime, 0));
    EXPECT_EQ(visits.take(), order);
    EXPECT_TRUE(group.set_priority(1));
    EXPECT_EQ(visits.take(), order);
    EXPECT_TRUE(group.abort());
    EXPECT_EQ(visits.take(), order);
    // wait(0) returns once every aborted member has ended.
    EXPECT_TRUE(group.wait(0));
    // Every member is visited even when all fail.
    EXPECT_FALSE(group.abort());
    EXPECT_EQ(visits.take(), order);
}

TEST(XnThreadGroup, SetPriorityWithOneMemberEnded)
{
    XnThreadGroup group;
    // Member 1 returns at once; members 2 and 3 sleep until they are aborted.
    group.add(1, new Member(1, [](Member&) { return 0u; }));
    group.add(2, new Member(2, sleep_until_aborted));
    group.add(3, new Member(3, sleep_until_aborted));
    ASSERT_TRUE(group.start(XnThread::kModeRuntime, 0));
    ASSERT_TRUE(group.find(1)->wait(0));
    // One failing member makes the call false. The two live members still get priority -1, below
    // normal, while the ended member keeps the normal priority.
    EXPECT_FALSE(group.set_priority(-1));
    EXPECT_EQ(base::thread_priority(group.find(1)->handle()), base::THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(base::thread_priority(group.find(2)->handle()), base::THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(base::thread_priority(group.find(3)->handle()), base::THREAD_PRIORITY_BELOW_NORMAL);
    // Aborts the two sleepers and deletes all three members.
    group.stop_and_clear(0);
}

TEST(XnThreadGroup, AddRefusesATakenIdAndLeavesTheThreadWithTheCaller)
{
    std::atomic<bool> first_gone { false };
    std::atomic<bool> second_gone { false };
    {
        XnThreadGroup group;
        auto* first = new Member(4, sleep_until_aborted, nullptr, &first_gone);
        auto second = std::make_unique<Member>(4, sleep_until_aborted, nullptr, &second_gone);
        ASSERT_TRUE(group.add(4, first));
        // A duplicate id and a null thread are both refused. The refused object stays with its
        // unique_ptr, and only that pointer destroys it.
        EXPECT_FALSE(group.add(4, second.get()));
        EXPECT_FALSE(group.add(5, nullptr));
        EXPECT_EQ(group.find(4), first);
        EXPECT_EQ(group.find(5), nullptr);
        EXPECT_EQ(group.size(), 1u);
        EXPECT_FALSE(second_gone);
        second.reset();
        EXPECT_TRUE(second_gone);
        EXPECT_FALSE(first_gone);
    }
    // Leaving the scope destroys the group, which deletes the member it accepted.
    EXPECT_TRUE(first_gone);
}

TEST(XnThreadGroup, AddOfAnOwnerMovesOnlyOnSuccess)
{
    XnThreadGroup group;
    std::unique_ptr<XnThread> first = std::make_unique<Member>(1, sleep_until_aborted);
    std::unique_ptr<XnThread> second = std::make_unique<Member>(1, sleep_until_aborted);
    XnThread* const raw = first.get();
    // The unique_ptr overload takes ownership only when add succeeds. The pointer is emptied on
    // success, keeps its object when the id is a duplicate, and an empty pointer is refused.
    EXPECT_TRUE(group.add(1, first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(group.find(1), raw);
    EXPECT_FALSE(group.add(1, second));
    EXPECT_NE(second, nullptr);
    std::unique_ptr<XnThread> none;
    EXPECT_FALSE(group.add(2, none));
}

TEST(XnThreadGroup, EmptyGroup)
{
    XnThreadGroup group;
    group.stop_and_clear(0);
    // On an empty group every operation reports success, and stop and stop_and_clear do nothing
    // harmful.
    EXPECT_TRUE(group.start(XnThread::kModeRuntime, 0));
    EXPECT_TRUE(group.wait(10));
    EXPECT_TRUE(group.suspend());
    EXPECT_TRUE(group.resume());
    EXPECT_TRUE(group.abort());
    EXPECT_TRUE(group.terminate());
    EXPECT_TRUE(group.set_priority(2));
    group.stop(10);
    EXPECT_EQ(group.size(), 0u);
    // Still usable, and ids are free again after a clear.
    EXPECT_TRUE(group.add(1, new Member(1, [](Member&) { return 0u; })));
    EXPECT_TRUE(group.start(XnThread::kModeRuntime, 0));
    // stop_and_clear removes the members, which frees id 1 for a new add.
    group.stop_and_clear(0);
    EXPECT_EQ(group.find(1), nullptr);
    EXPECT_TRUE(group.add(1, new Member(1, [](Member&) { return 0u; })));
}

// Sixteen workers blocked in every kind of abortable wait stop together, far sooner than
// any of their waits would end.
TEST(XnThreadGroup, SixteenBlockedThreadsStopPromptly)
{
    constexpr int kThreads = 16;
    XnEvent never;
    base::Handle unsignalled = manual_event();
    std::atomic<int> waiting { 0 };
    std::atomic<int> aborted { 0 };
    XnThreadGroup group;
    for (int i = 0; i < kThreads; ++i) {
        // i % 4 spreads the sixteen threads over four kinds of blocking wait, four threads each.
        group.add(i, new Member(i, [&, kind = i % 4](Member& self) -> std::uint32_t {
            // Counted just before the thread blocks, so the main thread can wait until every
            // worker has reached its wait.
            ++waiting;
            try {
                switch (kind) {
                case 0:
                    self.sleep(60000);
                    break;
                case 1:
                    never.wait(&self);
                    break;
                case 2: {
                    base::Handle const handles[] = { unsignalled, never.handle() };
                    self.wait_for_multiple(handles, 2, 60000);
                    break;
                }
                default:
                    self.wait_for(unsignalled, base::INFINITE);
                    break;
                }
            } catch (XnThreadAborted const&) {
                ++aborted;
                throw;
            }
            return 1;
        }));
    }
    // Started at priority -1, below normal.
    ASSERT_TRUE(group.start(XnThread::kModeRuntime, -1));
    while (waiting.load() < kThreads)
        base::sleep(1);
    auto const begin = std::chrono::steady_clock::now();
    // 60000 is only a ceiling; aborting the blocked waits must end them well within kPrompt.
    group.stop(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kPrompt);
    EXPECT_EQ(aborted.load(), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_FALSE(group.find(i)->is_alive());
        EXPECT_EQ(base::thread_exit_code(group.find(i)->handle()), 0u);
    }
    group.stop_and_clear(0);
    EXPECT_EQ(group.size(), 0u);
}

// A worker that ignores its abort and whose stop fails (terminate reports failure): the
// group must not delete its object while it still runs.
class Stubborn final : public XnThread {
public:
    // release lets run finish, unbounded_wait is set when the group waits on the thread without a
    // limit, and destructor_entered is set when the object is deleted. in_run is true while run is
    // between its start and its return.
    struct Probe {
        base::Handle release = manual_event();
        base::Handle unbounded_wait = manual_event();
        base::Handle destructor_entered = manual_event();
        std::atomic<bool> in_run { false };
        std::atomic<bool> destroyed_while_running { false };
        std::atomic<bool> destroyed { false };
    };
    explicit Stubborn(Probe& probe)
        : m_probe(probe)
    { }
    ~Stubborn() override
    {
        // Records whether run was still in progress, then sets release so run can return instead
        // of blocking forever.
        m_probe.destroyed_while_running = m_probe.in_run.load();
        base::set_event(m_probe.destructor_entered);
        base::set_event(m_probe.release);
        m_probe.destroyed = true;
    }

    // Blocks on release and never checks for an abort, so an abort alone cannot end it.
    std::uint32_t run() override
    {
        m_probe.in_run = true;
        base::wait_for_single_object(m_probe.release, base::INFINITE);
        m_probe.in_run = false;
        return 0;
    }
    // Reporting failure leaves the group no way to end the thread by force.
    bool terminate() override { return false; }
    bool wait(std::uint32_t ms) override
    {
        // A zero timeout is the wait without a limit, and setting the event lets the test see that
        // the group chose it.
        if (ms == 0) base::set_event(m_probe.unbounded_wait);
        return XnThread::wait(ms);
    }

private:
    Probe& m_probe;
};

TEST(XnThreadGroup, NeverDeletesTheObjectOfARunningThread)
{
    Stubborn::Probe probe;
    base::TraceCapture trace;
    XnThreadGroup group;
    group.add(1, new Stubborn(probe));
    ASSERT_TRUE(group.start(XnThread::kModeRuntime, 0));
    // Clearing must not begin until run has reached its wait.
    while (!probe.in_run)
        base::sleep(1);
    // Runs on its own thread because a stop_and_clear that waits blocks until the worker ends, and
    // only this thread can release the worker.
    std::thread clearer([&] { group.stop_and_clear(10); });
    // Either the group waits for the thread (sound) or it deletes the object at once.
    base::Handle const outcomes[] = { probe.unbounded_wait, probe.destructor_entered };
    // Waits for whichever comes first: the group starting its unbounded wait, or the destructor
    // running.
    base::wait_for_multiple_objects(outcomes, base::INFINITE);
    // Releasing run lets the thread end, and with it the unbounded wait and the clear.
    base::set_event(probe.release);
    clearer.join();
    EXPECT_TRUE(probe.destroyed);
    EXPECT_FALSE(probe.destroyed_while_running);
    EXPECT_EQ(group.size(), 0u);
    // The group traces that the thread outlived its stop.
    EXPECT_NE(trace.text().find("still runs after its stop"), std::string::npos);
}

TEST(XnThreadGroup, AMemberClearingItsOwnGroupKeepsItsObject)
{
    XnThreadGroup group;
    base::Handle go = manual_event();
    base::Handle finished = manual_event();
    base::TraceCapture trace;
    group.add(3, new Member(3, [&](Member&) {
        base::wait_for_single_object(go, base::INFINITE);
        group.stop_and_clear(10);
        base::set_event(finished);
        return 8u;
    }));
    ASSERT_TRUE(group.start(XnThread::kModeRuntime, 0));
    // The handle is taken now because after the member clears the group, find(3) no longer returns
    // it.
    base::Handle const thread = group.find(3)->handle();
    // From here the member owns the group.
    base::set_event(go);
    base::wait_for_single_object(finished, base::INFINITE);
    // Exit code 8 shows the body ran on to its return after clearing the group, so its object was
    // still alive.
    EXPECT_EQ(base::wait_for_single_object(thread, base::INFINITE), base::WAIT_OBJECT_0);
    EXPECT_EQ(base::thread_exit_code(thread), 8u);
    EXPECT_EQ(group.size(), 0u);
    // The group traces that a member removed its own group.
    EXPECT_NE(trace.text().find("removes its own group"), std::string::npos);
}

TEST(XnThreadGroup, DestructorStopsEveryMember)
{
    std::atomic<bool> gone[3] = { false, false, false };
    std::vector<base::Handle> handles;
    {
        XnThreadGroup group;
        for (int i = 0; i < 3; ++i)
            group.add(i, new Member(i, sleep_until_aborted, nullptr, &gone[i]));
        ASSERT_TRUE(group.start(XnThread::kModeRuntime, 0));
        // The handles are copied while the members exist, because they are still waited on and
        // read after the group is destroyed.
        for (int i = 0; i < 3; ++i)
            handles.push_back(group.find(i)->handle());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(gone[i]);
        // A zero timeout on the handle returns signalled, so each thread had ended before the
        // destructor returned; exit code 0 marks the abort path.
        EXPECT_EQ(base::wait_for_single_object(handles[i], 0), base::WAIT_OBJECT_0);
        EXPECT_EQ(base::thread_exit_code(handles[i]), 0u);
    }
}

} // namespace
