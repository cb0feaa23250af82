#pragma once

#include "foundation/threads/xn_thread.h"

#include <functional>
#include <utility>

// The worker thread of a download job: runs the job's body. The job stops it in its own
// destructor, before its members go.
class JobThread final : public XnThread {
public:
    explicit JobThread(std::function<void()> body)
        : m_body(std::move(body))
    { }
    ~JobThread() override { stop(0xFFFFFFFF); }
    std::uint32_t run() override
    {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};
