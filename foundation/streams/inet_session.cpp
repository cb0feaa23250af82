#include "foundation/streams/inet_session.h"

#include "foundation/strings/cn_url.h"
#include "platform/base/last_error.h"
#include "platform/base/trace.h"
#include "platform/base/wait.h"
#include "platform/inet/session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kStepMs = 50;

// How long opening a container waits for the users of one that the cache let go, whose open
// of the same file keeps it out. They read or write one inner file, then let go.
constexpr std::chrono::seconds kLetGoWait { 5 };

} // namespace

InetSessionBase::InetSessionBase() = default;

InetSessionBase::~InetSessionBase()
{
    close_base();
}

bool InetSessionBase::open(char const* agent, std::uint32_t flags)
{
    InetSessionLock lock(*this);
    if (m_use_count++ > 0) return true;
    std::uint32_t platform_flags = (flags & 3) ? platform::inet::INTERNET_FLAG_OFFLINE : 0;
    auto session = platform::inet::Session::open(agent ? agent : "KRB INet2", platform_flags);
    if (!session) {
        --m_use_count;
        return false;
    }
    {
        std::lock_guard guard(m_handle_mutex);
        m_handle = std::move(session);
    }
    m_open_flags = flags;
    m_closed = false;
    return true;
}

void InetSessionBase::release()
{
    InetSessionLock lock(*this);
    if (m_use_count == 0) return;
    if (--m_use_count == 0) close();
}

void InetSessionBase::close()
{
    close_base();
}

void InetSessionBase::close_base()
{
    // Cancel first: a request blocked in the platform returns at once, so the lock below
    // never waits for a stalled server.
    m_closed = true;
    std::shared_ptr<platform::inet::Session> handle;
    {
        std::lock_guard guard(m_handle_mutex);
        handle = std::move(m_handle);
    }
    if (handle) handle->close();
    InetSessionLock lock(*this);
}

void InetSessionBase::set_timeouts(
    std::uint32_t send, std::uint32_t receive, std::uint32_t connect, std::uint32_t retries)
{
    InetSessionLock lock(*this);
    auto handle = get_handle();
    if (!handle) return;
    handle->set_option(platform::inet::Option::ConnectTimeout, connect);
    handle->set_option(platform::inet::Option::ReceiveTimeout, receive);
    handle->set_option(platform::inet::Option::SendTimeout, send);
    handle->set_option(platform::inet::Option::ConnectRetries, retries);
}

bool InetSessionBase::is_closed() const
{
    return m_closed;
}

std::shared_ptr<platform::inet::Session> InetSessionBase::get_handle() const
{
    std::lock_guard guard(m_handle_mutex);
    return m_handle;
}

void InetSessionBase::begin_request()
{
    for (;;) {
        {
            std::lock_guard guard(m_lock);
            if (m_waiting == 0) {
                ++m_in_flight;
                return;
            }
        }
        platform::base::sleep(kStepMs);
    }
}

void InetSessionBase::end_request()
{
    --m_in_flight;
}

InetSessionLock::InetSessionLock(InetSessionBase const& session)
    : m_session(const_cast<InetSessionBase&>(session))
{
    ++m_session.m_waiting;
    for (;;) {
        while (m_session.m_in_flight != 0)
            platform::base::sleep(kStepMs);
        m_session.m_lock.lock();
        // Requests count themselves only under the lock, so none can start from here on.
        if (m_session.m_in_flight == 0) return;
        m_session.m_lock.unlock();
    }
}

InetSessionLock::~InetSessionLock()
{
    --m_session.m_waiting;
    m_session.m_lock.unlock();
}

// What a cached container shares with its session: the keys of containers whose commit failed
// when they were let go (on any thread), each reported to the next get_container() that asks
// for the same container with write access; and the containers still open, by key, which the
// file's sharing keeps a new open of the same file apart from.
struct InetSession::CommitState {
    struct Opens {
        int readers { 0 };
        int writers { 0 };
    };

    std::mutex lock;
    std::vector<std::string> failed;
    std::map<std::string, Opens> open;
    std::condition_variable closed;

    void opened(std::string const& key, bool writer)
    {
        std::lock_guard guard(lock);
        ++(writer ? open[key].writers : open[key].readers);
    }
    void let_go(std::string const& key, bool writer)
    {
        {
            std::lock_guard guard(lock);
            auto& opens = open[key];
            --(writer ? opens.writers : opens.readers);
            if (opens.readers == 0 && opens.writers == 0) open.erase(key);
        }
        closed.notify_all();
    }
    // Waits, at most `limit`, until no open of `key` conflicts with a new one: none at all for
    // a writer, no writer for a reader (one writer or many readers).
    void wait_for_room(std::string const& key, bool writer, std::chrono::milliseconds limit)
    {
        std::unique_lock guard(lock);
        closed.wait_for(guard, limit, [&] {
            auto const found = open.find(key);
            return found == open.end()
                || (found->second.writers == 0 && (!writer || found->second.readers == 0));
        });
    }

    void add(std::string key)
    {
        std::lock_guard guard(lock);
        if (std::find(failed.begin(), failed.end(), key) == failed.end()) failed.push_back(std::move(key));
    }
    // True once for a key that was added.
    bool take(std::string const& key)
    {
        std::lock_guard guard(lock);
        auto const found = std::find(failed.begin(), failed.end(), key);
        if (found == failed.end()) return false;
        failed.erase(found);
        return true;
    }
};

namespace {

// A container opened by the session's cache. Its last owner commits it (when it was opened for
// writing) and closes it.
class CachedContainer final : public VRKVOKA {
public:
    CachedContainer(std::shared_ptr<InetSession::CommitState> state, CnString key, CnString path)
        : m_state(std::move(state))
        , m_key(std::move(key))
        , m_path(std::move(path))
    { }

    ~CachedContainer() override
    {
        if (m_commit_on_close && !commit()) {
            char line[600];
            std::snprintf(line, sizeof line, "InetSession: commit of %s failed; its changes are lost\n",
                m_path.c_str());
            platform::base::debug_output(line);
            m_state->add(m_key.c_str());
        }
        close();
        if (m_counted) m_state->let_go(m_key.c_str(), m_commit_on_close);
    }

    // Called once the container is open: for writing, it is committed when let go.
    void opened(bool writer)
    {
        m_commit_on_close = writer;
        m_counted = true;
        m_state->opened(m_key.c_str(), writer);
    }

private:
    bool m_commit_on_close { false };
    bool m_counted { false };
    std::shared_ptr<InetSession::CommitState> m_state;
    CnString m_key; // the session's key of the container
    CnString m_path;
};

} // namespace

InetSession::InetSession()
    : m_commit_state(std::make_shared<CommitState>())
{ }

InetSession::~InetSession()
{
    close();
    m_container.release();
}

bool InetSession::open(char const* agent, std::uint32_t flags)
{
    return InetSessionBase::open(agent, flags);
}

void InetSession::release()
{
    InetSessionBase::release();
}

void InetSession::close()
{
    InetSessionBase::close();
    InetSessionLock lock(*this);
    close_container();
}

VRKVOKA* InetSession::get_container(CountedPtr<VRKVOKA>& holder, CnUrl const& url, std::uint32_t mode)
{
    holder.release();
    CnString key = url.get_container();
    if (key.is_empty()) return nullptr;
    InetSessionLock lock(*this);
    std::uint32_t wanted = mode & 3;
    bool cached = m_container && (wanted & m_mode) == wanted && key == m_key;
    if (!cached) close_container();
    // A commit of this container that failed when it was let go, here or on another thread,
    // is reported to the next caller that wants to write it: its changes are lost, and it must
    // not go on as if they were stored. Reads of it, and every other container, are unaffected:
    // the file still holds what the last good commit wrote.
    if ((wanted & kContainerWrite) && m_commit_state->take(key.c_str())) return nullptr;
    if (cached) {
        holder = m_container;
        return holder.get();
    }
    // A container of this key that the cache let go may still be open for a user, and its
    // open of the file would keep this one out: one writer or many readers.
    m_commit_state->wait_for_room(key.c_str(), (wanted & kContainerWrite) != 0, kLetGoWait);
    auto container = open_container(key, mode);
    if (!container) return nullptr;
    m_container = container;
    m_key = key;
    m_mode = wanted;
    holder = std::move(container);
    return holder.get();
}

CountedPtr<VRKVOKA> InetSession::open_container(CnString const& key, std::uint32_t mode)
{
    CnUrl url(key);
    url.resolve_cdrom();
    CnString path = url.to_local_path(CnUrlFallback::Empty);
    if (path.is_empty()) return {};
    std::uint32_t access = mode & 3;
    if (access != 1 && access != 3) return {}; // write alone opens nothing: no container to hand out
    auto* cached = new CachedContainer(m_commit_state, key, path);
    CountedPtr<VRKVOKA> container(cached);
    if (access == 3) {
        if (!cached->open(path.c_str(), false, nullptr)) {
            // A container that is there but cannot be written (in use, a second name, a journal
            // in the way) keeps that reason, not create's refusal to replace it.
            auto const reason = platform::base::get_last_error();
            if (!(mode & kContainerCreate)) return {};
            if (!cached->create(path.c_str(), 260, 0, 0, nullptr)) {
                if (platform::base::get_last_error() == platform::base::ERROR_ALREADY_EXISTS)
                    platform::base::set_last_error(reason);
                return {};
            }
        }
        cached->opened(true);
    } else if (!cached->open(path.c_str(), true, nullptr)) {
        return {};
    } else {
        cached->opened(false);
    }
    return container;
}

void InetSession::close_container()
{
    std::lock_guard guard(m_lock);
    m_container.release();
    m_key = CnString();
    m_mode = 0;
}
