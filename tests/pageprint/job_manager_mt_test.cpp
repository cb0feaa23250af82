/*
 * Tests check how the job manager numbers, starts, signals, waits for, removes and destroys jobs,
 * including calls made from two threads at once, and they check that a trace scope writes one
 * timed line. Jobs made with create<T>(start, args) get ids counting up from zero, and a job
 * created without starting waits for start(id). A job that has run and ended leaves the manager. A
 * job that never started stays until it is removed.
 */
#include "pageprint/job_manager.h"
#include "platform/base/trace.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace kelvopp;

// Polls for a stop request every 10 ms and counts its own end, so tests can tell how many jobs
// were really stopped and joined.
class WaitingJob final : public CJob {
public:
    explicit WaitingJob(std::atomic<int>& ended)
        : m_ended(ended)
    { }
    void run() override
    {
        while (!wait_for_stop(std::chrono::milliseconds(10))) { }
        ++m_ended;
    }

private:
    // The counter is declared outside the manager's scope in the tests, so it outlives any join
    // done by the destructor.
    std::atomic<int>& m_ended;
};

class QuickJob final : public CJob {
public:
    void run() override { }
};

TEST(JobManager, IdsCountFromZeroAndEndedJobsAreGone)
{
    CJobManager jobs;
    int const a = jobs.create<QuickJob>(true);
    int const b = jobs.create<QuickJob>(false);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Job b was never started, so it does not hold wait_all up.
    EXPECT_TRUE(jobs.wait_all(std::chrono::seconds(10)));
    EXPECT_FALSE(jobs.is_running(a));
    EXPECT_EQ(jobs.size(), 1u); // the job never started stays until removed
    EXPECT_FALSE(jobs.is_running(b));
    EXPECT_FALSE(jobs.is_running(99));
    EXPECT_TRUE(jobs.start(b));
    EXPECT_FALSE(jobs.start(b));
    EXPECT_TRUE(jobs.wait_all(std::chrono::seconds(10)));
    EXPECT_EQ(jobs.size(), 0u);
    // Job b ended and left the map, so its id is unknown now.
    EXPECT_FALSE(jobs.start(b));
}

TEST(JobManager, DestroyingStopsAndJoinsRunningJobs)
{
    std::atomic<int> ended { 0 };
    {
        CJobManager jobs;
        for (int i = 0; i < 4; ++i)
            jobs.create<WaitingJob>(true, ended);
        jobs.create<WaitingJob>(false, ended); // never started: skipped
        // WaitingJob ends only when signalled, so a 30 ms wait times out and returns false.
        EXPECT_FALSE(jobs.wait_all(std::chrono::milliseconds(30)));
        EXPECT_TRUE(jobs.is_running(0));
    }
    // The result is 4 and not 5, because the unstarted job never ran.
    EXPECT_EQ(ended.load(), 4);
}

TEST(JobManager, SignalOneAndRemove)
{
    std::atomic<int> ended { 0 };
    CJobManager jobs;
    int const a = jobs.create<WaitingJob>(true, ended);
    int const b = jobs.create<WaitingJob>(true, ended);
    jobs.signal(a);
    // Polls for up to 1000 × 5 ms = 5 s for job a to end.
    for (int i = 0; i < 1000 && jobs.is_running(a); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(jobs.is_running(a));
    EXPECT_TRUE(jobs.is_running(b));
    jobs.remove(b); // a running job is stopped and joined first
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(jobs.size(), 0u);
}

// One thread creates and starts jobs (the one creating thread a manager allows) while another
// cancels them all and asks after them: the map is shared by both (a data race the thread
// sanitizer sees when create does not take the manager's lock).
TEST(JobManager, CreatingWhileAnotherThreadCancels)
{
    std::atomic<int> ended { 0 };
    CJobManager jobs;
    std::atomic<bool> creating { true };
    std::atomic<int> last { -1 };
    std::thread canceller([&] {
        while (creating.load()) {
            jobs.signal_all();
            jobs.is_running(last.load());
            jobs.size();
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Only even i start jobs, so 150 of the 300 run and 150 stay unstarted, which the checks
        // at the end count.
        last = jobs.create<WaitingJob>(i % 2 == 0, ended);
        if (i % 50 == 0) jobs.wait_all(std::chrono::milliseconds(1));
    }
    creating = false;
    canceller.join();
    // Jobs created after the canceller's last pass have not yet been signalled.
    jobs.signal_all();
    EXPECT_TRUE(jobs.wait_all(std::chrono::seconds(60)));
    EXPECT_EQ(ended.load(), 150);
    EXPECT_EQ(jobs.size(), 150u); // the jobs never started stay
}

TEST(TraceScope, WritesOneLineAndDropsOverlongOnes)
{
    std::vector<std::string> lines;
    auto previous = platform::base::set_trace_hook([&](std::string_view l) { lines.emplace_back(l); });
    {
        CTraceScope scope("Load and Write", true);
    }
    {
        CTraceScope quiet("quiet", false);
    }
    {
        // At 10300 characters, format_trace_line gives an empty string, so nothing is written.
        CTraceScope huge(std::string(10300, 'n'), true);
    }
    platform::base::set_trace_hook(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Load and Write : ", 0), 0u);
    EXPECT_NE(lines[0].find(" msec.\n"), std::string::npos);
    EXPECT_TRUE(format_trace_line(std::string(10300, 'n'), 1.0).empty());
    EXPECT_FALSE(format_trace_line(std::string(9000, 'n'), 1.0).empty());
}

} // namespace
