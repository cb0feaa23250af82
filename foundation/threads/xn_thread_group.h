#pragma once

#include "foundation/streams/counted_ptr.h"
#include "foundation/threads/xn_thread.h"

#include <cstdint>
#include <map>
#include <memory>

// A set of worker threads registered under signed ids and owned by the group (through a
// CountedPtr each), to which one thread operation is applied at once: every member is visited
// in ascending id order (a negative id first), also after one has failed, and a boolean
// operation answers true only when every member did (an empty group answers true).
//
// No lock: the group is used from the thread that owns it (the viewer's UI thread); it reaches
// the workers only through XnThread's operations. A member's object is never deleted while
// its thread still runs: a member still alive after its stop is waited for without limit
// first (this platform cannot kill a thread).
class XnThreadGroup {
public:
    XnThreadGroup() = default;
    // Stops every member (XnThread::stop(10000)) in id order, then deletes them.
    virtual ~XnThreadGroup();
    XnThreadGroup(XnThreadGroup const&) = delete;
    XnThreadGroup& operator=(XnThreadGroup const&) = delete;

    virtual bool start(std::uint32_t mode, std::int32_t priority);
    // Waits for the members one after another, each up to `ms` (0: without limit).
    virtual bool wait(std::uint32_t ms);
    virtual bool suspend();
    virtual bool resume();
    virtual bool abort();
    virtual bool terminate();
    // XnThread::stop(ms) on each member in turn: n members may take up to n times `ms`.
    virtual void stop(std::uint32_t ms);
    virtual bool set_priority(std::int32_t priority);

    // Takes `thread` (created with new) under `id` and returns true. Returns false for a null
    // thread or an id already registered, and then takes nothing: the caller still owns the
    // thread and must stop and delete it.
    bool add(std::int32_t id, XnThread* thread);
    // The same for an owner: on success `thread` is moved into the group (and left empty); on
    // refusal it stays in `thread`, whose owner then disposes of it.
    bool add(std::int32_t id, std::unique_ptr<XnThread>& thread);

    // The thread registered under `id`, or null. Valid until it is removed from the group.
    XnThread* find(std::int32_t id) const;
    size_t size() const { return m_threads.size(); }

    // The group's stop(ms), then removes (and deletes) every member; ids can then be reused.
    void stop_and_clear(std::uint32_t ms);

private:
    template<typename Operation>
    bool for_each_member(Operation operation);
    void remove_all();

    std::map<std::int32_t, CountedPtr<XnThread>> m_threads;
};
