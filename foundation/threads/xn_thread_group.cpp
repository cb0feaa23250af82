/*
 * Applies one XnThread call to every member in map order and and-s the results; it also tears the
 * group down. remove_all detaches the whole map and lets the members' objects be deleted with it.
 * For a member whose thread still lives, it either waits for the thread without limit or, when the
 * caller is that very thread, parks the object in a list that lasts as long as the process.
 */
#include "foundation/threads/xn_thread_group.h"

#include "platform/base/thread.h"
#include "platform/base/trace.h"

#include <cstdio>
#include <vector>

namespace base = platform::base;

namespace {

void trace_member(std::int32_t id, char const* what)
{
    char line[160];
    // snprintf cuts an over-long line to fit the 160-byte buffer, zero included.
    std::snprintf(line, sizeof line, "XnThreadGroup: thread %d %s\n", static_cast<int>(id), what);
    base::debug_output(line);
}

// Objects of members that were removed by their own thread while it still ran: they live
// on with the process rather than be deleted under the running thread.
void keep_for_good(CountedPtr<XnThread> thread)
{
    // The list and its lock are never freed, so the kept objects last through static destruction.
    static auto* s_kept = new std::vector<CountedPtr<XnThread>>;
    static auto* s_lock = new std::mutex;
    std::lock_guard lock(*s_lock);
    s_kept->push_back(std::move(thread));
}

} // namespace

XnThreadGroup::~XnThreadGroup()
{
    // Each member gets up to ten seconds in turn before remove_all deletes them.
    for (auto& [id, thread] : m_threads)
        thread->stop(10000);
    remove_all();
}

template<typename Operation>
bool XnThreadGroup::for_each_member(Operation operation)
{
    bool all = true;
    for (auto& [id, thread] : m_threads) {
        // A failure does not end the loop: every member is still visited.
        if (!operation(*thread)) all = false;
    }
    return all;
}

bool XnThreadGroup::start(std::uint32_t mode, std::int32_t priority)
{
    return for_each_member([&](XnThread& thread) { return thread.start(mode, priority); });
}

bool XnThreadGroup::wait(std::uint32_t ms)
{
    return for_each_member([&](XnThread& thread) { return thread.wait(ms); });
}

bool XnThreadGroup::suspend()
{
    return for_each_member([](XnThread& thread) { return thread.suspend(); });
}

bool XnThreadGroup::resume()
{
    return for_each_member([](XnThread& thread) { return thread.resume(); });
}

bool XnThreadGroup::abort()
{
    return for_each_member([](XnThread& thread) { return thread.abort(); });
}

bool XnThreadGroup::terminate()
{
    return for_each_member([](XnThread& thread) { return thread.terminate(); });
}

void XnThreadGroup::stop(std::uint32_t ms)
{
    // The members' results are dropped, since stop answers nothing.
    for_each_member([&](XnThread& thread) { return thread.stop(ms); });
}

bool XnThreadGroup::set_priority(std::int32_t priority)
{
    return for_each_member([&](XnThread& thread) { return thread.set_priority(priority); });
}

bool XnThreadGroup::add(std::int32_t id, XnThread* thread)
{
    if (!thread || m_threads.contains(id)) return false;
    // The pointer is wrapped only after both checks pass, so a refused thread is never freed by
    // the group.
    m_threads.emplace(id, CountedPtr<XnThread>(thread));
    return true;
}

bool XnThreadGroup::add(std::int32_t id, std::unique_ptr<XnThread>& thread)
{
    if (!thread || m_threads.contains(id)) return false;
    // release() happens only on success, which leaves the caller's unique_ptr intact on refusal.
    m_threads.emplace(id, CountedPtr<XnThread>(thread.release()));
    return true;
}

XnThread* XnThreadGroup::find(std::int32_t id) const
{
    auto const found = m_threads.find(id);
    return found == m_threads.end() ? nullptr : found->second.get();
}

void XnThreadGroup::stop_and_clear(std::uint32_t ms)
{
    stop(ms);
    remove_all();
}

void XnThreadGroup::remove_all()
{
    // The map is moved out first, so no member can be found through the group while it is handled;
    // deletion happens when the local map goes at the end.
    auto threads = std::move(m_threads);
    // A moved-from std::map is valid but has unspecified contents, hence the explicit clear.
    m_threads.clear();
    for (auto& [id, thread] : threads) {
        // Skipped: a member still counted elsewhere (not deleted here) and a member whose thread
        // has ended (deleted with the local map).
        if (thread.use_count() > 1 || !thread->is_alive()) continue;
        base::Handle const handle = thread->handle();
        // The worker's thread id is compared with the caller's, because waiting on itself would
        // never end.
        if (base::thread_id(handle) == base::current_thread_id()) {
            trace_member(id, "removes its own group while it runs; its object is kept");
            keep_for_good(std::move(thread));
            continue;
        }
        trace_member(id, "still runs after its stop; waiting for it to end before it is deleted");
        // wait(0) waits without limit, so the object is deleted only after the routine has left
        // it.
        thread->wait(0);
    }
}
