#pragma once

#include "foundation/threads/xn_thread.h"

#include <functional>
#include <utility>

// How long a job's stop() waits for its worker.
inline constexpr std::uint32_t kJobStopWaitMs = 2000;

// The worker thread of a download job: runs the job's body. The job stops it in its own
// destructor, before its members go.
class JobThread final : public XnThread {
public:
    explicit JobThread(std::function<void()> body)
        : m_body(std::move(body))
    { }
    ~JobThread() override { stop(0xFFFFFFFF); }
    // Aborts the worker and waits up to `ms` for it; true when it has ended.
    bool cancel(std::uint32_t ms)
    {
        abort();
        return wait(ms);
    }
    std::uint32_t run() override
    {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};
