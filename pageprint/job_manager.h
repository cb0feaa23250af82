#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Job threads of the page-print control. A job manager owns its jobs and their threads: it
// hands out ids (0, 1, ... never reused), starts each job on a thread of its own, tells whether
// a job still runs, asks all jobs to stop and waits for them. A job's thread never frees its own
// job: the manager joins the thread and deletes the job (when a later call sees it ended, or at
// the latest in the manager's destructor), so nothing is freed while its thread still runs.
namespace kelvopp {

class CJob {
public:
    CJob() = default;
    virtual ~CJob() = default;
    CJob(CJob const&) = delete;
    CJob& operator=(CJob const&) = delete;

    // The job's work, on its own thread.
    virtual void run() = 0;

    // The stop request: set by the manager's signal_all and signal; a job looks at it at its
    // own pace (stop_requested) or sleeps on it (wait_for_stop).
    void request_stop();
    bool stop_requested() const { return m_stop.load(std::memory_order_acquire); }
    // Sleeps up to `span`; true when a stop was asked for (at once or meanwhile).
    bool wait_for_stop(std::chrono::milliseconds span);

protected:
    // Called by request_stop on the caller's thread, after the flag is set: a job that blocks in
    // a call (a network read, say) breaks it off here.
    virtual void on_stop() { }

private:
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

class CJobManager {
public:
    CJobManager() = default;
    // Asks every job to stop and joins every thread.
    ~CJobManager();
    CJobManager(CJobManager const&) = delete;
    CJobManager& operator=(CJobManager const&) = delete;

    // Takes the job, gives it the next id and, when `start_now`, starts it. Answers the id
    // whether or not the start succeeded. One creating thread per manager.
    int create(std::unique_ptr<CJob> job, bool start_now);
    template<typename Job, typename... Args>
    int create(bool start_now, Args&&... args)
    {
        return create(std::make_unique<Job>(std::forward<Args>(args)...), start_now);
    }
    // Starts the job's thread; false when there is no such job, it was started before, or the
    // thread could not be started (the job then stays, not running).
    bool start(int id);
    // True from a successful start until the job's run has returned.
    bool is_running(int id);
    // Deletes a job that is not running (a running one is asked to stop and joined first).
    void remove(int id);
    // Asks one job, or all, to stop.
    void signal(int id);
    void signal_all();
    // Waits until no started job runs, or `timeout` passed; true when none runs. Ended jobs are
    // joined and deleted.
    bool wait_all(std::chrono::milliseconds timeout);
    // How many jobs the manager holds (ended ones not yet reaped included).
    std::size_t size();

private:
    struct Entry {
        std::unique_ptr<CJob> job;
        std::thread thread;
        bool started { false };
        bool finished { false };
    };
    // Joins and deletes the jobs that ended. Requires the lock.
    void reap_locked(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<int, std::shared_ptr<Entry>> m_jobs;
    int m_next_id { 0 };
};

// Milliseconds of a monotonic clock.
struct CStopwatch {
    static double now();
};

// Measures a span and, when enabled, writes "NAME : ELAPSED msec." to the debug output.
class CTraceScope {
public:
    CTraceScope(std::string name, bool enabled);
    ~CTraceScope();
    double stop();

private:
    std::string m_name;
    bool m_enabled;
    double m_start;
    bool m_stopped { false };
};

// Formats a trace line as the control does: lines that do not fit in 10240 bytes are dropped.
std::string format_trace_line(std::string_view name, double milliseconds);

} // namespace kelvopp
