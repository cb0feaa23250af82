#pragma once

#include "loader/krbkalod.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// Ends a download job's run with its status; thrown and caught inside the worker.
struct JobFailure {
    krbkalod::Result code;
};

// The reference count and the five filler slots that both download jobs' interfaces share.
// `Interface` declares them in this order after add_ref and release.
template<typename Interface>
class CountedJob : public Interface {
public:
    std::uint32_t add_ref() override { return m_references.fetch_add(1) + 1; }
    std::uint32_t release() override
    {
        std::uint32_t const count = m_references.fetch_sub(1) - 1;
        if (count == 0) this->destroy(1);
        return count;
    }
    void* reserved_identity(void* p) override { return p; }
    void* reserved_identity4(void* p, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        return p;
    }
    std::int32_t reserved_peek(std::int32_t* p, std::uint32_t) override { return p ? *p : 0; }
    std::uint32_t reserved_pause() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return 1;
    }
    std::uint32_t reserved_long_pause(
        std::uint32_t, std::uint32_t b, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20000));
        return b;
    }

private:
    std::atomic<std::uint32_t> m_references { 0 };
};
