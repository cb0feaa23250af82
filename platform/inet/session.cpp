/*
 * Keeps what a session shares with its requests: options, the closed flag, the wakers of requests
 * in flight, a pool of idle libcurl transfer handles and a share handle for name look-ups, created
 * on first use. Session is a thin handle over this shared State, and requests hold the State too,
 * so it can outlive the Session. A request takes a transfer, registers a waker, and gives the
 * transfer back when it is done. close() sets the flag, calls each waker under the mutex and
 * cleans up the idle transfers; after that, transfers given back are cleaned up instead of pooled.
 */
#include "platform/inet/session.h"

#include "platform/inet/inet_error.h"
#include "platform/inet/session_state.h"

#include <curl/curl.h>

namespace platform::inet {

Session::State::WakerList::iterator Session::State::add_waker(Waker waker)
{
    std::lock_guard lock(m_mutex);
    // A std::list iterator stays valid through other inserts and erases, so the request can later
    // remove exactly its own waker.
    return m_wakers.insert(m_wakers.end(), std::move(waker));
}

void Session::State::remove_waker(WakerList::iterator it)
{
    std::lock_guard lock(m_mutex);
    m_wakers.erase(it);
}

void Session::State::lock_share(void*, int data, int, void* self)
{
    auto* state = static_cast<State*>(self);
    // libcurl passes the kind of shared data as `data`, and the kinds are spread over the eight
    // mutexes by remainder; for example, kinds 2 and 10 would use the same mutex.
    state->m_share_locks[static_cast<size_t>(data) % state->m_share_locks.size()].lock();
}

void Session::State::unlock_share(void*, int data, void* self)
{
    auto* state = static_cast<State*>(self);
    state->m_share_locks[static_cast<size_t>(data) % state->m_share_locks.size()].unlock();
}

CURLSH* Session::State::share_handle()
{
    // Concurrent first callers wait for a single initialization. If curl_share_init fails, the
    // lambda still returns normally, so m_share stays null and is never retried.
    std::call_once(m_share_once, [this] {
        CURLSH* share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock_share);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock_share);
        // lock_share and unlock_share cast this pointer back to the State, so the State must
        // outlive the share handle; the destructor cleans the share handle up last.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        m_share = share;
    });
    return m_share;
}

namespace {

// Idle transfer handles a session keeps: about as many as threads read through it at once.
constexpr std::size_t kMaxIdleTransfers = 8;

void cleanup(Session::State::Transfer transfer)
{
    // Any handle may be null, as in the empty Transfer that take_transfer hands out.
    if (transfer.easy) curl_easy_cleanup(transfer.easy);
    if (transfer.multi) curl_multi_cleanup(transfer.multi);
    if (transfer.headers) curl_slist_free_all(transfer.headers);
}

} // namespace

Session::State::Transfer Session::State::take_transfer()
{
    std::lock_guard lock(m_mutex);
    // An empty Transfer tells the caller to create its own handles. After close, none are handed
    // out, even while the pool has not yet been emptied.
    if (m_idle.empty() || closed) return {};
    Transfer transfer = std::move(m_idle.back());
    m_idle.pop_back();
    return transfer;
}

void Session::State::give_back_transfer(Transfer transfer)
{
    {
        std::lock_guard lock(m_mutex);
        // A transfer is pooled only while the session is open, the pool holds fewer than 8, and
        // both handles exist. Anything else falls through to a cleanup that runs after the lock is
        // released.
        if (!closed && m_idle.size() < kMaxIdleTransfers && transfer.multi && transfer.easy) {
            m_idle.push_back(std::move(transfer));
            return;
        }
    }
    cleanup(std::move(transfer));
}

Session::State::~State()
{
    for (Transfer& transfer : m_idle)
        cleanup(std::move(transfer));
    // Every transfer holds the state, so none uses the share any more.
    if (m_share) curl_share_cleanup(m_share);
}

void Session::State::close()
{
    // The flag is set before the wakers run, so a woken request sees it. The checks in
    // take_transfer and give_back_transfer also see it once they get the mutex.
    closed.store(true);
    std::vector<Transfer> idle;
    {
        std::lock_guard lock(m_mutex);
        // Wakers run while m_mutex is held. A waker that called add_waker or remove_waker would
        // lock the same non-recursive mutex again and deadlock.
        for (auto& wake : m_wakers)
            wake();
        // The idle pool is taken out under the lock and cleaned up outside it. A transfer given
        // back later sees `closed` and is cleaned up directly.
        idle.swap(m_idle);
    }
    // The connections of a closed session go at once.
    for (Transfer& transfer : idle)
        cleanup(std::move(transfer));
}

std::shared_ptr<Session> Session::open(std::string_view agent, std::uint32_t flags)
{
    auto state = std::make_shared<State>();
    state->agent = std::string(agent);
    state->flags = flags;
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<Session>(new Session(std::move(state)));
}

Session::Session(std::shared_ptr<State> state)
    : m_state(std::move(state))
{ }

Session::~Session()
{
    // Requests that still hold the State are cancelled when their Session is destroyed.
    close();
}

std::string const& Session::agent() const
{
    return m_state->agent;
}

std::uint32_t Session::flags() const
{
    return m_state->flags;
}

bool Session::set_option(Option option, std::uint32_t value)
{
    switch (option) {
    case Option::ConnectTimeout:
        m_state->connect_timeout_ms = value;
        return true;
    case Option::ConnectRetries:
        m_state->connect_retries = value;
        return true;
    case Option::SendTimeout:
        m_state->send_timeout_ms = value;
        return true;
    case Option::ReceiveTimeout:
        m_state->receive_timeout_ms = value;
        return true;
    }
    // Reached only for a value outside the four enumerators, such as Option(4).
    base::set_last_error(ERROR_INTERNET_INVALID_OPTION);
    return false;
}

std::uint32_t Session::option(Option option) const
{
    switch (option) {
    case Option::ConnectTimeout:
        return m_state->connect_timeout_ms;
    case Option::ConnectRetries:
        return m_state->connect_retries;
    case Option::SendTimeout:
        return m_state->send_timeout_ms;
    case Option::ReceiveTimeout:
        return m_state->receive_timeout_ms;
    }
    return 0;
}

void Session::close()
{
    m_state->close();
}

bool Session::is_closed() const
{
    return m_state->closed.load();
}

} // namespace platform::inet
