#pragma once

#include "container/vrkvoka.h"
#include "foundation/streams/counted_ptr.h"
#include "foundation/strings/cn_string.h"
#include "platform/base/critical_section.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CnUrl;

namespace platform::inet {
class Session;
}

// A counted internet session shared by the readers of one image: the first open() opens the
// platform session, the last release() closes it. Session operations (open, release, close,
// time-outs, the container cache) and requests (URL streams between begin_request() and
// end_request()) follow one protocol: a request waits while any session operation waits or
// runs, then counts itself in flight; a session operation waits until no request is in flight
// and then holds the session's lock. close() first cancels the platform session, so requests
// in flight return at once as cancelled, and then takes the lock. Any thread.
class InetSessionBase {
public:
    InetSessionBase();
    virtual ~InetSessionBase();
    InetSessionBase(InetSessionBase const&) = delete;
    InetSessionBase& operator=(InetSessionBase const&) = delete;

    // Counts one user; the first opens the platform session with `agent` (null: "KRB INet2").
    // Flags bit 0 or 1 asks for offline use. False, uncounted, when that open fails.
    virtual bool open(char const* agent, std::uint32_t flags);
    // Uncounts one user; the last one closes the session.
    virtual void release();
    // Marks the session closed and closes the platform session: every request in flight fails
    // as cancelled, and session streams refuse to work (StreamError::Cancelled).
    virtual void close();
    // Connect, receive and send time-outs (ms) and connect retries; only while open.
    virtual void set_timeouts(
        std::uint32_t send, std::uint32_t receive, std::uint32_t connect, std::uint32_t retries);
    virtual bool is_closed() const;
    // The platform session, or null when none is open. Shared, so a request that took it
    // keeps it alive past a close.
    virtual std::shared_ptr<platform::inet::Session> get_handle() const;

    std::uint32_t use_count() const { return m_use_count; }

    // Request protocol of the session's URL streams. begin_request() waits (50 ms steps)
    // while session operations wait or run, then counts the request in flight, both in one
    // step under the session's lock; end_request() uncounts it.
    void begin_request();
    void end_request();

protected:
    friend class InetSessionLock;
    void close_base();

    mutable platform::base::CriticalSection m_lock;
    std::atomic<std::uint32_t> m_in_flight { 0 };
    std::atomic<std::uint32_t> m_waiting { 0 };

private:
    std::uint32_t m_use_count { 0 };
    std::uint32_t m_open_flags { 0 };
    std::atomic<bool> m_closed { false };
    mutable std::mutex m_handle_mutex;
    std::shared_ptr<platform::inet::Session> m_handle;
};

// Scope guard of every session operation: counts itself waiting, waits in 50 ms steps until
// no request is in flight, and holds the session's lock.
class InetSessionLock {
public:
    explicit InetSessionLock(InetSessionBase const& session);
    ~InetSessionLock();
    InetSessionLock(InetSessionLock const&) = delete;
    InetSessionLock& operator=(InetSessionLock const&) = delete;

private:
    InetSessionBase& m_session;
};

// Container cache mode bits.
inline constexpr std::uint32_t kContainerRead = 1;
inline constexpr std::uint32_t kContainerWrite = 2;
inline constexpr std::uint32_t kContainerCreate = 4;

// The session of one image's readers, with a one-entry cache of the open container file.
// A replaced or closed container is committed (when it was opened for writing) and closed
// only when its last user lets go, so a stream still reading it is never cut off.
class InetSession : public InetSessionBase {
public:
    InetSession();
    ~InetSession() override;

    bool open(char const* agent, std::uint32_t flags) override;
    void release() override;
    // As InetSessionBase::close(), then the cached container is let go.
    void close() override;

    // The container of `url` (the text before its first "|") opened with `mode` (bits
    // kContainerRead, kContainerWrite, kContainerCreate): the cached one when it has the same
    // key and every requested read/write bit, else a newly opened one that replaces the cache.
    // Null for an empty key, a container that cannot be opened, or a mode without read or
    // write. `holder` receives a reference that keeps the container alive while it is used.
    // A commit of a container that failed when the container was let go (traced when it
    // happened) is reported once, to the next call for the same key that asks for write
    // access: that call answers null. Calls that only read, and calls for other containers,
    // are not affected.
    VRKVOKA* get_container(CountedPtr<VRKVOKA>& holder, CnUrl const& url, std::uint32_t mode);

    // Opens the container at `key` with `mode`; null when it cannot.
    CountedPtr<VRKVOKA> open_container(CnString const& key, std::uint32_t mode);
    // Lets go of the cached container.
    void close_container();

    struct CommitState;

private:
    CnString m_key;
    std::uint32_t m_mode { 0 };
    CountedPtr<VRKVOKA> m_container;
    std::shared_ptr<CommitState> m_commit_state;
};
