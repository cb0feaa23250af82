/*
 * Helpers shared by the loader tests. Ref holds one reference to a loader object and releases it
 * at scope exit. open_reader creates and opens a reader, expecting a given result. The job
 * factories get their downloaders from change_tardily. wait_for polls get_progress every 2 ms
 * until the status is neither kStarted nor kCopying, or the limit passes. at_once_on_threads
 * starts a body on several threads together behind a barrier and joins them all.
 */
#pragma once

#include "loader/krbkalod.h"
#include "tests/support/folder_snapshot.h"

#include <barrier>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace loadertest {

// Holds one reference on a loader object.
template<typename T>
struct Releaser {
    void operator()(T* object) const { object->release(); }
};
template<typename T>
using Ref = std::unique_ptr<T, Releaser<T>>;

inline Ref<krbkalod::ImageReader> open_reader(
    std::string const& location, krbkalod::Result want = krbkalod::kOk)
{
    krbkalod::ImageReader* reader = nullptr;
    EXPECT_EQ(krbkalod::ImageReader::create_instance(reader), krbkalod::kOk);
    // EXPECT rather than ASSERT, so the reader is returned even when the result differs. The
    // location is added to the failure message.
    EXPECT_EQ(reader->open(location.c_str()), want) << location;
    return Ref<krbkalod::ImageReader>(reader);
}

inline Ref<krbkalod::ImageDownloader> new_image_job()
{
    // The two factories differ only in the value passed to change_tardily and the type the result
    // is cast to.
    return Ref<krbkalod::ImageDownloader>(static_cast<krbkalod::ImageDownloader*>(
        krbkalod::change_tardily(reinterpret_cast<char const*>(1), nullptr)));
}

inline Ref<krbkalod::DocumentDownloader> new_document_job()
{
    return Ref<krbkalod::DocumentDownloader>(static_cast<krbkalod::DocumentDownloader*>(
        krbkalod::change_tardily(reinterpret_cast<char const*>(3), nullptr)));
}

inline bool is_running(krbkalod::Result status)
{
    return status == krbkalod::kStarted || status == krbkalod::kCopying;
}

// Polls a job until it ends (at most `limit`); the final status. `on_poll` sees every
// (done, total) reading.
template<typename Job, typename Counter, typename OnPoll>
krbkalod::Result wait_for(Job& job, OnPoll on_poll, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Counter done = 0;
        Counter total = 0;
        krbkalod::Result const status = job.get_progress(&done, &total);
        on_poll(done, total);
        // The status is checked before the deadline, so a job that ends on the last poll reports
        // its own status, not kTimedOut. on_poll also sees that final reading.
        if (!is_running(status)) return status;
        if (std::chrono::steady_clock::now() > end) return krbkalod::kTimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline krbkalod::Result wait_for(krbkalod::ImageDownloader& job)
{
    return wait_for<krbkalod::ImageDownloader, std::uint32_t>(job, [](std::uint32_t, std::uint32_t) {});
}

inline krbkalod::Result wait_for(krbkalod::DocumentDownloader& job)
{
    return wait_for<krbkalod::DocumentDownloader, std::uint64_t>(job, [](std::uint64_t, std::uint64_t) {});
}

// Runs `body` (with its thread's index) on `count` threads that start it at the same moment,
// and waits for them all.
inline void at_once_on_threads(int count, std::function<void(int thread)> const& body)
{
    // The barrier's count equals the thread count, so no body starts until every thread has
    // arrived. The lambdas capture go and body by reference, which stays valid because every
    // thread is joined before return.
    std::barrier go(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            body(t);
        });
    for (auto& thread : threads)
        thread.join();
}

using krbtest::files_below;

} // namespace loadertest
