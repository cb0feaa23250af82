/*
 * Runs jobs on threads of their own, keeping each job, its thread and its started and finished
 * flags in a shared entry in an id-keyed map under the manager's mutex. A job's thread only sets
 * its entry's finished flag and wakes m_ended. Later calls that take the lock (start, is_running,
 * wait_all and the destructor) reap finished entries, joining their threads and deleting the jobs
 * with the lock released. Stop requests go through CJob::request_stop, which sets an atomic flag,
 * wakes wait_for_stop sleepers and calls the job's on_stop hook. CStopwatch and CTraceScope time a
 * span and write it to the debug output.
 */
#include "pageprint/job_manager.h"

#include "platform/base/trace.h"

#include <cstdio>
#include <system_error>
#include <vector>

namespace kelvopp {

void CJob::request_stop()
{
    {
        // The flag is set under the mutex the waiter holds, so a waiter between its predicate
        // check and its sleep cannot miss the notify.
        std::lock_guard lock(m_mutex);
        m_stop.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
    on_stop();
}

bool CJob::wait_for_stop(std::chrono::milliseconds span)
{
    std::unique_lock lock(m_mutex);
    // True at once when a stop was already asked for; otherwise it sleeps until notified with the
    // flag set, or until span passes.
    return m_wake.wait_for(lock, span, [this] { return stop_requested(); });
}

CJobManager::~CJobManager()
{
    // Stops are asked for first, so the wait below ends once each started job's run returns.
    signal_all();
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] {
        for (auto const& [id, e] : m_jobs)
            if (e->started && !e->finished) return false;
        return true;
    });
    reap_locked(lock);
    // The map is moved out so that the jobs' destructors run without the lock held.
    auto jobs = std::move(m_jobs);
    lock.unlock();
    jobs.clear(); // never-started jobs
}

int CJobManager::create(std::unique_ptr<CJob> job, bool start_now)
{
    int id;
    {
        std::lock_guard lock(m_mutex);
        // Ids count up from 0 and are never reused, even after remove.
        id = m_next_id++;
        auto entry = std::make_shared<Entry>();
        entry->job = std::move(job);
        m_jobs[id] = std::move(entry);
    }
    if (start_now) start(id);
    return id;
}

bool CJobManager::start(int id)
{
    std::unique_lock lock(m_mutex);
    reap_locked(lock);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->started) return false;
    // The thread gets its own copy of the shared entry, so the entry outlives its removal from the
    // map while run still executes.
    auto entry = it->second;
    try {
        entry->thread = std::thread([this, entry] {
            entry->job->run();
            {
                std::lock_guard inner(m_mutex);
                entry->finished = true;
            }
            m_ended.notify_all();
        });
    } catch (std::system_error const&) {
        return false;
    }
    // The lock is held until return, so the thread's write of finished waits until started is set.
    // If the thread cannot be created, the job stays unstarted and a later start may try again.
    entry->started = true;
    return true;
}

bool CJobManager::is_running(int id)
{
    std::unique_lock lock(m_mutex);
    auto it = m_jobs.find(id);
    // The answer is taken before reaping, because reaping erases entries and would invalidate the
    // iterator.
    bool const running = it != m_jobs.end() && it->second->started && !it->second->finished;
    reap_locked(lock);
    return running;
}

void CJobManager::remove(int id)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it == m_jobs.end()) return;
        // The entry leaves the map under the lock; the job is then stopped and joined without the
        // lock, since its thread needs it to mark itself finished.
        entry = std::move(it->second);
        m_jobs.erase(it);
    }
    entry->job->request_stop();
    if (entry->thread.joinable()) entry->thread.join();
}

void CJobManager::signal(int id)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it == m_jobs.end()) return;
        entry = it->second;
    }
    entry->job->request_stop();
}

void CJobManager::signal_all()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, e] : m_jobs)
            entries.push_back(e);
    }
    // Outside the lock: a job's stop hook may take locks of its own.
    for (auto const& e : entries)
        e->job->request_stop();
}

bool CJobManager::wait_all(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Entries that were never started do not count as running.
    bool const done = m_ended.wait_for(lock, timeout, [this] {
        for (auto const& [id, e] : m_jobs)
            if (e->started && !e->finished) return false;
        return true;
    });
    reap_locked(lock);
    return done;
}

std::size_t CJobManager::size()
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void CJobManager::reap_locked(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::shared_ptr<Entry>> ended;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->second->finished) {
            ended.push_back(std::move(it->second));
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty()) return;
    // The joins and the job deletions run with the lock released, and the lock is taken back
    // before returning to the caller.
    lock.unlock();
    for (auto& e : ended)
        if (e->thread.joinable()) e->thread.join(); // its run has returned: a short wait
    ended.clear();
    lock.lock();
}

double CStopwatch::now()
{
    using namespace std::chrono;
    // Milliseconds since the steady clock's epoch; only differences between two readings mean
    // anything.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::string format_trace_line(std::string_view name, double milliseconds)
{
    // The buffer grows from 1024 to 10240 bytes in steps of 1024. snprintf answers the full
    // length, so a 1500-character line fails at 1024 and fits at 2048. The result is empty when
    // nothing fits or snprintf fails.
    for (std::size_t size = 1024; size <= 10240; size += 1024) {
        std::string buffer(size, '\0');
        int const n = std::snprintf(
            buffer.data(), size, "%.*s : %f msec.\n", int(name.size()), name.data(), milliseconds);
        if (n >= 0 && std::size_t(n) < size) {
            buffer.resize(std::size_t(n));
            return buffer;
        }
    }
    return {};
}

CTraceScope::CTraceScope(std::string name, bool enabled)
    : m_name(std::move(name))
    , m_enabled(enabled)
    , m_start(CStopwatch::now())
{ }

CTraceScope::~CTraceScope()
{
    if (!m_stopped) stop();
}

double CTraceScope::stop()
{
    // Marked first, so the destructor does not report a second time after an explicit stop.
    m_stopped = true;
    double const elapsed = CStopwatch::now() - m_start;
    if (m_enabled) {
        auto line = format_trace_line(m_name, elapsed);
        if (!line.empty()) platform::base::debug_output(line);
    }
    return elapsed;
}

} // namespace kelvopp
