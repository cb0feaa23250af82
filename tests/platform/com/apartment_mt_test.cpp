/*
 * Checks ApartmentRef, which lets a thread call an object owned by another thread. marshal ties
 * the object to the calling thread as its owner; call from any thread runs the callback on the
 * owner, which handles calls from other threads while it pumps messages through
 * wait_with_message_loop or run_until. The final release is checked to run on the owner, and an
 * owner thread that ends releases its objects and leaves the references disconnected.
 */
#include "platform/base/thread.h"
#include "platform/com/apartment.h"
#include "platform/ui/message_queue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace platform::com;
namespace base = platform::base;
namespace ui = platform::ui;

namespace {

struct ITicker : IUnknown {
    static constexpr IID iid = guid("2C7E9A10-55D1-4B0E-8E0B-5A3C61F0A001");
    virtual HRESULT OnTick(int n) = 0;
};

// Shared between a Ticker and its test, which reads it once the calls are over.
struct TickLog {
    std::vector<std::uint32_t> threads;
    int sum { 0 };
    std::uint32_t released_on { 0 };
};

// Records the thread of every call and of its final release; not thread-safe on purpose, so
// that ThreadSanitizer sees any call that runs elsewhere than on its owner.
class Ticker final : public Object<ITicker> {
public:
    HRESULT OnTick(int n) override
    {
        log->threads.push_back(base::current_thread_id());
        log->sum += n;
        // 13 fails so that the test sees an error answer carried back.
        return n == 13 ? E_FAIL : S_OK;
    }
    void FinalRelease() override { log->released_on = base::current_thread_id(); }

    TickLog* log { nullptr };
};

TEST(Apartment, WorkerCallsRunOnTheOwnerThreadAndTheLastReleaseToo)
{
    std::uint32_t const ui_thread = base::current_thread_id();
    TickLog log;
    auto ticker = make_object<Ticker>();
    ticker->log = &log;
    ApartmentRef<ITicker> ref = ApartmentRef<ITicker>::marshal(ticker);
    // From here the object is reached only through ref.
    ticker.reset();

    std::vector<HRESULT> answers;
    base::Handle worker = base::create_thread(
        [&] {
            for (int i = 1; i <= 20; ++i)
                answers.push_back(ref.call([i](ITicker& t) { return t.OnTick(i); }));
            ref.reset(); // dropped on the worker: released on the owner
            return 0u;
        },
        base::ThreadStart::Running);
    // The worker's calls run on this thread, which handles them while it waits for the worker to
    // end.
    ASSERT_TRUE(ui::wait_with_message_loop(worker));
    EXPECT_EQ(answers.size(), 20u);
    // answers[12] is the call with i = 13, and 1 + 2 + ... + 20 is 210.
    EXPECT_EQ(answers[12], E_FAIL);
    EXPECT_EQ(answers[0], S_OK);
    EXPECT_EQ(log.sum, 210);
    EXPECT_EQ(log.threads, std::vector<std::uint32_t>(20, ui_thread));
    // The release dropped on the worker is carried out here, so keep pumping until it has run, for
    // at most 5 s.
    ui::run_until([&] { return log.released_on != 0; }, std::chrono::seconds(5));
    EXPECT_EQ(log.released_on, ui_thread);
}

TEST(Apartment, CallsOnTheOwnerThreadAreDirectAndAnEndedOwnerDisconnects)
{
    TickLog log;
    auto ticker = make_object<Ticker>();
    ticker->log = &log;
    auto ref = ApartmentRef<ITicker>::marshal(ticker);
    ticker.reset();
    EXPECT_EQ(ref.call([](ITicker& t) { return t.OnTick(1); }), S_OK);
    // A throw inside the callback comes back as RPC_E_SERVERFAULT.
    EXPECT_EQ(ref.call([](ITicker&) -> HRESULT { throw 1; }), RPC_E_SERVERFAULT);
    ref.reset();
    EXPECT_EQ(log.released_on, base::current_thread_id());
    // After reset the ref is empty and calls answer RPC_E_DISCONNECTED.
    EXPECT_EQ(ref.call([](ITicker& t) { return t.OnTick(1); }), RPC_E_DISCONNECTED);

    // An owner thread that ends takes its objects with it.
    std::uint32_t owner_id = 0;
    TickLog there;
    ApartmentRef<ITicker> orphan;
    std::thread owner([&] {
        owner_id = base::current_thread_id();
        auto t = make_object<Ticker>();
        t->log = &there;
        orphan = ApartmentRef<ITicker>::marshal(t);
    });
    owner.join();
    // The object was released on its owner thread as that thread ended.
    EXPECT_EQ(there.released_on, owner_id);
    EXPECT_EQ(orphan.call([](ITicker& t) { return t.OnTick(1); }), RPC_E_DISCONNECTED);
}

} // namespace
