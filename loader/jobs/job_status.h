#pragma once

#include "loader/krbkalod.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// Whether a job's status says that its run goes on.
inline bool is_job_running(std::uint32_t status)
{
    return status == krbkalod::kStarted || status == krbkalod::kCopying;
}

// The status of a download job's run: read at any time without a lock, and waited on by a
// client that wants to know when the run ends without asking again and again.
class JobStatus {
public:
    std::uint32_t load() const { return m_value.load(); }
    void store(std::uint32_t value)
    {
        {
            std::lock_guard guard(m_lock);
            m_value = value;
        }
        m_changed.notify_all();
    }
    JobStatus& operator=(std::uint32_t value)
    {
        store(value);
        return *this;
    }

    // Waits up to `ms` while the run goes on; the status then.
    std::uint32_t wait_for_end(std::uint32_t ms) const
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(
            lock, std::chrono::milliseconds(ms), [this] { return !is_job_running(m_value.load()); });
        return m_value.load();
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::atomic<std::uint32_t> m_value { krbkalod::kOk };
};
